#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/RunLoop.h"
#include "platform/net/HTTPTransport.h"
#include "platform/uikit/UIView.h"

namespace platform {

class UIWebView;

// A page request: method, absolute (escaped) address, headers and body.
using NSURLRequest = HTTPRequest;
NSURLRequest requestWithURL(std::string url);

enum class UIWebViewNavigationType {
  LinkClicked,
  FormSubmitted,
  BackForward,
  Reload,
  FormResubmitted,
  Other,
};

// Error domains and the web engine's own code.
inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* WebKitErrorDomain = "WebKitErrorDomain";
// An allowed navigation to an address the engine cannot show (a scheme other than http(s)).
inline constexpr long kWebKitErrorCannotShowURL = 101;

struct WebViewError {
  std::string domain;
  long code = 0;
  // "NSLocalizedDescription" and "NSErrorFailingURLStringKey" (texts), as the transport's errors.
  nlohmann::json userInfo = nlohmann::json::object();
};

// What a web view reports. All calls come on the main thread. The web view does not retain its
// delegate; a delegate that has gone is simply not called.
class UIWebViewDelegate {
 public:
  virtual ~UIWebViewDelegate() = default;
  // Asked before every navigation: a first load, a redirect, a page-initiated navigation (link,
  // form, refresh), going back or forward. Returning false ends that navigation quietly.
  virtual bool webView(UIWebView& webView, const NSURLRequest& request,
                       UIWebViewNavigationType navigationType);
  virtual void webViewDidStartLoad(UIWebView& webView);
  virtual void webViewDidFinishLoad(UIWebView& webView);
  virtual void webView(UIWebView& webView, const WebViewError& error);
};

// A headless web view: it loads pages over HTTP(S) with the shared cookie storage, reads just
// enough of their HTML to know the title, the links, the forms and a refresh, and navigates as a
// user would when told to (clickLink, submitForm). Nothing is drawn and no script runs.
//
// Threads: main thread only. Every delegate call happens on the main thread, either inside the
// call that caused it (loadRequest, goBack, clickLink, submitForm, stopLoading) or from the main
// run loop (a page arriving, a refresh firing). The web view may be released from inside a
// delegate call; it stays alive until that call has returned.
//
// Loads, so that a counter of started loads never drifts:
// - Every navigation first asks the delegate. A refused navigation ends there, with no report,
//   and leaves any load in progress alone.
// - An allowed navigation reports webViewDidStartLoad, then exactly one of webViewDidFinishLoad or
//   the failure call.
// - An allowed navigation to an address that is not http or https reports its start and then
//   fails with kWebKitErrorCannotShowURL (101); the load in progress, if any, goes on. An address
//   without a scheme fails the same way with kHTTPErrorBadURL (-1000).
// - The scheme an http(s) navigation runs on is the one libcurl reads in its address, and every
//   rule here judges that reading. An http(s) address that libcurl cannot read as
//   `scheme://host…` is refused, in any letter case and however it came (the host's own load, a
//   link, a form, a refresh, a redirect): like an address without a scheme, it fails with
//   kHTTPErrorBadURL (-1000) after the delegate allowed it and nothing is sent. So
//   "https:8443/x" is not read relative to the page as a browser reads it, nor as plain http to
//   a host named "https", as libcurl would guess.
// - An http(s) navigation supersedes the load in progress, which fails first with
//   kHTTPErrorCancelled (-999); stopLoading() fails it the same way.
// - A reply is a document whatever its status. A redirect (3xx with Location) finishes as a
//   document of its own, never kept in the history, and then navigates to its target like any
//   navigation (through the delegate; 303, and 301/302 after a POST, turn into a GET).
// - A page that came over https is never left for plain http, however it moves: what the
//   navigation would carry (a form's fields, the cookies, tokens in the address) would go out in
//   clear. Nothing is sent to the http address, and the navigation ends with
//   kHTTPErrorSecureConnectionFailed (-1200, NSURLErrorDomain):
//   - a redirect from an https address to an http one: the redirecting load fails in place of
//     finishing, and the delegate is not asked about the target;
//   - a link clicked, a form submitted or a refresh on an https page: asked for like any
//     navigation; when allowed, it reports its start and then fails at once. As for an address
//     that is not http(s), it never got under way: the load in progress and a refresh that is due
//     go on.
//   The scheme is libcurl's reading of the target, after the page's reference has been resolved
//   against the page (a relative or scheme-relative one stays https). Other https hosts are
//   followed, and other schemes (an app's callback address) go to the delegate as ever. The
//   host's own navigations (loadRequest, goBack, goForward, reload) may go to http, and so may
//   a page that came over http.
// - A transfer that fails reports failure with the transport's code (HTTPErrorCode).
// - A page with <meta http-equiv="refresh" content="N;url=..."> navigates there N seconds after
//   it finished, unless another navigation happened first.
// - When the web view goes, its transfer is cancelled and nothing more is reported.
// Addresses in pages resolve against the page's address; characters that may not stand in a URL
// are escaped. Requests carry the shared cookie storage's "Cookie" header and replies' Set-Cookie
// headers go into it.
//
// History: each finished document (not a redirect) becomes the current entry; a new navigation
// drops the entries ahead of the current one.
class UIWebView : public UIView {
 public:
  using UIView::UIView;
  ~UIWebView() override;

