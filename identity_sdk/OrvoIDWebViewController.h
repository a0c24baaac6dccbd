#pragma once

#include <memory>
#include <optional>
#include <string>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWebView.h"

// The SDK's sign-in screen: the identity service's member login (or sign-up) page in a web view,
// shown inside a navigation controller that the presenter supplies.
//
// Made from the scene "OrvoIDWebViewController" of the storyboard "Main-OrvoID" in the resource
// bundle "OrvoIDResource" (the class registers itself with the storyboards under its name). The
// presenter sets appID, secretKey, flowType, urlType, the title and the delegate, makes the
// controller the root of a navigation controller and presents that; all of it before the view
// loads, since viewDidLoad starts the first page load.
//
// It watches every navigation of the page. The callback "orvoid://" with the login-success token
// JSON hands the parent tokens to the SDK's exchange; the markers "register_success" and
// "forgetpassword_success" bring the login page back. Outcomes go to the delegate (not retained),
// on the main thread: loginSuccess and loginPageError as soon as the controller has asked for its
// own dismissal, cancelLoginOrvoIDView only once the dismissal has ended.
//
// Threads: built and configured on any one thread, then main thread only once presented.
// Lifetime: the presenter's chain holds it; pending exchange callbacks and the Cancel completion
// hold it until they have run. Its web view does not retain it, so a page load still running
// when the controller goes reports to nobody.
class OrvoIDWebViewController : public platform::UIViewController,
                                public platform::UIWebViewDelegate {
 public:
  static constexpr const char* kClassName = "OrvoIDWebViewController";
  static constexpr const char* kCallbackScheme = "orvoid://";

  OrvoIDWebViewController();
  ~OrvoIDWebViewController() override;

  // A new sign-in screen from the SDK's resources: the storyboard "Main-OrvoID" of the bundle
  // "OrvoIDResource.bundle" in the main bundle. None when the app was packaged without them;
  // `error` then says what is missing.
  static std::shared_ptr<OrvoIDWebViewController> instantiateFromSDKResources(std::string* error);

  // The address loaded when the view loaded (escaped text); none before, or for an unknown type.
  const std::optional<std::string>& url() const { return url_; }
  void setUrl(std::optional<std::string> url) { url_ = std::move(url); }
  const std::optional<std::string>& appID() const { return appID_; }
  void setAppID(std::optional<std::string> appID) { appID_ = std::move(appID); }
  const std::optional<std::string>& secretKey() const { return secretKey_; }
  void setSecretKey(std::optional<std::string> key) { secretKey_ = std::move(key); }
  // 0 member login, 1 member sign-up.
  unsigned long urlType() const { return urlType_; }
  void setUrlType(unsigned long type) { urlType_ = type; }
  const std::shared_ptr<platform::UIWebView>& webView() const { return webView_; }
  void setWebView(std::shared_ptr<platform::UIWebView> webView) { webView_ = std::move(webView); }
  std::shared_ptr<OrvoLoginWebViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<OrvoLoginWebViewDelegate> delegate) {
    delegate_ = std::move(delegate);
    ownedDelegate_.reset();
  }
  // A delegate that only this screen refers to (an adapter made for it): kept for as long as the
  // screen lives, or until another delegate is set.
  void setOwnedDelegate(std::shared_ptr<OrvoLoginWebViewDelegate> delegate) {
    delegate_ = delegate;
    ownedDelegate_ = std::move(delegate);
  }
  const std::optional<std::string>& flowType() const { return flowType_; }
  void setFlowType(std::optional<std::string> flow) { flowType_ = std::move(flow); }
  const std::shared_ptr<platform::UIButton>& closeBtn() const { return closeBtn_; }
  void setCloseBtn(std::shared_ptr<platform::UIButton> button) { closeBtn_ = std::move(button); }
  // Page loads started and not yet finished or failed (may fall below zero).
  int webViewLoads() const { return webViewLoads_; }

  void viewDidLoad() override;
  void didReceiveMemoryWarning() override;
  platform::UIStatusBarStyle preferredStatusBarStyle() const override;
  bool setOutlet(const std::string& name, const std::shared_ptr<platform::UIView>& view) override;

  // The member login (0) or sign-up (1) page address, escaped once as a whole; none for any other
  // type. Writes "OPEN WEB : <address>" to the console.
  std::optional<std::string> getUrlWithType(unsigned long type);

  // Web view delegate: callback interception, load counting and the overlay.
  bool webView(platform::UIWebView& webView, const platform::NSURLRequest& request,
               platform::UIWebViewNavigationType navigationType) override;
  void webViewDidStartLoad(platform::UIWebView& webView) override;
  void webViewDidFinishLoad(platform::UIWebView& webView) override;
  void webView(platform::UIWebView& webView, const platform::WebViewError& error) override;

  // Hands the parent tokens of the callback to the SDK's exchange and reports its outcome.
  void getClientCredentialsPofile(const std::optional<std::string>& accessToken,
                                  const std::optional<std::string>& refreshToken);

  // Code hand-over: exchanges an authorisation code for the app's tokens (the overlay up
  // meanwhile), then fetches the profile with getUserProfile. A failed exchange dismisses the
  // overlay and the controller and reports loginPageError with the fixed internet text.
  void exchangeCode(const std::optional<std::string>& code);
  // Fetches the profile with the stored tokens; dismisses the overlay and the controller, then
  // reports loginSuccess with the profile or loginPageError with the fixed internet text.
  // Pending callbacks of both hold the controller until they have run.
  void getUserProfile();

  // The Cancel button's action.
  void close(const std::shared_ptr<platform::UIBarButtonItem>& sender);

 private:
  std::shared_ptr<OrvoIDWebViewController> strongSelf();
  void loadPage(const std::optional<std::string>& address);

  std::optional<std::string> url_;
  std::optional<std::string> appID_;
  std::optional<std::string> secretKey_;
  unsigned long urlType_ = 0;
  std::shared_ptr<platform::UIWebView> webView_;
  std::weak_ptr<OrvoLoginWebViewDelegate> delegate_;
  std::shared_ptr<OrvoLoginWebViewDelegate> ownedDelegate_;
  std::optional<std::string> flowType_;
  std::shared_ptr<platform::UIButton> closeBtn_;
  int webViewLoads_ = 0;
};
