#include "app/OrvoAuth/OrvoAuth.h"

#include "app/AppDelegate.h"
#include "app/ConfigurationTable.h"
#include "identity_sdk/OrvoIDWebViewController.h"
#include "platform/foundation/Description.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSException.h"
#include "platform/foundation/RunLoop.h"
#include "platform/script/ModuleRegistry.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIStoryboard.h"

using nlohmann::json;
using platform::PromiseReject;
using platform::PromiseResolve;
using platform::ScriptError;

namespace {

constexpr long kAuthFailedNumber = 300;
constexpr long kAuthCancelledNumber = 301;
constexpr long kGetAccessTokenFailedNumber = 302;
constexpr long kLogoutFailedNumber = 303;
constexpr long kCheckExistingLoginFailedNumber = 304;

void rejectWith(const PromiseReject& reject, const std::string& code, long number,
                const std::string& message) {
  if (reject) reject(code, message, ScriptError{code, number, {{"error", code}}});
}

// {"profile", "accessToken"}. A profile with no value cannot go into the result: that is the
// fault the callers' handlers turn into a rejection.
json signInResult(const json& profile, const std::string& accessToken) {
  if (profile.is_null()) {
    throw platform::NSException(platform::NSInvalidArgumentException,
                                "attempt to insert nil object for key profile");
  }
  return {{"profile", profile}, {"accessToken", accessToken}};
}

// The root view controller of the app delegate's window: where the sign-in screen is presented.
std::shared_ptr<platform::UIViewController> presenter() {
  auto delegate = std::dynamic_pointer_cast<AppDelegate>(
      platform::UIApplication::sharedApplication().delegate());
  if (!delegate || !delegate->window) return nullptr;
  return delegate->window->rootViewController();
}

}  // namespace

OrvoAuth::OrvoAuth() {
  exportMethod("initialize", &OrvoAuth::initialize);
  exportMethod("login", &OrvoAuth::login);
  exportMethod("register", &OrvoAuth::registerMember);
  exportMethod("getAccessToken", &OrvoAuth::getAccessToken);
  exportMethod("logout", &OrvoAuth::logout);
  exportMethod("checkLoginAndGetAccessToken", &OrvoAuth::checkLoginAndGetAccessToken);
}

void OrvoAuth::initialize() {
  auto sdk = OrvoIDAuthentication::sharedInstance();
  sdk->initWithClientID(configurationValue("IOS_ORVO_CLIENT_ID"),
                        configurationValue("IOS_ORVO_CLIENT_SECRET"));
  auto self = std::static_pointer_cast<OrvoAuth>(shared_from_this());
  sdk->setDelegate(std::weak_ptr<OrvoIDAuthenticationDelegate>(
      std::static_pointer_cast<OrvoIDAuthenticationDelegate>(self)));
  sdk->setHideCancelButton(false);
  sdk->setIsDevMode(configurationValue("ENV_NAME") == std::optional<std::string>("DEV"));
}

void OrvoAuth::login(std::string selectedLanguage, PromiseResolve resolve, PromiseReject reject) {
  presentSignIn(selectedLanguage, 0, configurationValue("ORVO_CLIENT_FLOW"), "Login with OrvoID",
                std::move(resolve), std::move(reject));
}

void OrvoAuth::registerMember(std::string selectedLanguage, PromiseResolve resolve,
                              PromiseReject reject) {
  presentSignIn(selectedLanguage, 1, std::string("A"), "Register with OrvoID", std::move(resolve),
                std::move(reject));
}

void OrvoAuth::presentSignIn(const std::optional<std::string>& selectedLanguage,
                             unsigned long urlType, const std::optional<std::string>& flowType,
                             const std::string& title, PromiseResolve resolve,
                             PromiseReject reject) {
  OrvoIDAuthentication::setLanguage(selectedLanguage);
  auto self = std::static_pointer_cast<OrvoAuth>(shared_from_this());

  // Everything the screen is made of is built on the main thread, which owns it from then on, and
  // the pair is held there too, before the screen can report.
  platform::dispatchMainSync([&] {
    std::string error;
    auto controller = OrvoIDWebViewController::instantiateFromSDKResources(&error);
    auto root = presenter();
    if (controller && !root) error = "the app has no window to show the sign-in screen in";

    if (controller) {
      controller->setAppID(configurationValue("IOS_ORVO_CLIENT_ID"));
      controller->setSecretKey(configurationValue("IOS_ORVO_CLIENT_SECRET"));
      controller->setDelegate(std::weak_ptr<OrvoLoginWebViewDelegate>(
          std::static_pointer_cast<OrvoLoginWebViewDelegate>(self)));
      controller->setFlowType(flowType);
      controller->setUrlType(urlType);
      controller->setTitle(title);
    }

    auto leaving = root ? root->presentedViewController() : nullptr;
    if (leaving && !leaving->isBeingDismissed()) leaving = nullptr;
    // A screen on its way out may still report (a Cancel comes once its dismissal has ended):
    // that report belongs to the promise of that screen, so its pair is set aside until the
    // dismissal has ended rather than dropped. Otherwise the new promise replaces the pending one,
    // which is dropped unsettled.
    if (leaving && !leaving_) leaving_ = std::move(pending_);
    pending_ = {std::move(resolve), std::move(reject)};

    std::shared_ptr<platform::UINavigationController> navigation;
    if (controller && root) {
      navigation = platform::UINavigationController::initWithRootViewController(controller);
      navigation->setModalTransitionStyle(platform::UIModalTransitionStyle::CrossDissolve);
    } else {
      // Without a screen nothing would ever settle the promise.
      auto failed = std::move(pending_.reject);
      pending_.reject = nullptr;
      rejectWith(failed, kAuthFailed, kAuthFailedNumber, error);
    }

    if (leaving) {
      // The last sign-in screen reports success or failure as soon as it has asked to go, so a
      // script that signs in again at once finds it still leaving. Present once it has gone,
      // rather than have the presentation refused and the promise never settled. Completions of
      // one dismissal run in the order they were given, so the leaving screen's own Cancel
      // completion (given when the user tapped) has reported to the set-aside pair by then.
      leaving->dismissViewControllerAnimated(true, [self, root, navigation] {
        self->leaving_.reset();
        if (navigation) root->presentViewController(navigation, true, nullptr);
      });
    } else if (navigation) {
      root->presentViewController(navigation, true, nullptr);
    }
  });
}