  std::shared_ptr<UIWebViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<UIWebViewDelegate> delegate) { delegate_ = std::move(delegate); }

  // Navigates to the request (navigation type Other). A request without an address does nothing.
  void loadRequest(const NSURLRequest& request);
  void stopLoading();
  // Loads the shown document again (navigation type Reload, in its place in the history); with no
  // document shown, starts the load in progress again; with neither, does nothing.
  void reload();
  bool isLoading() const { return current_ != nullptr; }

  bool canGoBack() const { return historyIndex_ > 0; }
  bool canGoForward() const { return !history_.empty() && historyIndex_ + 1 < history_.size(); }
  void goBack();
  void goForward();

  // The request of the shown document (none before the first document finished).
  std::optional<NSURLRequest> request() const;
  // The shown document's <title> text, "" when it has none.
  std::string pageTitle() const;
  // The shown document's raw text.
  std::string pageSource() const;
  // `stringByEvaluatingJavaScriptFromString:`. This headless engine runs no script: the one
  // expression it evaluates is "document.title" (blanks around it allowed), which answers the
  // shown document's title; anything else answers the empty text, as a script that fails does.
  std::string stringByEvaluatingJavaScriptFromString(const std::string& script) const;

  // Whether pages are scaled to fit the view. Kept; nothing is drawn.
  bool scalesPageToFit() const { return scalesPageToFit_; }
  void setScalesPageToFit(bool scales) { scalesPageToFit_ = scales; }

  // A user's click on the first link (<a href>) whose id is `idOrText`, or else whose text is
  // `idOrText` (blank-trimmed, inner tags ignored). Returns false when there is no such link.
  bool clickLink(const std::string& idOrText);
  // A user submitting the form with that id (the first form when `formId` is empty) after typing
  // `values` into its fields. The form's own <input name value> fields are sent, with `values`
  // in place of theirs; a checkbox or radio input only when checked; disabled inputs never.
  // Returns false, navigating nowhere, when there is no such form or a value names no field.
  bool submitForm(const std::string& formId, const std::map<std::string, std::string>& values);

 private:
  struct Load;
  struct Page;
  // Where a finished document goes in the history.
  struct HistoryAction {
    enum Kind { Push, Replace, GoTo } kind = Push;
    std::size_t index = 0;
  };
  // `fromPage` is the address of the page that started the navigation (a link, a form, a refresh,
  // a redirect's answer); empty for the host's own (loadRequest, back, forward, reload).
  void navigate(NSURLRequest request, UIWebViewNavigationType type, HistoryAction action,
                const std::string& fromPage);
  void transferDone(std::uint64_t loadId, const HTTPResponse* response, const HTTPError* error);
  void commit(const std::shared_ptr<Page>& page, HistoryAction action);
  void scheduleRefresh();
  void cancelRefresh();
  void reportStart();
  void reportFinish();
  void reportInsecureNavigation(const std::string& url);
  void reportFailure(long code, const std::string& domain, const std::string& description,
                     const std::string& url, nlohmann::json userInfo = nlohmann::json::object());

  std::weak_ptr<UIWebViewDelegate> delegate_;
  std::shared_ptr<Load> current_;
  std::shared_ptr<Page> page_;
  std::vector<std::shared_ptr<Page>> history_;
  std::size_t historyIndex_ = 0;
  std::uint64_t nextLoadId_ = 1;
  // Rises with every http(s) navigation and stop: a redirect or refresh that was due before it
  // no longer applies.
  std::uint64_t navigationGeneration_ = 0;
  std::optional<RunLoop::TimerId> refreshTimer_;
  bool scalesPageToFit_ = false;
};

}  // namespace platform
