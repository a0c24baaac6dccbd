/*
 * Builds the modal browser: a navigation controller whose root is an in-app browser, with a Done
 * button and a delegate slot that both point back at it. It turns the browser's callbacks into
 * dismissals and reports to its own delegate. The factories create it through make_shared, so
 * shared_from_this works inside the callbacks. Skip, registration and recovery each hold a strong
 * reference while they dismiss and report, so a dismissal that drops the last other owner cannot
 * destroy the controller in the middle of the call.
 */
#include "identity_sdk/browser/OVDTarnModalWebViewController.h"

#include <nlohmann/json.hpp>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "platform/foundation/Console.h"
#include "platform/uikit/UIAlertView.h"

namespace {

// The sign-out hands its failure callback {"status": "false", "description": <text>}; the
// description (the localised "you haven't logged in" when a stored token is missing) is what the
// user reads. A failure without a description text shows the title alone.
std::optional<std::string> failureMessage(const nlohmann::json& result) {
  // A result that is not an object, has no "description", or has a non-string one gives none, and
  // the alert then shows only its title.
  if (!result.is_object()) return std::nullopt;
  auto it = result.find("description");
  if (it == result.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::shared_ptr<OVDTarnModalWebViewController> OVDTarnModalWebViewController::initWithAddress(
    const std::string& address) {
  // An address that does not parse gives no URL. The browser is still built and simply loads
  // nothing.
  return initWithURL(platform::NSURL::URLWithString(address));
}

std::shared_ptr<OVDTarnModalWebViewController> OVDTarnModalWebViewController::initWithURL(
    std::optional<platform::NSURL> url) {
  auto modal = std::make_shared<OVDTarnModalWebViewController>(Passkey());
  modal->webViewController_ = OVDTarnWebViewController::initWithURL(std::move(url));
  modal->webViewController_->setDelegate(std::shared_ptr<OVDTarnWebViewControllerDelegate>(modal));
  // A failed push returns null before the Done button is added, and the half-built modal is
  // released.
  if (!modal->pushViewController(modal->webViewController_, false)) return nullptr;
  modal->webViewController_->navigationItem()->setLeftBarButtonItem(
      platform::UIBarButtonItem::initWithBarButtonSystemItem(
          platform::UIBarButtonSystemItem::Done, modal,
          &OVDTarnModalWebViewController::doneAction));
  return modal;
}

void OVDTarnModalWebViewController::doneAction(const std::shared_ptr<platform::UIBarButtonItem>&) {
  platform::NSLog("doneButtonClicked");
  // A sign-out is started only when a sign-in is stored. Its success handler does nothing.
  if (OrvoIDAuthentication::checkHasLogin()) {
    // Later outcomes of the sign-out are not reported: the browser is gone by then.
    OrvoIDAuthentication::sharedInstance()->logoutSuccess([] {},
                                                          [](const nlohmann::json& result) {
                                                            platform::UIAlertView::initWithTitle(
                                                                "OrvoID", failureMessage(result),
                                                                {}, std::nullopt, {"OK"})
                                                                ->show();
                                                          });
  }
  // The dismissal is asked for whether or not a sign-out was started, and without waiting for it.
  dismissView();
}

void OVDTarnModalWebViewController::viewWillAppear(bool animated) {
  UINavigationController::viewWillAppear(animated);
  setTitle(webViewController_ ? webViewController_->title() : std::nullopt);
  navigationBar()->setTintColor(barsTintColor_);
}

bool OVDTarnModalWebViewController::respondsTo(Message) const {
  return true;
}

void OVDTarnModalWebViewController::dismissAtOnceUnlessGoing() {
  auto presented = presentedViewController();
  // If the controller this one presents is already going away, no second dismissal is asked for.
  // Otherwise it dismisses without animation and with an empty completion.
  if (presented && presented->isBeingDismissed()) return;
  dismissViewControllerAnimated(false, [] {});
}

void OVDTarnModalWebViewController::skipRegister() {
  platform::NSLog("skipRegister");
  // keep holds this controller until the delegate has been told, even if the dismissal releases
  // every other reference.
  auto keep = shared_from_this();
  dismissAtOnceUnlessGoing();
  // Here the dismissal is asked for first and the delegate hears second; registration and recovery
  // below use the opposite order.
  if (auto target = delegate()) target->skipRegister();
}

void OVDTarnModalWebViewController::dismissView() {
  dismissViewControllerAnimated(true, [] {});
}

void OVDTarnModalWebViewController::registerSuccessFromWeb(const std::string& text) {
  platform::NSLog("registerSuccess = " + text);
  auto keep = shared_from_this();
  // The delegate hears the text before the dismissal is asked for.
  if (auto target = delegate()) target->registerSuccess(text);
  dismissAtOnceUnlessGoing();
}

void OVDTarnModalWebViewController::forgetPasswordSuccess(const std::string& text) {
  platform::NSLog("forgetPasswordSuccess = " + text);
  auto keep = shared_from_this();
  if (auto target = delegate()) target->forgetPasswordSuccess(text);
  dismissAtOnceUnlessGoing();
}