void OrvoAuth::getAccessToken(PromiseResolve resolve, PromiseReject reject) {
  try {
    resolve(OrvoIDAuthentication::getAccessToken());
  } catch (const std::exception& fault) {
    rejectWith(reject, kGetAccessTokenFailed, kGetAccessTokenFailedNumber, fault.what());
  }
}

void OrvoAuth::logout(PromiseResolve resolve, PromiseReject reject) {
  OrvoIDAuthentication::sharedInstance()->logoutSuccess(
      [resolve] { resolve(nullptr); },
      [reject](const json& result) {
        rejectWith(reject, kLogoutFailed, kLogoutFailedNumber, platform::describe(result));
      });
}

bool OrvoAuth::sessionStands(const json& answer) {
  // The session check answers {"status": "true"} when the stored tokens are still good, and the
  // service's token reply (with the new "access_token", already stored) after a renewal. Every
  // other answer is a failure: {"status": "false"} from the SDK itself, or a transport failure's
  // description, which has neither key. A renewal reply that carries no token renewed nothing.
  if (!answer.is_object()) return false;
  auto status = answer.find("status");
  if (status != answer.end() && status->is_string() && *status == "true") return true;
  auto token = answer.find("access_token");
  return token != answer.end() && token->is_string() &&
         !token->get_ref<const std::string&>().empty();
}

void OrvoAuth::checkLoginAndGetAccessToken(PromiseResolve resolve, PromiseReject reject) {
  try {
    if (!OrvoIDAuthentication::checkHasLogin()) {
      rejectWith(reject, kCheckExistingLoginFailed, kCheckExistingLoginFailedNumber,
                 kCheckExistingLoginFailed);
      return;
    }
    OrvoIDAuthentication::sharedInstance()->refreshAccessToken(
        [resolve, reject](const json& answer) {
          if (!sessionStands(answer)) {
            rejectWith(reject, kCheckExistingLoginFailed, kCheckExistingLoginFailedNumber,
                       kCheckExistingLoginFailed);
            return;
          }
          std::string accessToken = OrvoIDAuthentication::getAccessToken();
          OrvoIDAuthentication::sharedInstance()->getProfileSucess(
              [resolve, reject, accessToken](const json& profile) {
                json result;
                try {
                  result = signInResult(profile, accessToken);
                } catch (const std::exception& fault) {
                  rejectWith(reject, kCheckExistingLoginFailed, kCheckExistingLoginFailedNumber,
                             fault.what());
                  return;
                }
                resolve(result);
              },
              [reject](const json& failure) {
                rejectWith(reject, kCheckExistingLoginFailed, kCheckExistingLoginFailedNumber,
                           platform::describe(failure));
              });
        });
  } catch (const std::exception& fault) {
    // The fault object cannot travel to the script; "error" stands for it as null.
    reject(kCheckExistingLoginFailed, fault.what(),
           ScriptError{
               kCheckExistingLoginFailed, kCheckExistingLoginFailedNumber, {{"error", nullptr}}});
  }
}

OrvoAuth::Pair& OrvoAuth::reporting() {
  return leaving_ ? *leaving_ : pending_;
}

void OrvoAuth::loginSuccess(const json& profile) {
  Pair& pair = reporting();
  try {
    auto result = signInResult(profile, OrvoIDAuthentication::getAccessToken());
    if (pair.resolve) pair.resolve(result);
  } catch (const std::exception& fault) {
    rejectWith(pair.reject, kGetAccessTokenFailed, kGetAccessTokenFailedNumber, fault.what());
  }
}

void OrvoAuth::loginPageError(const std::string& message) {
  Pair& pair = reporting();
  if (!pair.reject) return;
  // Only the first failure of a sign-in is reported; the resolve stays held.
  auto failed = std::move(pair.reject);
  pair.reject = nullptr;
  rejectWith(failed, kAuthFailed, kAuthFailedNumber, message);
}

void OrvoAuth::cancelLoginOrvoIDView() {
  rejectWith(reporting().reject, kAuthCancelled, kAuthCancelledNumber, kAuthCancelled);
}

HALVANE_EXPORT_MODULE(OrvoAuth);
