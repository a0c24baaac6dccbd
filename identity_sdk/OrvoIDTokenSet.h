#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Several token entries stored and removed together: staged in memory, then written in ONE atomic
// save of the user defaults, so neither readers of the defaults nor the file on disk ever see half
// of the set. Values are encrypted exactly as OrvoIDAuthentication::storePass encrypts them.
//
// Threads: a set is used by one thread; commit() may run on any thread (the user defaults are
// thread-safe). Staging the same key twice keeps the later step.
class OrvoIDTokenSet {
 public:
  // Stages `value` under `key`; an absent value stages nothing (as storePass).
  OrvoIDTokenSet& store(const std::optional<std::string>& value, const std::string& key);
  // A value from a service reply: text stored, number stored as its JSON text, anything else
  // nothing.
  OrvoIDTokenSet& store(const nlohmann::json* value, const std::string& key);
  // Stages the removal of `key`.
  OrvoIDTokenSet& remove(const std::string& key);
  // Applies everything staged to the standard user defaults at once and writes the file in one
  // atomic replace. Returns whether the write succeeded.
  bool commit();

  // The decrypted text of one stored entry, as the token store reads it; "" when the key holds
  // nothing or what it holds does not decrypt.
  static std::string storedText(const std::string& key);

 private:
  nlohmann::json stored_ = nlohmann::json::object();  // key -> encrypted text
  std::vector<std::string> removed_;
  std::map<std::string, std::optional<std::string>> tokens_;  // plain token texts; none: removed
};
