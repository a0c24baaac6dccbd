#pragma once

#include <memory>
#include <optional>
#include <string>

#include "identity_sdk/browser/OVDTarnWebViewControllerDelegate.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWebView.h"

// The SDK's in-app browser: one web address in a web view, with back, forward, reload or stop, and
// share buttons. Every load request whose address begins with "orvoid://" (as written, case
// counts) is refused and, for the identity service's markers, turned into a message to the
// delegate:
//   "user_skip"                      -> skipRegister
//   "forgetpassword_success"         -> dismissView
//   "register_success?<text>"        -> registerSuccessFromWeb(text)
//   "forgetpassword_success?<text>"  -> forgetPasswordSuccess(text)
// The address is percent-decoded as UTF-8 and every "orvoid://" in it removed before it is read;
// one that does not decode is refused and reported to nobody.
//
// Made only with initWithURL/initWithAddress (owned by a shared_ptr, which the buttons' targets
// and the web view's delegate slot rely on). Usually shown as the root of a navigation controller:
// on a phone the buttons sit in the navigation controller's bottom toolbar, on a tablet in a
// toolbar in the navigation bar's right item.
//
// Threads: main thread only. Lifetime: the web view lives from loadView until the view unloads or
// the browser goes; the five buttons are made on first use and kept until the view unloads. The
// delegate is not retained: a delegate that has gone hears nothing. Going away stops the page
// load, turns the network-activity indicator off and clears the web view's delegate.
class OVDTarnWebViewController : public platform::UIViewController,
                                 public platform::UIWebViewDelegate {
  // Only the factories can make one, so no browser exists outside the shared_ptr it relies on.
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using Item = std::shared_ptr<platform::UIBarButtonItem>;

  static constexpr const char* kCallbackScheme = "orvoid://";
  // The button images, looked up in the main bundle.
  static constexpr const char* kBackImageName = "TarnWebViewController.bundle/iPhone/back";
  static constexpr const char* kForwardImageName = "TarnWebViewController.bundle/iPhone/forward";

  // A URL from the text (none when it is not a URL), then as initWithURL.
  static std::shared_ptr<OVDTarnWebViewController> initWithAddress(const std::string& address);
  static std::shared_ptr<OVDTarnWebViewController> initWithURL(std::optional<platform::NSURL> url);

  // For the factories' make_shared; nobody else can name the key.
  explicit OVDTarnWebViewController(Passkey) {}
  ~OVDTarnWebViewController() override;

  // The five buttons, each made on first use with this browser as target.
  Item backBarButtonItem();
  Item forwardBarButtonItem();
  Item refreshBarButtonItem();
  Item stopBarButtonItem();
  Item actionBarButtonItem();

  // The address given at creation, loaded when the view is built; never changed by navigation.
  const std::optional<platform::NSURL>& URL() const { return url_; }
  void setURL(std::optional<platform::NSURL> url) { url_ = std::move(url); }
  const std::shared_ptr<platform::UIWebView>& mainWebView() const { return mainWebView_; }
  void setMainWebView(std::shared_ptr<platform::UIWebView> webView) {
    mainWebView_ = std::move(webView);
  }
  std::shared_ptr<OVDTarnWebViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<OVDTarnWebViewControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // Logs "loadURL :: <address>" and asks the web view to load it (nothing to load without one).
  void loadURL(const std::optional<platform::NSURL>& url);

  void loadView() override;
  void viewDidLoad() override;
  void viewDidUnload() override;
  // On a phone (or a device that cannot tell its idiom) the navigation controller's bottom toolbar
  // is shown while the browser shows.
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  // Every orientation but upside-down portrait; on a tablet every one.
  bool shouldAutorotateToInterfaceOrientation(
      platform::UIInterfaceOrientation orientation) const override;

  // Brings the buttons' states and their arrangement up to date.
  void updateToolbarItems();

  // Web view delegate.
  bool webView(platform::UIWebView& webView, const platform::NSURLRequest& request,
               platform::UIWebViewNavigationType navigationType) override;
  void webViewDidStartLoad(platform::UIWebView& webView) override;
  void webViewDidFinishLoad(platform::UIWebView& webView) override;
  void webView(platform::UIWebView& webView, const platform::WebViewError& error) override;

  // Button actions.
  void goBackClicked(const Item& sender);
  void goForwardClicked(const Item& sender);
  void reloadClicked(const Item& sender);
  void stopClicked(const Item& sender);
  // Shares the address of the page the web view shows now; with no page shown there is nothing
  // to share and no sheet comes up.
  void actionButtonClicked(const Item& sender);
  // Dismisses the browser, animated. No button is wired to it.
  void doneButtonClicked(const Item& sender);

 private:
  std::shared_ptr<OVDTarnWebViewController> strongSelf();
  // The buttons' action, bound to this browser.
  Item makeSystemItem(platform::UIBarButtonSystemItem kind,
                      void (OVDTarnWebViewController::*action)(const Item&));
  Item makeImageItem(const char* imageName, void (OVDTarnWebViewController::*action)(const Item&));

  Item backBarButtonItem_;
  Item forwardBarButtonItem_;
  Item refreshBarButtonItem_;
  Item stopBarButtonItem_;
  Item actionBarButtonItem_;
  std::shared_ptr<platform::UIWebView> mainWebView_;
  std::optional<platform::NSURL> url_;
  std::weak_ptr<OVDTarnWebViewControllerDelegate> delegate_;
};
