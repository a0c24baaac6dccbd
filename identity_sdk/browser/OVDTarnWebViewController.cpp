#include "identity_sdk/browser/OVDTarnWebViewController.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "identity_sdk/browser/OVDTarnOpenInBrowserActivity.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Description.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/uikit/UIActivityViewController.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIToolbar.h"

namespace {

using platform::UIBarButtonSystemItem;
using platform::UIUserInterfaceIdiom;
using Message = OVDTarnWebViewControllerDelegate::Message;

constexpr double kFixedSpaceWidth = 5;
constexpr double kToolbarHeight = 44;
constexpr double kTabletToolbarWidthWithURL = 250;
constexpr double kTabletToolbarWidthWithoutURL = 200;
constexpr double kArrowWidth = 18;

// A device that cannot tell its idiom counts as a phone.
bool isTablet() {
  // Only the Pad idiom counts as a tablet.
  return platform::UIDevice::currentDevice().userInterfaceIdiom() == UIUserInterfaceIdiom::Pad;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

void removeAll(std::string& text, const std::string& piece) {
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) {
    text.erase(at, piece.size());
  }
}

// Every piece between the separators, empty ones included ("a?" gives "a" and "").
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Example: "register_success?name?x" gives "register_success", "name" and "x". A text with no
  // separator gives one part, so parts[0] always exists.
  for (auto at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

void setIndicator(bool visible) {
  // The indicator belongs to the whole application, so turning it off here affects it for
  // everyone.
  platform::UIApplication::sharedApplication().setNetworkActivityIndicatorVisible(visible);
}

}  // namespace

std::shared_ptr<OVDTarnWebViewController> OVDTarnWebViewController::initWithAddress(
    const std::string& address) {
  return initWithURL(platform::NSURL::URLWithString(address));
}

std::shared_ptr<OVDTarnWebViewController> OVDTarnWebViewController::initWithURL(
    std::optional<platform::NSURL> url) {
  auto browser = std::make_shared<OVDTarnWebViewController>(Passkey());
  browser->url_ = std::move(url);
  return browser;
}

OVDTarnWebViewController::~OVDTarnWebViewController() {
  // The web view may outlive the browser in a view tree; it must not report to a browser that has
  // gone, nor leave the indicator spinning for a load nobody will finish.
  if (mainWebView_) mainWebView_->stopLoading();
  // Turned off unconditionally, even if no load was running.
  setIndicator(false);
  if (mainWebView_) mainWebView_->setDelegate({});
}

std::shared_ptr<OVDTarnWebViewController> OVDTarnWebViewController::strongSelf() {
  // Valid only while a shared_ptr owns the browser, which the factories ensure.
  return std::static_pointer_cast<OVDTarnWebViewController>(shared_from_this());
}

OVDTarnWebViewController::Item OVDTarnWebViewController::makeSystemItem(
    UIBarButtonSystemItem kind, void (OVDTarnWebViewController::*action)(const Item&)) {
  return platform::UIBarButtonItem::initWithBarButtonSystemItem(kind, strongSelf(), action);
}

OVDTarnWebViewController::Item OVDTarnWebViewController::makeImageItem(
    const char* imageName, void (OVDTarnWebViewController::*action)(const Item&)) {
  auto item = platform::UIBarButtonItem::initWithImage(platform::UIImage::imageNamed(imageName),
                                                       platform::UIBarButtonItemStyle::Plain,
                                                       strongSelf(), action);
  // The arrow image is moved down 2 points and its item is kept 18 points wide.
  item->setImageInsets(platform::UIEdgeInsetsMake(2, 0, -2, 0));
  item->setWidth(kArrowWidth);
  return item;
}

OVDTarnWebViewController::Item OVDTarnWebViewController::backBarButtonItem() {
  // Created once and reused, so each rebuild enables or disables the same item that sits on the
  // toolbar.
  if (!backBarButtonItem_) {
    backBarButtonItem_ = makeImageItem(kBackImageName, &OVDTarnWebViewController::goBackClicked);
  }
  return backBarButtonItem_;
}

OVDTarnWebViewController::Item OVDTarnWebViewController::forwardBarButtonItem() {
  if (!forwardBarButtonItem_) {
    forwardBarButtonItem_ =
        makeImageItem(kForwardImageName, &OVDTarnWebViewController::goForwardClicked);
  }
  return forwardBarButtonItem_;
}

OVDTarnWebViewController::Item OVDTarnWebViewController::refreshBarButtonItem() {
  if (!refreshBarButtonItem_) {
    refreshBarButtonItem_ =
        makeSystemItem(UIBarButtonSystemItem::Refresh, &OVDTarnWebViewController::reloadClicked);
  }
  return refreshBarButtonItem_;
}

OVDTarnWebViewController::Item OVDTarnWebViewController::stopBarButtonItem() {
  if (!stopBarButtonItem_) {
    stopBarButtonItem_ =
        makeSystemItem(UIBarButtonSystemItem::Stop, &OVDTarnWebViewController::stopClicked);
  }
  return stopBarButtonItem_;
}

OVDTarnWebViewController::Item OVDTarnWebViewController::actionBarButtonItem() {
  if (!actionBarButtonItem_) {
    actionBarButtonItem_ = makeSystemItem(UIBarButtonSystemItem::Action,
                                          &OVDTarnWebViewController::actionButtonClicked);
  }
  return actionBarButtonItem_;
}

void OVDTarnWebViewController::loadURL(const std::optional<platform::NSURL>& url) {
  platform::NSLog("loadURL :: " + (url ? url->absoluteString() : std::string("(null)")));
  // With no URL or no web view, nothing loads and nothing is reported.
  if (url && mainWebView_)
    mainWebView_->loadRequest(platform::requestWithURL(url->absoluteString()));
}

// ---- View life cycle ---------------------------------------------------------------------------

void OVDTarnWebViewController::loadView() {
  // This platform always has a main screen, so the web view always gets its bounds.
  auto webView = std::make_shared<platform::UIWebView>(platform::UIScreen::mainScreen().bounds());
  // The weak reference keeps the web view from keeping the browser alive. The destructor and
  // viewDidUnload also clear it.
  webView->setDelegate(std::weak_ptr<platform::UIWebViewDelegate>(strongSelf()));
  webView->setScalesPageToFit(true);
  mainWebView_ = webView;
  // mainWebView_ is set before loadURL, because loadURL loads only through that member.
  loadURL(url_);
  setView(webView);
}

void OVDTarnWebViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // The first toolbar build happens once the web view exists, so back and forward reflect it.
  updateToolbarItems();
}

