// The SDK's own sign-in entry points and the hand-over to the identity app.

#include <array>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDService.h"
#include "identity_sdk/OrvoIDWebViewController.h"
#include "platform/crypto/TextCipher.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/hud/ProgressOverlay.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIStoryboard.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIWindow.h"

namespace {

using nlohmann::json;

// The applications whose answers are taken, in the order they are compared.
constexpr std::array<const char*, 4> kAcceptedSources = {
    "com.orvotelco.orvoid", "com.zvkm.orvoid", "com.orvotelco.orvoidapp", "com.zvkm.orvoidapp"};

std::string orNull(const std::optional<std::string>& text) {
  return text.value_or("(null)");
}

// Only ASCII letters are folded: a letter from elsewhere that lower-cases to an ASCII one (the
// Kelvin sign to "k") must not pass for an accepted identifier.
std::string asciiLowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The app's own URL scheme: the first scheme of the first URL type in the app's info. An app that
// declares none (or declares them in the wrong shape) gets the empty text, so the identity-app
// URLs still form; the identity app then has no scheme to answer to, which is the app's own
// omission.
std::string appURLScheme() {
  const json info = platform::NSBundle::mainBundle()->infoDictionary();
  auto types = info.find("CFBundleURLTypes");
  if (types == info.end() || !types->is_array() || types->empty()) return "";
  const json& first = types->front();
  if (!first.is_object()) return "";
  auto schemes = first.find("CFBundleURLSchemes");
  if (schemes == first.end() || !schemes->is_array() || schemes->empty()) return "";
  const json& scheme = schemes->front();
  return scheme.is_string() ? scheme.get<std::string>() : "";
}

void showOverlay() {
  platform::ProgressOverlay::setDefaultMaskType(platform::ProgressOverlayMaskType::Gradient);
  if (!platform::ProgressOverlay::isVisible()) platform::ProgressOverlay::show();
}

// Opens `text` when it is a URL that some app on the device opens; false otherwise (an invalid
// URL included).
bool openIfPossible(const std::string& text) {
  auto url = platform::NSURL::URLWithString(text);
  auto& application = platform::UIApplication::sharedApplication();
  if (!url || !application.canOpenURL(*url)) return false;
  application.openURL(*url);
  return true;
}

std::optional<std::string> valueFor(const std::map<std::string, std::string>& items,
                                    const std::string& key) {
  auto it = items.find(key);
  if (it == items.end()) return std::nullopt;
  return it->second;
}

// Takes the web sign-in screen's messages for a delegate that only answers the SDK's own
// protocol: the two protocols carry the same three messages.
class WebSignInForwarder : public OrvoLoginWebViewDelegate {
 public:
  explicit WebSignInForwarder(std::weak_ptr<OrvoIDAuthenticationDelegate> target)
      : target_(std::move(target)) {}
  void loginSuccess(const json& profile) override {
    if (auto target = target_.lock()) target->loginSuccess(profile);
  }
  void loginPageError(const std::string& message) override {
    if (auto target = target_.lock()) target->loginPageError(message);
  }
  void cancelLoginOrvoIDView() override {
    if (auto target = target_.lock()) target->cancelLoginOrvoIDView();
  }

 private:
  std::weak_ptr<OrvoIDAuthenticationDelegate> target_;
};

// Gives the screen the SDK's delegate. One that takes only the SDK's protocol gets a forwarder
// made for this screen and kept by it: a screen presented over another must not cut the first
// one's messages off.
void giveDelegate(OrvoIDWebViewController& screen,
                  const std::shared_ptr<OrvoIDAuthenticationDelegate>& target) {
  if (!target) {
    screen.setDelegate({});
  } else if (auto both = std::dynamic_pointer_cast<OrvoLoginWebViewDelegate>(target)) {
    screen.setDelegate(both);
  } else {
    screen.setOwnedDelegate(std::make_shared<WebSignInForwarder>(target));
  }
}

}  // namespace

// ---- Login entry points ----------------------------------------------------------------------

