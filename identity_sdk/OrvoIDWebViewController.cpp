/*
 * The web sign-in screen. viewDidLoad builds the login page address with getUrlWithType and loads
 * it. The navigation check then watches every request for the callback scheme and turns a callback
 * that carries JSON into a token exchange through the shared authentication instance. Success or
 * failure of that exchange takes down the overlay, dismisses the screen and tells the delegate.
 * webViewLoads_ counts started loads that have not yet ended, so the progress overlay comes down
 * only when the last one finishes, fails, or the controller is destroyed.
 */
#include "identity_sdk/OrvoIDWebViewController.h"

#include <cstdlib>

#include "identity_sdk/OrvoIDService.h"
#include "identity_sdk/QVLanguage.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Description.h"
#include "platform/foundation/JSONLimits.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/hud/ProgressOverlay.h"
#include "platform/services/DeviceIdentifierStore.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIStoryboard.h"

namespace {

using nlohmann::json;

// Runs at static initialisation and registers a factory under kClassName, the same name
// instantiateFromSDKResources asks the storyboard for.
const bool registered = [] {
  platform::UIStoryboard::registerClass(OrvoIDWebViewController::kClassName, [] {
    return std::static_pointer_cast<platform::UIViewController>(
        std::make_shared<OrvoIDWebViewController>());
  });
  return true;
}();

const std::string kRule18(18, '=');

// An unset value is written into addresses as the literal text, so a missing app ID gives
// "client_id=(null)".
std::string orNull(const std::optional<std::string>& text) {
  return text.value_or("(null)");
}

// The pages tell phones and tablets apart by this word.
std::string deviceWord() {
  return platform::UIDevice::currentDevice().userInterfaceIdiom() ==
                 platform::UIUserInterfaceIdiom::Phone
             ? "iphone"
             : "ipad";
}

// Bars before the flat look (OS 6.1 and older) only know a tint colour.
bool hasFlatBars() {
  // strtod reads only the leading number: "6.1" gives 6.1 and the old tint path, "7.0.3" gives
  // 7.0, and a non-numeric version gives 0.
  return std::strtod(platform::UIDevice::currentDevice().systemVersion().c_str(), nullptr) >= 7;
}

void removeAll(std::string& text, const std::string& piece) {
  // The search restarts at the erase position, because the text after an erased piece shifts left
  // into it.
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) {
    text.erase(at, piece.size());
  }
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A callback token: only a text counts; anything else is a missing token, which the exchange
// refuses at once.
std::optional<std::string> tokenIn(const json& object, const char* key) {
  auto it = object.find(key);
  // A number such as {"access_token": 5} gives no token here.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One rule line goes above the label and the value, and two go below.
void logBlock(const std::string& label, const json& value) {
  platform::NSLog(kRule18);
  platform::NSLog(label);
  platform::NSLog(platform::describe(value));
  platform::NSLog(kRule18);
  platform::NSLog(kRule18);
}

std::string internetText() {
  return OrvoIDService::localized("somtheing_went_wrong_internet");
}

}  // namespace

std::shared_ptr<OrvoIDWebViewController> OrvoIDWebViewController::instantiateFromSDKResources(
    std::string* error) {
  std::string problem;
  std::shared_ptr<platform::NSBundle> resources;
  // When the resource bundle is not found, resources stays empty and is passed on as it is.
  if (auto path = platform::NSBundle::mainBundle()->pathForResource("OrvoIDResource", "bundle")) {
    resources = platform::NSBundle::bundleWithPath(*path);
  }
  std::shared_ptr<OrvoIDWebViewController> controller;
  if (auto storyboard =
          platform::UIStoryboard::storyboardWithName("Main-OrvoID", resources, &problem)) {
    controller = std::dynamic_pointer_cast<OrvoIDWebViewController>(
        storyboard->instantiateViewControllerWithIdentifier(kClassName, &problem));
    // The storyboard may build a scene of another type without writing a problem, so this step
    // makes sure a null controller always comes with some text.
    if (!controller && problem.empty()) problem = "the sign-in scene is not a sign-in screen";
  }
  // The caller gets the gathered problem text even when a controller was built.
  if (error) *error = problem;
  return controller;
}

OrvoIDWebViewController::OrvoIDWebViewController() {
  (void)registered;
}

OrvoIDWebViewController::~OrvoIDWebViewController() {
  // Loads this controller counted can no longer finish here: its web view goes with it and
  // reports nothing more. Leaving the overlay up would leave the app behind it untouchable.
  if (webViewLoads_ > 0) platform::ProgressOverlay::dismiss();
}

std::shared_ptr<OrvoIDWebViewController> OrvoIDWebViewController::strongSelf() {
  return std::static_pointer_cast<OrvoIDWebViewController>(shared_from_this());
}

void OrvoIDWebViewController::viewDidLoad() {
  UIViewController::viewDidLoad();

  // Our web view reports a load's start inside loadRequest, so the overlay's mask has to be in
  // place before the first load for that load's overlay to cover the screen as every later one.
  platform::ProgressOverlay::setDefaultMaskType(platform::ProgressOverlayMaskType::Gradient);

  // Addresses are built only here, so the screen's type must be set before the view loads.
  // loadPage does nothing until the webView outlet has been set.
  url_ = getUrlWithType(urlType_);
  loadPage(url_);

  if (!OrvoIDAuthentication::sharedInstance()->hideCancelButton()) {
    // The button keeps a strong reference to this controller as its target for close.
    auto cancel = platform::UIBarButtonItem::initWithTitle(
        OrvoIDService::localized("cancel"), platform::UIBarButtonItemStyle::Plain, strongSelf(),
        &OrvoIDWebViewController::close);
    cancel->setTintColor(platform::UIColor::whiteColor());
    navigationItem()->setLeftBarButtonItem(cancel);
  }

  if (auto navigation = navigationController()) {
    auto bar = navigation->navigationBar();
    // Flat bars take the red as their bar tint; older bars can only take it as the tint colour.
    if (hasFlatBars()) {
      bar->setBarTintColor(platform::UIColor::redColor());
      bar->setTranslucent(true);
    } else {
      bar->setTintColor(platform::UIColor::redColor());
    }
    bar->setTitleTextAttributes(
        {{platform::UITextAttributeTextColor, platform::UIColor::whiteColor()}});
  }

  platform::UIApplication::sharedApplication().setStatusBarHidden(false);
}

void OrvoIDWebViewController::didReceiveMemoryWarning() {
  UIViewController::didReceiveMemoryWarning();
}

platform::UIStatusBarStyle OrvoIDWebViewController::preferredStatusBarStyle() const {
  return platform::UIStatusBarStyle::LightContent;
}

bool OrvoIDWebViewController::setOutlet(const std::string& name,
                                        const std::shared_ptr<platform::UIView>& view) {
  if (name == "webView") {
    auto webView = std::dynamic_pointer_cast<platform::UIWebView>(view);
    if (!webView) return false;
    webView_ = std::move(webView);
    return true;
  }
  if (name == "closeBtn") {
    auto button = std::dynamic_pointer_cast<platform::UIButton>(view);
    if (!button) return false;
    closeBtn_ = std::move(button);
    return true;
  }
  return UIViewController::setOutlet(name, view);
}

std::optional<std::string> OrvoIDWebViewController::getUrlWithType(unsigned long type) {
  const std::string device = deviceWord();
  const std::string language = orNull(QVLanguage::sharedInstance().currentLanguage());
  const std::string deviceID = platform::DeviceIdentifierStore::shared().identifier();
  const std::string base = OrvoIDService::baseURL(
      OrvoIDService::Role::MemberWeb, OrvoIDAuthentication::sharedInstance()->isDevMode());

  // The values go in as they are and the whole text is escaped once, as the pages expect.
  std::optional<std::string> address;
  // Type 0 is login and type 1 is signup; the two put flow and lang in a different order. Any
  // other type leaves no address, logs "(null)", and loadPage then loads nothing.
  if (type == 0) {
    address = base + "/member/login?redirect_uri=" + kCallbackScheme + "&device=" + device +
              "&client_id=" + orNull(appID_) + "&secret=" + orNull(secretKey_) +
              "&lang=" + language + "&flow=" + orNull(flowType_) + "&device_id=" + deviceID;
  } else if (type == 1) {
    address = base + "/member/signup?redirect_uri=" + kCallbackScheme + "&device=" + device +
              "&client_id=" + orNull(appID_) + "&secret=" + orNull(secretKey_) +
              "&flow=" + orNull(flowType_) + "&lang=" + language + "&device_id=" + deviceID;
  }
  if (address) address = platform::percentEncodeURL(*address);
  platform::NSLog("OPEN WEB : " + orNull(address));
  return address;
}

void OrvoIDWebViewController::loadPage(const std::optional<std::string>& address) {
  if (address && webView_) webView_->loadRequest(platform::requestWithURL(*address));
}

bool OrvoIDWebViewController::webView(platform::UIWebView&, const platform::NSURLRequest& request,
                                      platform::UIWebViewNavigationType) {
  // Returning true lets the web view load the request. Any request that is not on the callback
  // scheme, or whose address does not decode, loads normally.
  auto decoded = platform::percentDecodeUTF8(request.url);
  if (!decoded || !startsWith(*decoded, kCallbackScheme)) return true;

  std::string rest = std::move(*decoded);
  for (const char* piece : {"orvoid://?", "orvoid://", "login_success?", "login_success"}) {
    removeAll(rest, piece);
  }

  auto parsed = platform::parseJSONWithinLimits(rest);
  // A JSON object stops the navigation and starts the exchange. Missing or non-text tokens are
  // still passed on, as nullopt.
  if (!parsed.is_discarded() && parsed.is_object()) {
    getClientCredentialsPofile(tokenIn(parsed, "access_token"), tokenIn(parsed, "refresh_token"));
    return false;
  }
  // After a registration or a password reset the login page is loaded again, and the callback
  // request itself still loads.
  if (startsWith(rest, "register_success") || startsWith(rest, "forgetpassword_success")) {
    loadPage(getUrlWithType(0));
  }
  return true;
}

void OrvoIDWebViewController::webViewDidStartLoad(platform::UIWebView&) {
  ++webViewLoads_;
  if (!platform::ProgressOverlay::isVisible()) platform::ProgressOverlay::show();
}

void OrvoIDWebViewController::webViewDidFinishLoad(platform::UIWebView&) {
  // The old count is compared before it drops: 2 becomes 1 and the overlay stays, while 1 becomes
  // 0 and the overlay goes.
  if (webViewLoads_-- <= 1) platform::ProgressOverlay::dismiss();
}

void OrvoIDWebViewController::webView(platform::UIWebView&, const platform::WebViewError& error) {
  // The count drops before the checks below, so the cannot-show case sees what is left. A
  // cancelled load leaves the overlay to the loads still counted.
  --webViewLoads_;
  if (error.code == platform::kHTTPErrorCancelled) {
    platform::NSLog("Ignore NSURLErrorDomain error (" + std::to_string(error.code) + ")");
    return;
  }
  if (error.code == platform::kWebKitErrorCannotShowURL) {
    // An address the web view cannot show (such as "orvoid://user_skip") is reported as started
    // and failed at once. When no counted load is left, nothing would ever take the overlay
    // down, and the page and the Cancel button behind it would stay untouchable.
    if (webViewLoads_ <= 0) platform::ProgressOverlay::dismiss();
    return;
  }

  // Any other failure ends the screen: the count is cleared so the destructor will not dismiss the
  // overlay again, and the delegate gets the fixed internet text.
  webViewLoads_ = 0;
  platform::ProgressOverlay::dismiss();
  dismissViewControllerAnimated(true, nullptr);
  if (auto receiver = delegate()) receiver->loginPageError(internetText());
}

void OrvoIDWebViewController::getClientCredentialsPofile(
    const std::optional<std::string>& accessToken, const std::optional<std::string>& refreshToken) {
  // The overlay stays up through the exchange, and either outcome below takes it down.
  if (!platform::ProgressOverlay::isVisible()) platform::ProgressOverlay::show();

  // Each block holds the controller until it has run.
  auto self = strongSelf();
  OrvoIDAuthentication::sharedInstance()->getClientCredentialsPofile(
      accessToken, refreshToken,
      [self](const json& profile) {
        logBlock("====dictProfile===", profile);
        platform::ProgressOverlay::dismiss();
        self->dismissViewControllerAnimated(true, nullptr);
        if (auto receiver = self->delegate()) receiver->loginSuccess(profile);
      },
      [self](const json& result) {
        logBlock("====dictError=====", result);
        platform::ProgressOverlay::dismiss();
        self->dismissViewControllerAnimated(true, nullptr);
        if (auto receiver = self->delegate()) receiver->loginPageError(internetText());
      });
}

void OrvoIDWebViewController::close(const std::shared_ptr<platform::UIBarButtonItem>&) {
  auto self = strongSelf();
  // The delegate hears of the cancel only after the dismissal completes. If the web view has
  // history, the login page is reloaded first, so a screen that is shown again starts from login.
  dismissViewControllerAnimated(true, [self] {
    if (self->webView_ && self->webView_->canGoBack()) self->loadPage(self->getUrlWithType(0));
    if (auto receiver = self->delegate()) receiver->cancelLoginOrvoIDView();
  });
}