void OVDTarnWebViewController::viewDidUnload() {
  UIViewController::viewDidUnload();
  // The delegate is cleared before the web view is released, so a web view still held elsewhere
  // stops reporting here.
  if (mainWebView_) mainWebView_->setDelegate({});
  mainWebView_.reset();
  backBarButtonItem_.reset();
  forwardBarButtonItem_.reset();
  refreshBarButtonItem_.reset();
  stopBarButtonItem_.reset();
  actionBarButtonItem_.reset();
}

void OVDTarnWebViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // On a tablet the buttons sit in the navigation bar instead, so the bottom toolbar is left as it
  // is.
  if (auto nav = navigationController(); nav && !isTablet()) nav->setToolbarHidden(false, animated);
}

void OVDTarnWebViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  if (auto nav = navigationController(); nav && !isTablet()) nav->setToolbarHidden(true, animated);
}

void OVDTarnWebViewController::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  // Turned off on leaving even if a load is still running; a later load start turns it on again.
  setIndicator(false);
}

bool OVDTarnWebViewController::shouldAutorotateToInterfaceOrientation(
    platform::UIInterfaceOrientation orientation) const {
  // Phones refuse upside-down portrait; tablets accept every orientation.
  return isTablet() || orientation != platform::UIInterfaceOrientation::PortraitUpsideDown;
}