void OrvoIDAuthentication::loginWithFlowType(const std::optional<std::string>& flowType) {
  if (!checkHasLogin()) {
    executeLoginWithFlowType(flowType);
    return;
  }
  showOverlay();
  // Held until the run has answered, as every request holds its instance (see the class comment).
  auto self = shared_from_this();
  refreshAccessToken([self, flowType](const json& answer) {
    // A refreshed session comes back as the service's reply with its new access token; a session
    // still valid as "status" "true". Anything else (a failure, a transport error, a cleared
    // session) means signing in afresh.
    const bool refreshed = !OrvoIDService::textValue(answer, "access_token").value_or("").empty();
    const bool valid =
        answer.is_object() && answer.contains("status") && answer["status"] == json("true");
    if (!refreshed && !valid) {
      platform::ProgressOverlay::dismiss();
      self->executeLoginWithFlowType(flowType);
      return;
    }
    sharedInstance()->getProfileSucess(
        [self](const json& profile) {
          platform::ProgressOverlay::dismiss();
          if (auto receiver = self->delegate()) receiver->loginSuccess(profile);
        },
        [self](const json&) {
          platform::ProgressOverlay::dismiss();
          if (auto receiver = self->delegate()) {
            receiver->loginPageError(OrvoIDService::localized("somtheing_went_wrong_internet"));
          }
        });
  });
}

void OrvoIDAuthentication::executeLoginWithFlowType(const std::optional<std::string>& flowType) {
  const State current = state();
  // The values go in as they are, unencoded: that is what the identity app reads. A value that
  // breaks the URL makes it one that cannot be opened, and the web sign-in screen takes over.
  const std::string appURL = "orvo-orvoid://?app_id=" + orNull(current.clientID) +
                             "&secret_id=" + orNull(current.clientSecret) +
                             "&url_scheme=" + appURLScheme();
  if (openIfPossible(appURL)) return;
  presentWebSignIn(flowType, 0);
}

void OrvoIDAuthentication::registerWithFlowType(const std::optional<std::string>& flowType) {
  presentWebSignIn(flowType, 1);
}

void OrvoIDAuthentication::presentWebSignIn(const std::optional<std::string>& flowType,
                                            unsigned long urlType) {
  std::string error;
  auto controller = OrvoIDWebViewController::instantiateFromSDKResources(&error);
  if (!controller) {
    // The app was packaged without the SDK's resources. The host learns it at once rather than
    // wait for a screen that will never come.
    platform::NSLog("Cannot make the sign-in screen: " + error);
    if (auto receiver = delegate()) receiver->loginPageError(error);
    return;
  }

  updateState([&](State& s) { s.loginVC = controller; });
  const State current = state();
  controller->setAppID(current.clientID);
  controller->setSecretKey(current.clientSecret);
  giveDelegate(*controller, delegate());
  controller->setFlowType(flowType);
  controller->setUrlType(urlType);
  controller->setTitle(OrvoIDService::localized("login_with_orvoid"));

  auto navigation = platform::UINavigationController::initWithRootViewController(controller);
  navigation->setModalTransitionStyle(platform::UIModalTransitionStyle::CrossDissolve);
  if (auto presenter = findPresenter()) presenter->presentViewController(navigation, true, [] {});
}

std::shared_ptr<platform::UIViewController> OrvoIDAuthentication::findPresenter() {
  std::shared_ptr<platform::UIWindow> chosen;
  const auto windows = platform::UIApplication::sharedApplication().windows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const auto& window = *it;
    if (&window->screen() == &platform::UIScreen::mainScreen() && !window->isHidden() &&
        window->alpha() > 0 && window->windowLevel() == platform::UIWindowLevelNormal) {
      chosen = window;
      break;  // later windows are not looked at, even when this one has no root
    }
  }
  std::shared_ptr<platform::UIViewController> controller =
      chosen ? chosen->rootViewController() : nullptr;
  for (;;) {
    if (auto navigation = std::dynamic_pointer_cast<platform::UINavigationController>(controller)) {
      controller = navigation->visibleViewController();
    } else if (auto tabs = std::dynamic_pointer_cast<platform::UITabBarController>(controller)) {
      controller = tabs->selectedViewController();
    } else {
      break;
    }
  }
  auto presenter = topmostViewControllerFrom(controller, true);
  // An empty navigation stack or tab bar leaves nothing to present from either.
  if (!presenter) platform::NSLog("Cannot get root view controller");
  return presenter;
}

