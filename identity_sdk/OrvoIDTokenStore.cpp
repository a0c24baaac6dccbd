// The token store: encrypted entries in the standard user defaults.
#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDTokenSet.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/net/NSHTTPCookieStorage.h"

// Every write goes through a token set, so a single entry is saved the same way as a whole set.
void OrvoIDAuthentication::storePass(const std::optional<std::string>& value,
                                     const std::string& key) {
  if (!value) return;  // an absent value neither stores nor removes anything
  OrvoIDTokenSet().store(value, key).commit();
}

void OrvoIDAuthentication::storePass(const nlohmann::json* value, const std::string& key) {
  if (!value) return;
  OrvoIDTokenSet().store(value, key).commit();
}

std::string OrvoIDAuthentication::getPassForKey(const std::string& key) {
  return OrvoIDTokenSet::storedText(key);
}

void OrvoIDAuthentication::deletePassforKey(const std::string& key) {
  OrvoIDTokenSet().remove(key).commit();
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
  // The four tokens go in one save: a sign-out cut short leaves all of them or none, never a
  // parent token without the access token that says someone is signed in.
  OrvoIDTokenSet()
      .remove("accessToken2st")
      .remove("refreshToken2st")
      .remove("accessToken1st")
      .remove("refreshToken1st")
      .commit();
  platform::NSHTTPCookieStorage::sharedHTTPCookieStorage().deleteAllCookies();
  platform::NSUserDefaults::standardUserDefaults().synchronize();
}