// ---- Buttons -----------------------------------------------------------------------------------

void OVDTarnWebViewController::updateToolbarItems() {
  // With no web view, the browser counts as not loading and back and forward are disabled.
  const bool loading = mainWebView_ && mainWebView_->isLoading();
  backBarButtonItem()->setEnabled(mainWebView_ && mainWebView_->canGoBack());
  forwardBarButtonItem()->setEnabled(mainWebView_ && mainWebView_->canGoForward());
  // Share is enabled only while no load is running.
  actionBarButtonItem()->setEnabled(!loading);

  // While loading, the stop item takes the refresh item's slot. A load start swaps it in; a finish
  // or failure swaps it back.
  const Item reloadOrStop = loading ? stopBarButtonItem() : refreshBarButtonItem();
  const Item back = backBarButtonItem();
  const Item forward = forwardBarButtonItem();
  const Item action = actionBarButtonItem();
  // Spacers are created fresh on each rebuild and have no target.
  const Item fixed = platform::UIBarButtonItem::initWithBarButtonSystemItem(
      UIBarButtonSystemItem::FixedSpace, {}, nullptr);
  fixed->setWidth(kFixedSpaceWidth);
  const Item flexible = platform::UIBarButtonItem::initWithBarButtonSystemItem(
      UIBarButtonSystemItem::FlexibleSpace, {}, nullptr);

  // This follows url_ given at creation, not the current page: a browser made without an address
  // never shows the share button or the outer fixed spacers.
  const bool withURL = url_.has_value();
  auto nav = navigationController();
  auto bar = nav ? nav->navigationBar() : nullptr;

  // On a tablet, the buttons go into a small toolbar used as the right bar item: 250 wide with
  // share, 200 without, 44 high.
  if (isTablet()) {
    std::vector<Item> items;
    if (withURL) {
      items = {fixed, reloadOrStop, flexible, back, flexible, forward, flexible, action, fixed};
    } else {
      items = {fixed, reloadOrStop, flexible, back, flexible, forward, fixed};
    }
    auto toolbar = std::make_shared<platform::UIToolbar>(platform::CGRectMake(
        0, 0, withURL ? kTabletToolbarWidthWithURL : kTabletToolbarWidthWithoutURL,
        kToolbarHeight));
    toolbar->setItems(std::move(items));
    // The toolbar copies the navigation bar's style and tint so it matches the bar it sits in.
    if (bar) {
      toolbar->setBarStyle(bar->barStyle());
      toolbar->setTintColor(bar->tintColor());
    }
    navigationItem()->setRightBarButtonItem(
        platform::UIBarButtonItem::initWithCustomView(std::move(toolbar)));
    return;
  }

  std::vector<Item> items;
  if (withURL) {
    items = {fixed, back, flexible, forward, flexible, reloadOrStop, flexible, action, fixed};
  } else {
    // Without a URL, flexible spacers at both ends centre the three buttons on a phone.
    items = {flexible, back, flexible, forward, flexible, reloadOrStop, flexible};
  }
  if (nav) {
    // The bottom toolbar takes the navigation bar's style and tint on every rebuild.
    nav->toolbar()->setBarStyle(bar->barStyle());
    nav->toolbar()->setTintColor(bar->tintColor());
  }
  setToolbarItems(std::move(items));
}

void OVDTarnWebViewController::goBackClicked(const Item&) {
  if (mainWebView_) mainWebView_->goBack();
}

void OVDTarnWebViewController::goForwardClicked(const Item&) {
  if (mainWebView_) mainWebView_->goForward();
}

void OVDTarnWebViewController::reloadClicked(const Item&) {
  if (mainWebView_) mainWebView_->reload();
}

void OVDTarnWebViewController::stopClicked(const Item&) {
  if (mainWebView_) mainWebView_->stopLoading();
  // Rebuilt right away, so the stop item turns back into refresh without waiting for a load
  // callback.
  updateToolbarItems();
}

