#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The app's compiled-in configuration: 39 named texts for the development environment. Immutable;
// any thread.

using ConfigurationEntry = std::pair<std::string, std::string>;

// The whole table, in its defined order.
const std::vector<ConfigurationEntry>& configurationTable();

// The value of `key` (exact, case-sensitive), or no value when the table has no such key.
std::optional<std::string> configurationValue(const std::string& key);
