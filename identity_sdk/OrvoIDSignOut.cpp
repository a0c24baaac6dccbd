// Sign-out: the revoke of the stored child tokens at the identity service, then the clearing of
// the token store and the cookies, whatever the service answers.
//
// Held callbacks. `logoutSuccess` keeps its pair as the instance's finished and failed blocks, and
// `revokeToken`, `logout` and the refreshes of `logout` report to the pair held when their outcome
// arrives. A held pair answers once: reporting takes both blocks out of the instance before
// calling one. A `logoutSuccess` run answers its own pair even when a newer sign-out has replaced
// the held one meanwhile, so every caller hears exactly once; its pair is guarded so that whichever
// outcome reaches it first is the only one it gets.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDOncePair.h"
#include "identity_sdk/OrvoIDService.h"
#include "platform/foundation/Console.h"

namespace {

using nlohmann::json;
using FinishedBlock = OrvoIDAuthentication::FinishedBlock;
using FailedBlock = OrvoIDAuthentication::FailedBlock;

// The access token that the revoke address names.
constexpr const char* kOrvoIDRevokeToken = "e0c4d19f7b3a862e5d0f1c7b94a3e6d28f0b5c71";

// Taking the held pair out of the instance is one step for every reporter here.
std::mutex heldPairMutex;

std::pair<FinishedBlock, FailedBlock> takeHeldPair(OrvoIDAuthentication* sdk) {
  std::lock_guard lock(heldPairMutex);
  std::pair<FinishedBlock, FailedBlock> pair(sdk->finishedBlock(), sdk->failedBlock());
  sdk->setFinishedBlock(nullptr);
  sdk->setFailedBlock(nullptr);
  return pair;
}

void reportHeldSuccess(OrvoIDAuthentication* sdk) {
  auto [finished, failed] = takeHeldPair(sdk);
  if (finished) finished();
}

void reportHeldFailure(OrvoIDAuthentication* sdk, const json& result) {
  auto [finished, failed] = takeHeldPair(sdk);
  if (failed) failed(result);
}

// A stored token, or a single space in its place when none is stored.
std::string storedOrSpace(const std::string& key) {
  std::string token = OrvoIDAuthentication::getPassForKey(key);
  return token.empty() ? std::string(" ") : token;
}

// The revoke with its outcome going to `finished` or `failed`. A missing stored token is reported
// before this returns, on the caller's thread; a request outcome later, on the main thread.
void revoke(OrvoIDAuthentication* sdk, const std::function<void()>& finished,
            const std::function<void(const json&)>& failed) {
  struct StoredToken {
    const char* key;
    const char* missingLine;
    std::string value;
  };
  StoredToken tokens[] = {
      {"accessToken2st", "access_token_child == nil ", {}},
      {"refreshToken2st", "refresh_access_token_child == nil ", {}},
      {"accessToken1st", "access_token_parent == nil ", {}},
      {"refreshToken1st", "refresh_access_parent == nil ", {}},
  };
  for (auto& token : tokens) token.value = OrvoIDAuthentication::getPassForKey(token.key);
  for (const auto& token : tokens) {
    if (token.value.empty()) {
      platform::NSLog(token.missingLine);
      sdk->removeALLToken();
      failed(OrvoIDService::failureResult(OrvoIDService::localized("you_havent_logged_in")));
      return;
    }
  }

  const std::map<std::string, std::string> fields = {
      {"access_token", tokens[0].value},
      {"by", "session"},
      {"extras", sdk->getExtras()},
      {"refresh_token", tokens[1].value},
  };
  const std::string url =
      OrvoIDService::baseURL(OrvoIDService::Role::Authorisation, sdk->isDevMode()) +
      "/rest/oauth2app/revoke?access_token=" + kOrvoIDRevokeToken;
  // The device signs out whatever the service says: the reply is not read, and a failed request
  // ends the same way as an answered one. The outcome holds the instance (see its class comment).
  auto signedOut = [sdk = sdk->shared_from_this(), finished] {
    sdk->removeALLToken();
    finished();
  };
  OrvoIDService::send(
      "POST", url, fields, true, [signedOut](const std::string&) { signedOut(); },
      [signedOut](const platform::HTTPError&) { signedOut(); });
}

}  // namespace

void OrvoIDAuthentication::logoutSuccess(FinishedBlock success, FailedBlock failed) {
  updateState([](State& s) { s.password_.reset(); });
  debugText()->clear();

  auto pair = std::make_shared<OrvoIDOncePair>(std::move(success), std::move(failed));
  setFinishedBlock([pair] { pair->finish(); });
  setFailedBlock([pair](const json& result) { pair->fail(result); });

  revoke(
      this, [pair] { pair->finish(); }, [pair](const json& result) { pair->fail(result); });
}

void OrvoIDAuthentication::revokeToken() {
  // `this` is safe in both: revoke() calls `failed` only before it returns, and `finished` only
  // from the request's outcome, which holds the instance.
  revoke(
      this, [this] { reportHeldSuccess(this); },
      [this](const json& result) { reportHeldFailure(this, result); });
}

bool OrvoIDAuthentication::logout() {
  updateState([](State& s) { s.password_.reset(); });
  debugText()->clear();
  requestRefresh1st();
  return false;
}

void OrvoIDAuthentication::requestRefresh1st() {
  auto self = shared_from_this();  // held until the refresh has answered
  const auto state = this->state();
  refreshAccessToken(
      storedOrSpace("refreshToken1st"), state.clientIDParent, state.clientSecretParent,
      [self](const std::optional<std::string>& accessToken) {
        storePass(accessToken, "accessToken1st");
        self->updateState([&](State& s) { s.accessToken1st = accessToken; });
        self->requestRefresh2st();
      },
      [self](const json& result) { reportHeldFailure(self.get(), result); });
}

void OrvoIDAuthentication::requestRefresh2st() {
  auto self = shared_from_this();  // held until the refresh has answered
  const auto state = this->state();
  refreshAccessToken(
      storedOrSpace("refreshToken2st"), state.clientID, state.clientSecret,
      [self](const std::optional<std::string>& accessToken) {
        // An absent token writes nothing: the revoke goes on with the one stored before.
        storePass(accessToken, "accessToken2st");
        self->revokeToken();
      },
      [self](const json& result) { reportHeldFailure(self.get(), result); });
}

void OrvoIDAuthentication::getAccessToken(TextBlock success, FailedBlock failed) {
  const auto state = this->state();
  // The stored child refresh token as it is, the empty text when none is stored.
  refreshAccessToken(
      getRefreshToken(), state.clientID, state.clientSecret,
      [success = std::move(success)](const std::optional<std::string>& accessToken) {
        storePass(accessToken, "accessToken2st");
        if (success) success(accessToken);
      },
      [failed = std::move(failed)](const json& result) {
        if (failed) failed(result);
      });
}
