/*
 * Implements a web view that fetches pages over the shared HTTP transport, parses them into HTML
 * documents and keeps a back/forward history. Loads, links, forms, history moves, reloads,
 * redirects and meta refreshes all go through navigate. navigate asks the delegate, checks the
 * scheme, cancels the load in progress and starts a transfer, whose callback reaches transferDone
 * by load id. transferDone either follows a redirect with another navigate or commits a page to
 * history and schedules its refresh. Every navigation and stop bumps navigationGeneration_, so
 * follow-ups queued by an older one see they are stale.
 */
#include "platform/uikit/UIWebView.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <set>

#include "platform/foundation/PercentEncoding.h"
#include "platform/net/AddressRules.h"
#include "platform/net/NSHTTPCookieStorage.h"
#include "platform/uikit/HTMLDocument.h"
#include "platform/uikit/WebAddress.h"

namespace platform {

NSURLRequest requestWithURL(std::string url) {
  NSURLRequest request;
  request.url = std::move(url);
  return request;
}

// The default delegate allows every navigation and ignores the load reports.
bool UIWebViewDelegate::webView(UIWebView&, const NSURLRequest&, UIWebViewNavigationType) {
  return true;
}
void UIWebViewDelegate::webViewDidStartLoad(UIWebView&) {}
void UIWebViewDelegate::webViewDidFinishLoad(UIWebView&) {}
void UIWebViewDelegate::webView(UIWebView&, const WebViewError&) {}

// A navigation in progress. id matches transport callbacks to it; transferId stays zero until the
// transport returns one and is used to cancel it.
struct UIWebView::Load {
  std::uint64_t id = 0;
  NSURLRequest request;
  HistoryAction historyAction;
  std::uint64_t transferId = 0;
};

// A committed page; its request.url is the final address after redirects.
struct UIWebView::Page {
  NSURLRequest request;
  std::string source;
  web::HTMLDocument document;
};

namespace {

// Header names compare case-insensitively, so "cookie" matches "Cookie".
bool hasHeader(const NSURLRequest& request, const std::string& name) {
  return std::any_of(request.headers.begin(), request.headers.end(), [&](const auto& h) {
    return std::equal(h.first.begin(), h.first.end(), name.begin(), name.end(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
  });
}

void removeHeader(NSURLRequest& request, const std::string& name) {
  // Removes every header of that name, in any case.
  std::erase_if(request.headers, [&](const auto& h) {
    return std::equal(h.first.begin(), h.first.end(), name.begin(), name.end(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
  });
}

// An address taken from a page (link, form, refresh, Location), made absolute and escaped.
std::string pageAddress(const std::string& base, const std::string& reference) {
  return percentEncodeURLKeepingEscapes(web::resolveAddress(base, reference));
}

// The scheme a transfer to `address` runs on: the one libcurl reads in it (in lower case), none
// when libcurl cannot read it as `scheme://host…`. Every judgement of where a navigation goes uses
// the transfer's own reading (the cookie jar's too), so what is judged is what runs.
std::optional<std::string> transferScheme(const std::string& address) {
  auto target = readRequestTarget(address);
  if (!target) return std::nullopt;
  return target->origin.scheme;
}

// Whether a transfer on `toScheme` would leave the page at `from`, which came over https, for
// plain http. A host's own navigation comes from no page (an empty `from`).
bool leavesHttpsForHttp(const std::string& from, const std::optional<std::string>& toScheme) {
  // The cheap tests run first: the page address is parsed only when the target is http and there
  // is a page.
  return toScheme == "http" && !from.empty() && transferScheme(from) == "https";
}

}  // namespace

UIWebView::~UIWebView() {
  // No failure is reported here. A transport callback arriving later finds the weak pointer
  // expired.
  cancelRefresh();
  if (current_ && current_->transferId != 0) HTTPTransport::shared().cancel(current_->transferId);
}

void UIWebView::reportStart() {
  // The delegate may drop the last outside reference to this view; the local one keeps it alive
  // until the call returns.
  auto keep = weak_from_this().lock();
  if (auto d = delegate_.lock()) d->webViewDidStartLoad(*this);
}

void UIWebView::reportFinish() {
  auto keep = weak_from_this().lock();
  if (auto d = delegate_.lock()) d->webViewDidFinishLoad(*this);
}

void UIWebView::reportFailure(long code, const std::string& domain, const std::string& description,
                              const std::string& url, nlohmann::json userInfo) {
  WebViewError error;
  error.domain = domain;
  error.code = code;
  // A non-object userInfo, such as null from an empty HTTPError, becomes an empty object. Keys
  // already present win over these defaults.
  if (!userInfo.is_object()) userInfo = nlohmann::json::object();
  if (!userInfo.contains("NSLocalizedDescription"))
    userInfo["NSLocalizedDescription"] = description;
  if (!userInfo.contains("NSErrorFailingURLStringKey")) {
    userInfo["NSErrorFailingURLStringKey"] = url;
  }
  error.userInfo = std::move(userInfo);
  auto keep = weak_from_this().lock();
  if (auto d = delegate_.lock()) d->webView(*this, error);
}

void UIWebView::reportInsecureNavigation(const std::string& url) {
  reportFailure(kHTTPErrorSecureConnectionFailed, NSURLErrorDomain,
                "An SSL error has occurred and a secure connection to the server cannot be made.",
                url);
}

void UIWebView::loadRequest(const NSURLRequest& request) {
  navigate(request, UIWebViewNavigationType::Other, {}, "");
}

void UIWebView::navigate(NSURLRequest request, UIWebViewNavigationType type, HistoryAction action,
                         const std::string& fromPage) {
  assert(RunLoop::main().isCurrent());
  // An empty address is ignored without asking the delegate or reporting anything.
  if (request.url.empty()) return;
  auto keep = weak_from_this().lock();
  if (auto d = delegate_.lock()) {
    // A delegate refusal ends the navigation silently and leaves the current load running.
    if (!d->webView(*this, request, type)) return;
  }

  auto scheme = web::schemeOf(request.url);
  // No scheme is a bad URL; a scheme other than http or https is one the view cannot show.
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    // Nothing to fetch: the load ends at once and whatever is loading goes on.
    reportStart();
    if (!scheme) {
      reportFailure(kHTTPErrorBadURL, NSURLErrorDomain, "bad URL", request.url);
    } else {
      reportFailure(kWebKitErrorCannotShowURL, WebKitErrorDomain, "The URL can't be shown",
                    request.url);
    }
    return;
  }
  // The scheme as libcurl will run it. An address it cannot read as `scheme://host…` is refused:
  // for "https:8443/x" it would guess plain http to a host named "https".
  auto runsOn = transferScheme(request.url);
  if (runsOn != scheme) {
    reportStart();
    reportFailure(kHTTPErrorBadURL, NSURLErrorDomain, "bad URL", request.url);
    return;
  }
  if (leavesHttpsForHttp(fromPage, runsOn)) {
    // What the navigation carries (a form's fields, the cookies, tokens in the address) would go
    // out in clear: it ends as a refused redirect does, before anything is sent. Like an address
    // the engine cannot show, it never got under way, so whatever is loading goes on.
    reportStart();
    reportInsecureNavigation(request.url);
    return;
  }

  // Marks any pending redirect follow-up or refresh from earlier navigations as stale.
  ++navigationGeneration_;
  cancelRefresh();
  // A loop, as the delegate may start another load from inside the failure report: that one is
  // superseded as well, so no started load is left without its end.
  while (auto old = std::move(current_)) {
    current_.reset();
    if (old->transferId != 0) HTTPTransport::shared().cancel(old->transferId);
    reportFailure(kHTTPErrorCancelled, NSURLErrorDomain, "cancelled", old->request.url);
  }

  auto load = std::make_shared<Load>();
  // Ids only grow, so a superseded load's callback never matches current_->id.
  load->id = nextLoadId_++;
  load->request = std::move(request);
  load->historyAction = action;
  current_ = load;
  reportStart();
  if (current_ != load) return;  // stopped or superseded from inside the start report

  HTTPRequest transfer = load->request;
  // The transport does not follow redirects. transferDone handles each hop, so each one passes the
  // delegate, the scheme checks and the cookie jar.
  transfer.followRedirects = false;
  // A Cookie header the caller gave is kept as is; otherwise the jar's cookies for the address are
  // added, if any.
  if (!hasHeader(transfer, "Cookie")) {
    std::string cookies =
        NSHTTPCookieStorage::sharedHTTPCookieStorage().cookieHeaderForURL(transfer.url);
    if (!cookies.empty()) transfer.headers.emplace_back("Cookie", cookies);
  }
  // The callback holds only a weak pointer, so a destroyed view drops the response.
  std::weak_ptr<UIView> weakSelf = weak_from_this();
  std::uint64_t loadId = load->id;
  std::uint64_t transferId = HTTPTransport::shared().start(
      std::move(transfer),
      [weakSelf, loadId](const HTTPResponse* response, const HTTPError* error) {
        auto self = std::static_pointer_cast<UIWebView>(weakSelf.lock());
        if (self) self->transferDone(loadId, response, error);
      });
  // The id is kept only if this load is still current once start returns.
  if (current_ == load) load->transferId = transferId;
}

void UIWebView::transferDone(std::uint64_t loadId, const HTTPResponse* response,
                             const HTTPError* error) {
  if (!current_ || current_->id != loadId) return;  // superseded or stopped: already reported
  // With current_ already empty, a navigate started from the reports below begins fresh and does
  // not cancel this load.
  auto load = std::move(current_);
  current_.reset();
  auto keep = weak_from_this().lock();

  if (error || !response) {
    HTTPError unknown;
    // A missing response without an error is reported with a default HTTPError's code and
    // userInfo.
    const HTTPError& e = error ? *error : unknown;
    reportFailure(e.code, NSURLErrorDomain, "the page could not be loaded", load->request.url,
                  e.userInfo);
    return;
  }

  // The response URL, when given, is where cookies are stored and what a relative Location
  // resolves against.
  const std::string& address = response->url.empty() ? load->request.url : response->url;
  NSHTTPCookieStorage::sharedHTTPCookieStorage().setCookiesFromHeaders(
      response->headerValues("Set-Cookie"), address);

  static const std::set<long> kRedirects = {301, 302, 303, 307, 308};
  auto location = response->header("Location");
  // Only these codes with a non-empty Location are followed; any other response, including a 3xx
  // without Location, is committed as a page.
  if (kRedirects.count(response->statusCode) && location && !location->empty()) {
    NSURLRequest next = load->request;
    next.url = pageAddress(address, *location);
    if (leavesHttpsForHttp(address, transferScheme(next.url))) {
      // The redirecting load fails in place of its finish, and nothing is sent to the target.
      reportInsecureNavigation(load->request.url);
      return;
    }
    // 303 always becomes GET, and so does a 301 or 302 of a POST; 307 and 308 keep the method and
    // the body.
    bool toGet =
        response->statusCode == 303 ||
        ((response->statusCode == 301 || response->statusCode == 302) && next.method == "POST");
    if (toGet) {
      next.method = "GET";
      next.body.clear();
      removeHeader(next, "Content-Type");
      removeHeader(next, "Content-Length");
    }
    // Dropped so navigate computes cookies for the new address, including in place of a Cookie
    // header the caller gave.
    removeHeader(next, "Cookie");
    // If the delegate starts or stops a load from webViewDidFinishLoad, the generation changes and
    // the redirect is not followed.
    std::uint64_t generation = navigationGeneration_;
    reportFinish();
    if (generation == navigationGeneration_) {
      // The redirecting address becomes fromPage, so the https-to-http check applies to the next
      // hop. The history action carries over, so the final page lands where the first request was
      // aimed.
      navigate(std::move(next), UIWebViewNavigationType::Other, load->historyAction, address);
    }
    return;
  }

  auto page = std::make_shared<Page>();
  page->request = load->request;
  page->request.url = address;
  page->source = response->body;
  page->document = web::parseHTML(page->source);
  // Committed before the finish report, so the delegate sees the new page through request() and
  // pageTitle().
  commit(page, load->historyAction);
  std::uint64_t generation = navigationGeneration_;
  reportFinish();
  // The refresh is skipped if the delegate started or stopped a navigation during the report.
  if (generation == navigationGeneration_) scheduleRefresh();
}

void UIWebView::commit(const std::shared_ptr<Page>& page, HistoryAction action) {
  // GoTo with an index inside history overwrites that entry and moves to it, keeping the entries
  // after it. For example, going back from 2 to 1 leaves entry 2 for forward; an index out of
  // range falls through to a push.
  if (action.kind == HistoryAction::GoTo && action.index < history_.size()) {
    history_[action.index] = page;
    historyIndex_ = action.index;
  } else if (action.kind == HistoryAction::Replace && !history_.empty()) {
    history_.resize(historyIndex_ + 1);
    history_[historyIndex_] = page;
  } else {
    // Forward entries are dropped first. For example, 3 entries at index 0 become 1, then 2, with
    // the index at 1.
    if (!history_.empty()) history_.resize(historyIndex_ + 1);
    history_.push_back(page);
    historyIndex_ = history_.size() - 1;
  }
  page_ = page;
}

void UIWebView::scheduleRefresh() {
  // Only a committed page whose document asks for a refresh schedules one.
  if (!page_ || !page_->document.refresh) return;
  const auto& refresh = *page_->document.refresh;
  std::string from = page_->request.url;
  // A refresh without an address reloads the page's own address.
  NSURLRequest next = requestWithURL(refresh.url ? pageAddress(from, *refresh.url) : from);
  std::uint64_t generation = navigationGeneration_;
  std::weak_ptr<UIView> weakSelf = weak_from_this();
  // A negative delay is treated as zero.
  refreshTimer_ = RunLoop::main().postAfter(
      std::max(0.0, refresh.delaySeconds),
      [weakSelf, generation, next = std::move(next), from = std::move(from)]() mutable {
        auto self = std::static_pointer_cast<UIWebView>(weakSelf.lock());
        if (!self) return;
        // Cleared first, so the cancelRefresh inside navigate does not cancel a timer that has
        // already fired.
        self->refreshTimer_.reset();
        // Any navigation or stop since scheduling cancels this refresh.
        if (self->navigationGeneration_ != generation) return;
        // A refresh stands in for the page that asked for it.
        self->navigate(std::move(next), UIWebViewNavigationType::Other, {HistoryAction::Replace, 0},
                       from);
      });
}

void UIWebView::cancelRefresh() {
  if (refreshTimer_) RunLoop::main().cancel(*refreshTimer_);
  refreshTimer_.reset();
}

void UIWebView::stopLoading() {
  // Also stops a redirect follow-up or refresh queued by the stopped navigation.
  ++navigationGeneration_;
  cancelRefresh();
  auto old = std::move(current_);
  current_.reset();
  if (!old) return;
  if (old->transferId != 0) HTTPTransport::shared().cancel(old->transferId);
  // Cancellation is reported only for a load in progress; with none, stopping is silent.
  reportFailure(kHTTPErrorCancelled, NSURLErrorDomain, "cancelled", old->request.url);
}

void UIWebView::goBack() {
  if (!canGoBack()) return;
  // History moves reload the entry's stored request with GoTo, so a success overwrites that entry.
  // The empty fromPage skips the https-to-http check, as for a host navigation.
  std::size_t target = historyIndex_ - 1;
  navigate(history_[target]->request, UIWebViewNavigationType::BackForward,
           {HistoryAction::GoTo, target}, "");
}

void UIWebView::goForward() {
  if (!canGoForward()) return;
  std::size_t target = historyIndex_ + 1;
  navigate(history_[target]->request, UIWebViewNavigationType::BackForward,
           {HistoryAction::GoTo, target}, "");
}

void UIWebView::reload() {
  // Prefers the committed page, aimed at its own entry. With no page yet, it restarts the load in
  // progress with that load's history action.
  if (page_) {
    navigate(page_->request, UIWebViewNavigationType::Reload, {HistoryAction::GoTo, historyIndex_},
             "");
  } else if (current_) {
    auto again = current_;
    navigate(again->request, UIWebViewNavigationType::Reload, again->historyAction, "");
  }
}

std::string UIWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) const {
  // Only the exact script "document.title", ignoring surrounding whitespace, is answered; for
  // example "  document.title\n" gives the title, and anything else gives "".
  const auto first = script.find_first_not_of(" \t\r\n");
  const auto last = script.find_last_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  if (script.compare(first, last - first + 1, "document.title") != 0) return "";
  return pageTitle();
}

std::optional<NSURLRequest> UIWebView::request() const {
  if (!page_) return std::nullopt;
  return page_->request;
}

std::string UIWebView::pageTitle() const {
  return page_ ? page_->document.title : std::string();
}

std::string UIWebView::pageSource() const {
  return page_ ? page_->source : std::string();
}

bool UIWebView::clickLink(const std::string& idOrText) {
  if (!page_) return false;
  const auto& links = page_->document.links;
  // A non-empty id match wins over a text match; within each search, the first link in document
  // order wins.
  auto it = std::find_if(links.begin(), links.end(),
                         [&](const web::HTMLLink& l) { return !l.id.empty() && l.id == idOrText; });
  if (it == links.end()) {
    it = std::find_if(links.begin(), links.end(),
                      [&](const web::HTMLLink& l) { return l.text == idOrText; });
  }
  if (it == links.end()) return false;
  auto page = page_;  // the navigation may replace the page
  // The link's page is fromPage, so a link from an https page to http is refused.
  navigate(requestWithURL(pageAddress(page->request.url, it->href)),
           UIWebViewNavigationType::LinkClicked, {}, page->request.url);
  return true;
}

bool UIWebView::submitForm(const std::string& formId,
                           const std::map<std::string, std::string>& values) {
  if (!page_) return false;
  auto page = page_;  // the navigation may replace the page
  const auto& forms = page->document.forms;
  auto form = std::find_if(forms.begin(), forms.end(), [&](const web::HTMLForm& f) {
    // An empty formId picks the first form.
    return formId.empty() || f.id == formId;
  });
  if (form == forms.end()) return false;

  std::set<std::string> known;
  for (const auto& input : form->inputs) {
    // Disabled inputs are not known, so a value given for one makes the submit fail.
    if (!input.disabled) known.insert(input.name);
  }
  for (const auto& [name, value] : values) {
    // Any unknown name fails the whole submit before anything is sent.
    if (!known.count(name)) return false;
  }

  static const std::set<std::string> kButtons = {"submit", "image", "button", "reset"};
  std::string encoded;
  for (const auto& input : form->inputs) {
    if (input.disabled) continue;
    auto given = values.find(input.name);
    // A given value always includes the input. Otherwise buttons and file inputs are left out, and
    // checkboxes and radios are included only when checked. For example, an unchecked checkbox
    // given "on" is still sent.
    bool include = given != values.end() ||
                   (!kButtons.count(input.type) && input.type != "file" &&
                    ((input.type != "checkbox" && input.type != "radio") || input.checked));
    if (!include) continue;
    if (!encoded.empty()) encoded += '&';
    // Pairs follow the form's input order, not the order of `values`.
    encoded += percentEncodeFormField(input.name) + "=" +
               percentEncodeFormField(given != values.end() ? given->second : input.value);
  }

  // A form without an action resolves an empty reference against the page address.
  std::string action = pageAddress(page->request.url, form->action.value_or(""));
  NSURLRequest request;
  // Only the lowercase "post" sends a body. Any other method becomes a GET, with the fields put
  // into the action address through web::replaceQuery.
  if (form->method == "post") {
    request = requestWithURL(action);
    request.method = "POST";
    request.body = encoded;
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  } else {
    request = requestWithURL(web::replaceQuery(action, encoded));
  }
  navigate(std::move(request), UIWebViewNavigationType::FormSubmitted, {}, page->request.url);
  return true;
}

}  // namespace platform
