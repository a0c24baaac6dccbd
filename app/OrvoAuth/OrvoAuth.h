#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "platform/script/NativeModule.h"

// The script's sign-in module, `NativeModules.OrvoAuth`. It drives the identity SDK's shared
// instance and its web sign-in screen and turns their outcomes into the script's promises. It
// keeps no tokens of its own and sends no request itself.
//
// Rejections carry a code, a message and an error whose domain is the code, whose number is the
// code's (AUTH_FAILED 300, AUTH_CANCELLED 301, GET_ACCESS_TOKEN_FAILED 302, LOGOUT_FAILED 303,
// CHECK_EXISTING_LOGIN_FAILED 304) and whose user information is {"error": <the code>}; the one
// exception is a fault raised while a stored session is being looked up, where "error" stands for
// the fault object itself and reaches the script as null.
//
// Threads: the bridge calls the exported methods on the module's own queue, never on the main
// thread. The sign-in screen is built, configured and presented on the main thread in one
// synchronous hop from that queue, and the pending promise pair (the last `login` or `register`)
// is written in that hop too; the screen's callbacks read it on the main thread. So the pair
// lives on the main thread alone and needs no lock.
//
// A screen that the user has cancelled reports Cancel only once its dismissal has ended. A
// `login` or `register` that comes while that screen is leaving sets the leaving screen's pair
// aside: the reports still to come from that screen (its Cancel) settle that pair, never the new
// one, which waits for the screen presented once the old one has gone. A second call while a
// screen is up (not leaving) replaces the pair as before: that screen's outcome settles the newer
// promise.
class OrvoAuth : public platform::NativeModule,
                 public OrvoIDAuthenticationDelegate,
                 public OrvoLoginWebViewDelegate {
 public:
  static constexpr const char* kAuthFailed = "AUTH_FAILED";
  static constexpr const char* kAuthCancelled = "AUTH_CANCELLED";
  static constexpr const char* kGetAccessTokenFailed = "GET_ACCESS_TOKEN_FAILED";
  static constexpr const char* kLogoutFailed = "LOGOUT_FAILED";
  static constexpr const char* kCheckExistingLoginFailed = "CHECK_EXISTING_LOGIN_FAILED";

  OrvoAuth();

  // Configures the SDK's shared instance: the app's client credentials from the configuration
  // table, this module as its delegate, the Cancel button shown, development mode when ENV_NAME is
  // exactly "DEV". Every call does all of it again.
  void initialize();

  // Shows the member login page (`login`) or sign-up page (`register`) in the given language and
  // holds the promise as the pending sign-in, dropping, unsettled, a pair held before. It settles
  // when the screen reports: the sign-in result {"profile", "accessToken"}, or AUTH_FAILED or
  // AUTH_CANCELLED. Blocks the calling queue until the screen has been handed to the main thread.
  void login(std::string selectedLanguage, platform::PromiseResolve resolve,
             platform::PromiseReject reject);
  // Named registerMember in C++ (`register` is a keyword); exported to the script as `register`.
  void registerMember(std::string selectedLanguage, platform::PromiseResolve resolve,
                      platform::PromiseReject reject);

  // The stored access token; the empty text when none is stored.
  void getAccessToken(platform::PromiseResolve resolve, platform::PromiseReject reject);
  // Signs out: resolves with no value once the SDK has cleared the tokens and asked for their
  // revocation (whatever the service answers); rejects at once, before returning, when a stored
  // token is missing.
  void logout(platform::PromiseResolve resolve, platform::PromiseReject reject);
  // Checks the stored session with the identity service and resolves with the sign-in result when
  // it stands; rejects when nothing is stored (sending nothing), when it does not stand, or when
  // the profile cannot be fetched.
  void checkLoginAndGetAccessToken(platform::PromiseResolve resolve,
                                   platform::PromiseReject reject);

  // The sign-in screen's reports, on the main thread.
  void loginSuccess(const nlohmann::json& profile) override;
  void loginPageError(const std::string& message) override;
  void cancelLoginOrvoIDView() override;

  // Whether the session check's answer means the stored session stands.
  static bool sessionStands(const nlohmann::json& answer);

 private:
  void presentSignIn(const std::optional<std::string>& selectedLanguage, unsigned long urlType,
                     const std::optional<std::string>& flowType, const std::string& title,
                     platform::PromiseResolve resolve, platform::PromiseReject reject);

  struct Pair {
    platform::PromiseResolve resolve;
    platform::PromiseReject reject;
  };
  // The pair the screen now reporting settles: the leaving screen's while one is leaving.
  Pair& reporting();

  // Main thread only (see above). `pending_` is the last call's pair; `leaving_` is set from a
  // call that found the last screen leaving until that screen's dismissal has ended.
  Pair pending_;
  std::optional<Pair> leaving_;
};
