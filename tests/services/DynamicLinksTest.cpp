/*
 * Checks how DynamicLinks turns URLs into links once CloudPlatform is configured with a deep-link
 * scheme. Custom-scheme URLs the app opens become links synchronously through opened(). Universal
 * links go through universal(), which records the immediate answer and every completion call, then
 * pumps the main loop until the completion has come and anything queued behind it has run. The
 * fixture configures the scheme before each test and resets the platform after it; tests that
 * change the setting call configure() themselves.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/services/CloudPlatform.h"
#include "platform/services/DynamicLinks.h"

using namespace platform;

namespace {

// The deep-link scheme, which the universal-link cases also use as the https host.
constexpr const char* kDomain = "links.halvane.example";

class Links : public ::testing::Test {
 protected:
  void SetUp() override { configure(kDomain); }
  void TearDown() override { CloudPlatform::reset(); }

  // Resets the platform, sets the scheme (absent allowed) and configures again; the reset comes
  // first because the options only count once configure() takes them.
  static void configure(std::optional<std::string> scheme) {
    CloudPlatform::reset();
    CloudPlatformOptions::defaultOptions().setDeepLinkURLScheme(std::move(scheme));
    CloudPlatform::configure();
  }

  // The link an opened URL stands for: its URL's text, or no value for no link.
  static std::optional<std::string> opened(const char* text) {
    auto url = NSURL::URLWithString(text);
    // A URL the parser rejects fails the test and counts as no link.
    EXPECT_TRUE(url) << text;
    if (!url) return std::nullopt;
    auto link = DynamicLinks::dynamicLinks().linkFromCustomSchemeURL(*url);
    if (!link) return std::nullopt;
    return link->url().absoluteString();
  }

  // What handling a universal link gives: the answer, then every completion call.
  struct Outcome {
    bool answer = false;
    int calls = 0;
    // True if the completion ran before handleUniversalLink returned.
    bool calledDuringTheCall = false;
    // Starts true and stays true only while every call ran on the main run loop.
    bool calledOnMain = true;
    std::optional<std::string> link;
    std::optional<DynamicLinkError::Code> error;
  };
  static Outcome universal(const std::optional<std::string>& text) {
    // The completion captures this shared_ptr by value, so the outcome it writes stays alive
    // however long the completion is kept.
    auto outcome = std::make_shared<Outcome>();
    auto url = text ? NSURL::URLWithString(*text) : std::nullopt;
    bool inside = true;
    outcome->answer = DynamicLinks::dynamicLinks().handleUniversalLink(
        url,
        [outcome, &inside](std::optional<DynamicLink> link, std::optional<DynamicLinkError> error) {
          ++outcome->calls;
          outcome->calledDuringTheCall = outcome->calledDuringTheCall || inside;
          outcome->calledOnMain = outcome->calledOnMain && RunLoop::main().isCurrent();
          if (link) outcome->link = link->url().absoluteString();
          if (error) outcome->error = error->code;
          EXPECT_NE(link.has_value(), error.has_value());
        });
    inside = false;
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return outcome->calls > 0; }, 5));
    // Anything queued behind the first call would have run by the time this marker does.
    bool drained = false;
    RunLoop::main().post([&] { drained = true; });
    RunLoop::main().runUntil([&] { return drained; }, 5);
    return *outcome;
  }
};

TEST_F(Links, OpenedURLsOfTheAppsSchemeAreLinks) {
  struct Case {
    const char* url;
    std::optional<std::string> link;
  };
  // The scheme matches without regard to case, and a "link" parameter is taken only when it
  // decodes to an http or https URL; a javascript: target, one without a scheme or one with a
  // space leaves the opened URL as the link.
  const Case cases[] = {
      {"links.halvane.example://open?link=https%3A%2F%2Fshop.example%2Fitem%3Fid%3D42",
       "https://shop.example/item?id=42"},
      {"LINKS.Halvane.EXAMPLE://x?a=1&link=HTTP%3A%2F%2Fshop.example%2F", "HTTP://shop.example/"},
      // Without a usable "link" parameter the link is the opened URL itself.
      {"links.halvane.example://promo/7", "links.halvane.example://promo/7"},
      {"links.halvane.example://x?link=javascript%3Aalert(1)",
       "links.halvane.example://x?link=javascript%3Aalert(1)"},
      {"links.halvane.example://x?link=shop.example%2Fa",
       "links.halvane.example://x?link=shop.example%2Fa"},
      {"links.halvane.example://x?link=https%3A%2F%2Fa%20b",
       "links.halvane.example://x?link=https%3A%2F%2Fa%20b"},
      // Other schemes are no links, the deep-link domain's web address included.
      {"https://links.halvane.example/?link=https%3A%2F%2Fshop.example%2F", std::nullopt},
      {"links.halvane.examplex://open", std::nullopt},
      {"otherapp://open?link=https%3A%2F%2Fshop.example%2F", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(opened(c.url), c.link);
  }
}

TEST_F(Links, UniversalLinksOnTheDomainResolveLaterToTheirTarget) {
  struct Case {
    std::optional<std::string> url;
    bool answer;
    std::optional<std::string> link;
    std::optional<DynamicLinkError::Code> error;
  };
  using Code = DynamicLinkError::Code;
  // Host and scheme match without regard to case and an explicit port 443 is accepted; a longer
  // host, or the domain used as user name before "@", is refused.
  const Case cases[] = {
      {"https://links.halvane.example/?link=https%3A%2F%2Fshop.example%2Fi%3Fa%3D1%26b%3D2", true,
       "https://shop.example/i?a=1&b=2", std::nullopt},
      {"HTTPS://Links.Halvane.Example:443/p?link=http%3A%2F%2Fshop.example", true,
       "http://shop.example", std::nullopt},
      // A short link, or a target that is no web address: taken, but nothing to resolve it to.
      {"https://links.halvane.example/Ab3x", true, std::nullopt, Code::NoTarget},
      {"https://links.halvane.example/?link=ftp%3A%2F%2Fshop.example", true, std::nullopt,
       Code::NoTarget},
      {"https://links.halvane.example/?link=%FF", true, std::nullopt, Code::NoTarget},
      // Not the deep-link domain over https: refused, and the completion still comes.
      {"http://links.halvane.example/?link=https%3A%2F%2Fshop.example", false, std::nullopt,
       Code::NotAUniversalLink},
      {"https://shop.example/?link=https%3A%2F%2Fshop.example", false, std::nullopt,
       Code::NotAUniversalLink},
      {"https://links.halvane.example.evil.example/", false, std::nullopt, Code::NotAUniversalLink},
      {"https://links.halvane.example@evil.example/?link=https%3A%2F%2Fshop.example", false,
       std::nullopt, Code::NotAUniversalLink},
      {"links.halvane.example://open?link=https%3A%2F%2Fshop.example", false, std::nullopt,
       Code::NotAUniversalLink},
      {std::nullopt, false, std::nullopt, Code::NotAUniversalLink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("<no URL>"));
    auto outcome = universal(c.url);
    EXPECT_EQ(outcome.answer, c.answer);
    // Whatever the answer, exactly one completion comes, never before handleUniversalLink returns
    // and always on the main run loop.
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.calledDuringTheCall);
    EXPECT_TRUE(outcome.calledOnMain);
    EXPECT_EQ(outcome.link, c.link);
    EXPECT_EQ(outcome.error, c.error);
  }
}

TEST_F(Links, WithoutADomainNothingIsALink) {
  // An absent scheme and an empty one both leave links unconfigured, and universal links then fail
  // with NotConfigured.
  for (std::optional<std::string> setting :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    configure(setting);
    EXPECT_EQ(opened("links.halvane.example://open"), std::nullopt);
    auto outcome = universal("https://links.halvane.example/?link=https%3A%2F%2Fshop.example");
    EXPECT_FALSE(outcome.answer);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, DynamicLinkError::Code::NotConfigured);
  }
  // The options count only once configure() has taken them.
  CloudPlatform::reset();
  CloudPlatformOptions::defaultOptions().setDeepLinkURLScheme(kDomain);
  // Options set after the reset but without configure() leave the scheme unused.
  EXPECT_EQ(opened("links.halvane.example://open"), std::nullopt);
}

TEST_F(Links, ACompletionAskedForOnAnotherThreadStillComesOnTheMainLoop) {
  std::thread::id calledOn;
  int calls = 0;
  bool answer = false;
  // The handling thread is joined before the loop is pumped, so the completion can only run when
  // the main loop here runs it.
  std::thread([&] {
    answer = DynamicLinks::dynamicLinks().handleUniversalLink(
        NSURL::URLWithString("https://links.halvane.example/?link=https%3A%2F%2Fshop.example"),
        [&](std::optional<DynamicLink> link, std::optional<DynamicLinkError>) {
          ++calls;
          calledOn = std::this_thread::get_id();
          EXPECT_TRUE(link);
        });
  }).join();
  EXPECT_TRUE(answer);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return calls == 1; }, 5));
  // The completion ran on this thread, the one pumping the main loop, and not on the thread that
  // asked.
  EXPECT_EQ(calledOn, std::this_thread::get_id());
}

}  // namespace