std::shared_ptr<platform::UIViewController> OrvoIDAuthentication::topmostViewControllerFrom(
    const std::shared_ptr<platform::UIViewController>& controller, bool includeModal) {
  if (!controller) return nullptr;
  if (auto tabs = std::dynamic_pointer_cast<platform::UITabBarController>(controller)) {
    return topmostViewControllerFrom(tabs->selectedViewController(), includeModal);
  }
  if (includeModal) {
    if (auto presented = controller->presentedViewController()) {
      return topmostViewControllerFrom(presented, true);
    }
  }
  if (auto navigation = std::dynamic_pointer_cast<platform::UINavigationController>(controller)) {
    return topmostViewControllerFrom(navigation->topViewController(), includeModal);
  }
  return controller;
}

std::shared_ptr<OrvoIDWebViewController> OrvoIDAuthentication::loginVC() const {
  return state().loginVC;
}

// ---- The identity app's answer ---------------------------------------------------------------

bool OrvoIDAuthentication::handleOpenURL(const platform::NSURL& url,
                                         const std::optional<std::string>& sourceApplication) {
  const auto items = parseQueryString(url.query());
  const auto accessToken = valueFor(items, "access_token");
  const auto refreshToken = valueFor(items, "refresh_token");

  bool accepted = false;
  if (sourceApplication) {
    const std::string source = asciiLowerCase(*sourceApplication);
    for (const char* known : kAcceptedSources) {
      if (source == known) {
        accepted = true;
        break;
      }
    }
  }
  if (!accepted) {
    platform::NSLog("calling from " + orNull(sourceApplication));
    return false;
  }
  if (accessToken.value_or("").empty() || refreshToken.value_or("").empty()) {
    platform::NSLog("parent app's access_token/refresh_token is nil");
    return false;
  }

  platform::NSLog("calling from orvoid app");
  showOverlay();
  // A token that does not decrypt goes on as missing: the exchange then refuses it with its own
  // text.
  const auto parentAccess = platform::TextCipher::decrypt(*accessToken, kOrvoIDAppSwitchKey);
  const auto parentRefresh = platform::TextCipher::decrypt(*refreshToken, kOrvoIDAppSwitchKey);
  // Held until the exchange has answered, as every request holds its instance.
  auto self = shared_from_this();
  getClientCredentialsPofile(
      parentAccess, parentRefresh,
      [self](const json& profile) {
        platform::ProgressOverlay::dismiss();
        if (auto receiver = self->delegate()) receiver->loginSuccess(profile);
      },
      [self](const json& result) {
        platform::ProgressOverlay::dismiss();
        if (auto receiver = self->delegate()) {
          receiver->loginPageError(OrvoIDService::textValue(result, "description").value_or(""));
        }
      });
  return true;
}

std::map<std::string, std::string> OrvoIDAuthentication::parseQueryString(
    const std::optional<std::string>& query) {
  std::map<std::string, std::string> items;
  if (!query) return items;
  const std::string& text = *query;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + start, end - start);
    start = end + 1;
    if (part.empty()) continue;  // "", "a&&b", a trailing "&"

    // Key, then value up to the next "="; whatever follows a second "=" is dropped.
    const std::size_t equals = part.find('=');
    std::string_view key = part.substr(0, equals);
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = part.substr(equals + 1);
      value = value.substr(0, value.find('='));
    }
    auto decodedKey = platform::percentDecodeUTF8(key);
    auto decodedValue = platform::percentDecodeUTF8(value);
    // A part that is not valid percent-encoded UTF-8 says nothing reliable: it is skipped rather
    // than stored half-decoded.
    if (!decodedKey || !decodedValue) continue;
    items[*decodedKey] = std::move(*decodedValue);
  }
  return items;
}

// ---- The identity app itself -----------------------------------------------------------------

void OrvoIDAuthentication::gotoOrvoIDApp() {
  if (openIfPossible("orvo-orvoid://?referral=" + appURLScheme())) return;
  auto alert = platform::UIAlertView::initWithTitle(
      std::nullopt, OrvoIDService::localized("would_you_like_to_install"),
      std::weak_ptr<platform::UIAlertViewDelegate>(sharedInstance()),
      OrvoIDService::localized("no"), {OrvoIDService::localized("yes")});
  alert->setTag(kInstallQuestionTag);
  alert->show();
}

void OrvoIDAuthentication::alertView(platform::UIAlertView& alertView, std::int64_t buttonIndex) {
  if (alertView.tag() != kInstallQuestionTag || buttonIndex != 1) return;
  openIfPossible(kOrvoIDAppStoreURL);
}
