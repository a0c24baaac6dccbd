// The web view's reading of pages: the HTML parser alone on the whole input, then a headless web
// view that loads pages whose replies the input scripts (cut at NUL bytes; see ScriptedResponder),
// follows a link and submits a form of what it shows. Also checks the web view's promise that
// every load it reports as started ends in exactly one finish or failure.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/net/NSHTTPCookieStorage.h"
#include "platform/uikit/HTMLDocument.h"
#include "platform/uikit/UIWebView.h"

namespace {

struct LoadCounter : platform::UIWebViewDelegate {
  int started = 0;
  int ended = 0;
  void webViewDidStartLoad(platform::UIWebView&) override { ++started; }
  void webViewDidFinishLoad(platform::UIWebView&) override { ++ended; }
  void webView(platform::UIWebView&, const platform::WebViewError&) override { ++ended; }
  using platform::UIWebViewDelegate::webView;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::setUpProcess();
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  const auto document = platform::web::parseHTML(whole);
  (void)platform::web::parseRefreshContent(whole);

  auto counter = std::make_shared<LoadCounter>();
  {
    auto responder =
        std::make_shared<fuzzsupport::ScriptedResponder>(fuzzsupport::split(data, size, '\0'));
    fuzzsupport::RespondingScope scope(responder);
    auto webView = std::make_shared<platform::UIWebView>();
    webView->setDelegate(counter);
    webView->loadRequest(platform::requestWithURL("https://member.orvoid.example/web/login?x=1"));
    scope.pump();
    if (!document.links.empty()) webView->clickLink(document.links.front().text);
    scope.pump();
    webView->submitForm("", {});
    scope.pump();
    webView->goBack();
    scope.pump();
    (void)webView->pageTitle();
    webView->stopLoading();
  }
  if (counter->started != counter->ended) {
    fuzzsupport::fail("loads started " + std::to_string(counter->started) + ", ended " +
                      std::to_string(counter->ended));
  }
  platform::NSHTTPCookieStorage::sharedHTTPCookieStorage().deleteAllCookies();
  return 0;
}
