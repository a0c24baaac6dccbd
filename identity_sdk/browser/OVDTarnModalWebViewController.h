#pragma once

#include <memory>
#include <optional>
#include <string>

#include "identity_sdk/browser/OVDTarnModelDelegate.h"
#include "identity_sdk/browser/OVDTarnWebViewController.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UINavigationController.h"

// The in-app browser in a navigation controller, to be presented modally. It adds a Done button
// and relays the browser's callbacks to its own delegate, dismissing itself:
//
//   Done                       signs the user out of the SDK when a sign-in is stored (not
//                              waiting for it), then dismisses, animated. A sign-out that fails
//                              at once (a stored token missing) shows the alert "OrvoID" first.
//   skipRegister               dismisses without animation, then tells the delegate skipRegister.
//   dismissView                dismisses, animated; the delegate hears nothing.
//   registerSuccessFromWeb     tells the delegate registerSuccess, then dismisses without
//                              animation.
//   forgetPasswordSuccess      tells the delegate forgetPasswordSuccess, then the same.
//
// "Dismisses" means: asks for the dismissal, which ends later on the main loop; so the delegate
// hears of a skip after the dismissal was asked for, and of a registration or a recovery before.
// A dismissal is not asked for again while the controller this one presents is being dismissed.
//
// Threads: main thread. Lifetime: holds the browser strongly; the browser and the Done button
// hold it weakly. The delegate is not retained.
class OVDTarnModalWebViewController : public platform::UINavigationController,
                                      public OVDTarnWebViewControllerDelegate {
  // Only the factories can make one, so no modal browser exists outside the shared_ptr that its
  // browser and its Done button rely on.
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  // For the factories' make_shared; nobody else can name the key.
  explicit OVDTarnModalWebViewController(Passkey) {}

  static std::shared_ptr<OVDTarnModalWebViewController> initWithAddress(const std::string& address);
  // Null when the browser cannot become the navigation controller's root.
  static std::shared_ptr<OVDTarnModalWebViewController> initWithURL(
      std::optional<platform::NSURL> url);

  // The Done button's action.
  void doneAction(const std::shared_ptr<platform::UIBarButtonItem>& sender);
  // The base step, then the browser's title becomes this controller's title and the navigation
  // bar's tint colour becomes barsTintColor.
  void viewWillAppear(bool animated) override;

  // Answers to the browser; it answers all four.
  bool respondsTo(Message message) const override;
  void skipRegister() override;
  void dismissView() override;
  void registerSuccessFromWeb(const std::string& text) override;
  void forgetPasswordSuccess(const std::string& text) override;

  std::shared_ptr<OVDTarnWebViewController> webViewController() const { return webViewController_; }
  void setWebViewController(std::shared_ptr<OVDTarnWebViewController> browser) {
    webViewController_ = std::move(browser);
  }
  // The navigation controller of this platform has no delegate slot of its own, so the slot lives
  // here, typed as the receiver of the browser's results.
  std::shared_ptr<OVDTarnModelDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<OVDTarnModelDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  // Put on the navigation bar at every appearance; none until set.
  std::shared_ptr<platform::UIColor> barsTintColor() const { return barsTintColor_; }
  void setBarsTintColor(std::shared_ptr<platform::UIColor> color) {
    barsTintColor_ = std::move(color);
  }

 private:
  // Dismisses without animation unless the controller this one presents is being dismissed.
  void dismissAtOnceUnlessGoing();

  std::shared_ptr<OVDTarnWebViewController> webViewController_;
  std::weak_ptr<OVDTarnModelDelegate> delegate_;
  std::shared_ptr<platform::UIColor> barsTintColor_;
};
