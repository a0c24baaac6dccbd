// The token store: encrypted entries in the standard user defaults.
#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDService.h"
#include "platform/crypto/TextCipher.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSUserDefaults.h"

namespace {

// The key text of every encrypted entry. It is longer than the cipher's 32 key bytes; the rule we
// use is the cipher's own: the first 32 UTF-8 bytes of the text ("Vexed Kumquat Dwarves Bow:
// Quibb"), which is what a 33-byte zero-terminated buffer holds. Only this store reads what it
// writes, so the rule just has to stay fixed.
constexpr const char* kStorePassphrase =
    "Vexed Kumquat Dwarves Bow: Quibbly's zinc_mug jaws wove Hx Pkv dz zyxwq";

platform::NSUserDefaults& defaults() {
  return platform::NSUserDefaults::standardUserDefaults();
}

}  // namespace

void OrvoIDAuthentication::storePass(const std::optional<std::string>& value,
                                     const std::string& key) {
  if (!value) return;  // an absent value neither stores nor removes anything
  auto encrypted = platform::TextCipher::encrypt(*value, kStorePassphrase);
  if (!encrypted) return;
  defaults().setObject(*encrypted, key);
  defaults().synchronize();
}

void OrvoIDAuthentication::storePass(const nlohmann::json* value, const std::string& key) {
  if (!value) return;
  nlohmann::json holder = nlohmann::json::object();
  holder["v"] = *value;
  storePass(OrvoIDService::textValue(holder, "v"), key);
}

std::string OrvoIDAuthentication::getPassForKey(const std::string& key) {
  auto stored = defaults().stringForKey(key);
  if (!stored) return "";
  // A value that does not decrypt reads as the empty text: every reader treats it as missing.
  return platform::TextCipher::decrypt(*stored, kStorePassphrase).value_or("");
}

void OrvoIDAuthentication::deletePassforKey(const std::string& key) {
  defaults().removeObjectForKey(key);
  defaults().synchronize();
}

std::string OrvoIDAuthentication::getAccessToken() {
  return getPassForKey("accessToken2st");
}
std::string OrvoIDAuthentication::getRefreshToken() {
  return getPassForKey("refreshToken2st");
}
std::string OrvoIDAuthentication::getUserName() {
  return getPassForKey("username");
}
bool OrvoIDAuthentication::checkHasLogin() {
  return !getPassForKey("accessToken2st").empty();
}

void OrvoIDAuthentication::removeALLToken() {
  for (const char* key :
       {"accessToken2st", "refreshToken2st", "accessToken1st", "refreshToken1st"}) {
    deletePassforKey(key);
  }
  platform::NSHTTPCookieStorage::sharedHTTPCookieStorage().deleteAllCookies();
  defaults().synchronize();
}