void OVDTarnWebViewController::actionButtonClicked(const Item&) {
  // The page shown now, not URL: the user shares where they are. Before the first page has
  // arrived (or after it failed) the web view holds no address, and a sheet with nothing in it
  // has nothing to offer, so none comes up.
  auto request = mainWebView_ ? mainWebView_->request() : std::nullopt;
  auto address = request ? platform::NSURL::URLWithString(request->url) : std::nullopt;
  if (!address) return;
  auto sheet = platform::UIActivityViewController::initWithActivityItems(
      {*address}, OVDTarnOpenInBrowserActivity::browserActivities());
  presentViewController(sheet, true, nullptr);
}

void OVDTarnWebViewController::doneButtonClicked(const Item&) {
  dismissViewControllerAnimated(true, nullptr);
}

// ---- Web view delegate -------------------------------------------------------------------------

bool OVDTarnWebViewController::webView(platform::UIWebView&, const platform::NSURLRequest& request,
                                       platform::UIWebViewNavigationType) {
  const std::string& raw = request.url;
  const auto decoded = platform::percentDecodeUTF8(raw);
  platform::NSLog("Before " + decoded.value_or("(null)"));
  // The scheme test is on the address as written: "ORVOID://" or an "orvoid://" further on is an
  // ordinary page.
  if (!startsWith(raw, kCallbackScheme)) return true;
  // A callback that cannot be percent-decoded is blocked and reported to nobody.
  if (!decoded) return false;

  std::string callback = *decoded;
  removeAll(callback, kCallbackScheme);
  // keep holds the browser while the delegate runs, since the delegate may dismiss it.
  auto keep = strongSelf();
  auto target = delegate();
  // Only messages the delegate says it answers are sent. Without a delegate nothing is sent, but
  // the navigation is still blocked.
  auto answers = [&target](Message message) { return target && target->respondsTo(message); };

  // The bare marker asks for dismissView. With "?text" after it, the same marker instead reaches
  // forgetPasswordSuccess below.
  if (callback == "forgetpassword_success") {
    if (answers(Message::dismissView)) target->dismissView();
    return false;
  }
  if (callback == "user_skip") {
    if (answers(Message::skipRegister)) target->skipRegister();
    return false;
  }
  const auto parts = split(callback, '?');
  platform::NSLog("array = " + platform::describe(nlohmann::json(parts)));
  // A marker with no "?" after it carries no text: it is reported with the empty text, as
  // "register_success?" is, so that the registration the page announced is not lost.
  const std::string text = parts.size() > 1 ? parts[1] : std::string();
  // Example: "register_success?a?b" reports "a" and drops "b". Unknown markers such as "other?x"
  // are blocked silently.
  if (parts[0] == "register_success") {
    if (answers(Message::registerSuccessFromWeb)) target->registerSuccessFromWeb(text);
  } else if (parts[0] == "forgetpassword_success") {
    if (answers(Message::forgetPasswordSuccess)) target->forgetPasswordSuccess(text);
  }
  // Every callback address, known or not, returns false, so the web view never tries to load it.
  return false;
}

void OVDTarnWebViewController::webViewDidStartLoad(platform::UIWebView&) {
  // Each start turns the indicator on; any finish or failure turns it off, even while another load
  // is still running.
  setIndicator(true);
  updateToolbarItems();
}

void OVDTarnWebViewController::webViewDidFinishLoad(platform::UIWebView& webView) {
  setIndicator(false);
  platform::NSLog("navigationItem.title " +
                  webView.stringByEvaluatingJavaScriptFromString("document.title"));
  // The title is read from the page by script after every finished load; the log line above
  // evaluates it separately.
  navigationItem()->setTitle(webView.stringByEvaluatingJavaScriptFromString("document.title"));
  updateToolbarItems();
}

void OVDTarnWebViewController::webView(platform::UIWebView&, const platform::WebViewError&) {
  // A failure clears the indicator and rebuilds the buttons like a finish does, but leaves the
  // title as it was.
  setIndicator(false);
  updateToolbarItems();
}
