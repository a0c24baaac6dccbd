// Which load requests the in-app browser lets through and what its delegate hears of the others.
#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/Description.h"
#include "tests/browser/BrowserFixture.h"

namespace browsertest {
namespace {

using Message = OVDTarnWebViewControllerDelegate::Message;

struct InterceptionRow {
  const char* address;
  bool loads;
  Events heard;
  const char* before;              // the decoded address in "Before ..."
  std::vector<std::string> parts;  // what "array = ..." lists; none when it is not written
};

std::string arrayLine(const std::vector<std::string>& parts) {
  return "array = " + platform::describe(nlohmann::json(parts));
}

using Interception = BrowserFixture;

TEST_F(Interception, CallbackAddressesAreRefusedAndTheirMarkersReported) {
  const InterceptionRow rows[] = {
      {"orvoid://user_skip", false, {"skipRegister"}, "orvoid://user_skip", {}},
      {"orvoid://forgetpassword_success",
       false,
       {"dismissView"},
       "orvoid://forgetpassword_success",
       {}},
      {"orvoid://forgetpassword_success?abc",
       false,
       {"forgetPasswordSuccess(abc)"},
       "orvoid://forgetpassword_success?abc",
       {"forgetpassword_success", "abc"}},
      {"orvoid://register_success?x?y",
       false,
       {"registerSuccessFromWeb(x)"},
       "orvoid://register_success?x?y",
       {"register_success", "x", "y"}},
      // The raw address passes the scheme test; decoded, the escaped "?" splits it.
      {"orvoid://register_success%3Fa",
       false,
       {"registerSuccessFromWeb(a)"},
       "orvoid://register_success?a",
       {"register_success", "a"}},
      {"orvoid://register_success?name%3Dsomchai%26id%3D7",
       false,
       {"registerSuccessFromWeb(name=somchai&id=7)"},
       "orvoid://register_success?name=somchai&id=7",
       {"register_success", "name=somchai&id=7"}},
      // A marker with nothing after it, with or without its "?", reports the empty text.
      {"orvoid://register_success",
       false,
       {"registerSuccessFromWeb()"},
       "orvoid://register_success",
       {"register_success"}},
      {"orvoid://register_success?",
       false,
       {"registerSuccessFromWeb()"},
       "orvoid://register_success?",
       {"register_success", ""}},
      {"orvoid://forgetpassword_success?",
       false,
       {"forgetPasswordSuccess()"},
       "orvoid://forgetpassword_success?",
       {"forgetpassword_success", ""}},
      // Every "orvoid://" is removed before the marker is read.
      {"orvoid://orvoid://user_skip", false, {"skipRegister"}, "orvoid://orvoid://user_skip", {}},
      {"orvoid://something_else", false, {}, "orvoid://something_else", {"something_else"}},
      {"orvoid://user_skip?now", false, {}, "orvoid://user_skip?now", {"user_skip", "now"}},
      // Escapes that do not decode: refused, nothing reported.
      {"orvoid://register_success?%E0%A4", false, {}, "(null)", {}},
      {"orvoid://user_skip%ZZ", false, {}, "(null)", {}},
      // The scheme as written, case counts; elsewhere in the address it is an ordinary page.
      {"ORVOID://user_skip", true, {}, "ORVOID://user_skip", {}},
      {"Orvoid://register_success?x", true, {}, "Orvoid://register_success?x", {}},
      {"https://member.example/back?to=orvoid://user_skip",
       true,
       {},
       "https://member.example/back?to=orvoid://user_skip",
       {}},
      {"https://member.example/%ZZ", true, {}, "(null)", {}},
  };

  auto browser = OVDTarnWebViewController::initWithURL(std::nullopt);
  auto delegate = std::make_shared<RecordingBrowserDelegate>();
  browser->setDelegate(delegate);
  auto webView = browser->view();
  ASSERT_EQ(webView, browser->mainWebView());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    delegate->heard.clear();
    platform::ConsoleCapture console(true);
    const bool loads =
        browser->webView(*browser->mainWebView(), platform::requestWithURL(row.address),
                         platform::UIWebViewNavigationType::LinkClicked);
    EXPECT_EQ(loads, row.loads);
    EXPECT_EQ(delegate->heard, row.heard);
    Events lines = {std::string("Before ") + row.before};
    if (!row.parts.empty()) lines.push_back(arrayLine(row.parts));
    EXPECT_EQ(console.lines(), lines);
  }
}

TEST_F(Interception, MessagesGoOnlyToADelegateThatAnswersThem) {
  auto browser = OVDTarnWebViewController::initWithAddress(stub().url("/page/one"));
  auto delegate = std::make_shared<RecordingBrowserDelegate>();
  delegate->answered = {Message::dismissView, Message::registerSuccessFromWeb};
  browser->setDelegate(delegate);
  browser->view();
  ASSERT_TRUE(settled(browser));
  platform::ConsoleCapture console(true);
  const char* addresses[] = {"orvoid://user_skip", "orvoid://forgetpassword_success",
                             "orvoid://forgetpassword_success?a", "orvoid://register_success?b"};
  for (const char* address : addresses) {
    // Through the web view, as a page's navigation comes: refused before any load starts.
    browser->mainWebView()->loadRequest(platform::requestWithURL(address));
    EXPECT_FALSE(browser->mainWebView()->isLoading()) << address;
  }
  EXPECT_EQ(delegate->heard, (Events{"dismissView", "registerSuccessFromWeb(b)"}));
  EXPECT_EQ(browser->mainWebView()->request()->url, stub().url("/page/one"));

  // A delegate that has gone hears nothing, and the address is still refused.
  delegate.reset();
  EXPECT_FALSE(browser->webView(*browser->mainWebView(),
                                platform::requestWithURL("orvoid://user_skip"),
                                platform::UIWebViewNavigationType::Other));
}

TEST_F(Interception, AnUppercaseSchemeIsLoadedLikeAnyPageAndFailsThere) {
  auto browser = OVDTarnWebViewController::initWithURL(std::nullopt);
  auto delegate = std::make_shared<RecordingBrowserDelegate>();
  browser->setDelegate(delegate);
  browser->view();
  platform::ConsoleCapture console(true);
  browser->mainWebView()->loadRequest(platform::requestWithURL("ORVOID://user_skip"));
  EXPECT_EQ(delegate->heard, Events{});
  // The web view started it and could not show it: the indicator is off again.
  EXPECT_FALSE(platform::UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());
  EXPECT_FALSE(browser->mainWebView()->isLoading());
}

}  // namespace
}  // namespace browsertest
