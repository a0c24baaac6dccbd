#include "identity_sdk/OrvoIDTokenSet.h"

#include <algorithm>

#include "identity_sdk/OrvoIDService.h"
#include "platform/crypto/TextCipher.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/SensitiveValues.h"

namespace {

// The key text of every encrypted entry. It is longer than the cipher's 32 key bytes; the rule we
// use is the cipher's own: the first 32 UTF-8 bytes of the text ("Vexed Kumquat Dwarves Bow:
// Quibb"), which is what a 33-byte zero-terminated buffer holds. Only this store reads what it
// writes, so the rule just has to stay fixed.
constexpr const char* kStorePassphrase =
    "Vexed Kumquat Dwarves Bow: Quibbly's zinc_mug jaws wove Hx Pkv dz zyxwq";

// The store's tokens are held as sensitive values (see SensitiveValues.h), one slot per key, so
// that our console lines about addresses leave them out: those written here and those a reader
// finds stored by an earlier run.
const char kStoreHolder = 0;

bool isToken(const std::string& key) {
  return key == "accessToken2st" || key == "refreshToken2st" || key == "accessToken1st" ||
         key == "refreshToken1st";
}

}  // namespace

OrvoIDTokenSet& OrvoIDTokenSet::store(const std::optional<std::string>& value,
                                      const std::string& key) {
  if (!value) return *this;  // an absent value neither stores nor removes anything
  auto encrypted = platform::TextCipher::encrypt(*value, kStorePassphrase);
  if (!encrypted) return *this;
  stored_[key] = *encrypted;
  if (isToken(key)) tokens_[key] = *value;
  removed_.erase(std::remove(removed_.begin(), removed_.end(), key), removed_.end());
  return *this;
}

OrvoIDTokenSet& OrvoIDTokenSet::store(const nlohmann::json* value, const std::string& key) {
  if (!value) return *this;
  nlohmann::json holder = nlohmann::json::object();
  holder["v"] = *value;
  return store(OrvoIDService::textValue(holder, "v"), key);
}

OrvoIDTokenSet& OrvoIDTokenSet::remove(const std::string& key) {
  stored_.erase(key);
  if (isToken(key)) tokens_[key] = std::nullopt;
  if (std::find(removed_.begin(), removed_.end(), key) == removed_.end()) removed_.push_back(key);
  return *this;
}

bool OrvoIDTokenSet::commit() {
  // Held before the write, so no console line comes between a token's being stored and its being
  // held back from the console.
  for (const auto& [key, value] : tokens_) platform::holdSensitiveValue(&kStoreHolder, key, value);
  return platform::NSUserDefaults::standardUserDefaults().setValues(stored_, removed_);
}

std::string OrvoIDTokenSet::storedText(const std::string& key) {
  auto stored = platform::NSUserDefaults::standardUserDefaults().stringForKey(key);
  if (!stored) return "";
  // A value that does not decrypt reads as the empty text: every reader treats it as missing.
  auto text = platform::TextCipher::decrypt(*stored, kStorePassphrase).value_or("");
  if (isToken(key)) platform::holdSensitiveValue(&kStoreHolder, key, text);
  return text;
}
