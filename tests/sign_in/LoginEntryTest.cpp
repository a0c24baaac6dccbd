// The SDK's own sign-in entry points against the stand-in service: the stored-session attempt,
// the road to the identity app or the web sign-in screen, sign-up, and the install question.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "identity_sdk/QVLanguage.h"
#include "platform/foundation/NSBundle.h"
#include "platform/hud/ProgressOverlay.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "tests/sign_in/LoginEntryFixture.h"

namespace signin {
namespace {

using identitystub::StubReply;
using identitystub::TokenModel;
using nlohmann::json;

// Installing this scheme is what makes the identity app count as present.
constexpr const char* kIdentityAppScheme = "orvo-orvoid";

// The report expected when a profile fetch fails, whatever the service said.
std::string internetError() {
  return "error: " + QVLanguage::get("somtheing_went_wrong_internet", std::nullopt);
}

std::vector<std::string> opened() {
  return platform::UIApplication::sharedApplication().openedURLs();
}

// The URLs opened after the first `count`.
std::vector<std::string> openedSince(std::size_t count) {
  auto all = opened();
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())), all.end()};
}

void installIdentityApp() {
  platform::UIApplication::sharedApplication().setInstalledURLSchemes({kIdentityAppScheme});
}

// The secret appears as it is, because the URL the SDK opens carries it unredacted.
std::string identityAppURL(const std::string& scheme) {
  return std::string("orvo-orvoid://?app_id=") + TokenModel::kAppClientId +
         "&secret_id=" + TokenModel::kAppClientSecret + "&url_scheme=" + scheme;
}

std::vector<std::string> pathsOf(const std::vector<identitystub::RecordedRequest>& requests) {
  std::vector<std::string> paths;
  for (const auto& request : requests) paths.push_back(request.path);
  return paths;
}

class LoginWithFlowType : public LoginEntryTest {};

// With nothing stored, no session check runs. With the identity app installed, only its URL is
// opened, with the secret redacted on the console, and no screen, overlay or new loginVC appears.
// Without it, the web sign-in screen is presented with urlType 0 and the host's delegate.
TEST_F(LoginWithFlowType, NothingStoredGoesStraightToANewLogin) {
  for (bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "identity app installed" : "no identity app");
    useAppScheme("com.example.host");
    if (installed) installIdentityApp();
    const auto before = sdk()->loginVC();
    const std::size_t openedBefore = opened().size();

    sdk()->loginWithFlowType(std::string("code"));

    if (installed) {
      EXPECT_EQ(openedSince(openedBefore),
                std::vector<std::string>{identityAppURL("com.example.host")});
      EXPECT_TRUE(console_->contains(std::string("Opening URL: orvo-orvoid://?app_id=") +
                                     TokenModel::kAppClientId +
                                     "&secret_id=<redacted>&url_scheme=com.example.host"));
      // No console line may hold the secret anywhere.
      for (const auto& line : console_->lines()) {
        EXPECT_EQ(line.find(TokenModel::kAppClientSecret), std::string::npos) << line;
      }
      settle();
      EXPECT_EQ(root_->presentedViewController(), nullptr) << "a screen came up as well";
      EXPECT_EQ(sdk()->loginVC(), before);
      EXPECT_EQ(platform::ProgressOverlay::timesShown(), 0u);
    } else {
      EXPECT_TRUE(openedSince(openedBefore).empty());
      auto screen = presentedScreen();
      ASSERT_TRUE(screen);
      EXPECT_EQ(sdk()->loginVC(), screen);
      EXPECT_EQ(screen->urlType(), 0u);
      EXPECT_EQ(screen->flowType(), std::optional<std::string>("code"));
      EXPECT_EQ(screen->title(), std::optional<std::string>("Login with OrvoID"));
      EXPECT_EQ(screen->appID(), std::optional<std::string>(TokenModel::kAppClientId));
      EXPECT_EQ(screen->secretKey(), std::optional<std::string>(TokenModel::kAppClientSecret));
      EXPECT_EQ(screen->delegate().get(), static_cast<OrvoLoginWebViewDelegate*>(host_.get()));
      EXPECT_EQ(screen->navigationController()->modalTransitionStyle(),
                platform::UIModalTransitionStyle::CrossDissolve);
      EXPECT_TRUE(waitForPage(*screen->webView(), "OrvoID Sign in"));
    }
    EXPECT_TRUE(stub_->requestsTo("GET", "/rest/oauth2app/tokeninfo").empty());
    EXPECT_TRUE(host_->reports.empty());

    // Next round from a clean screen.
    if (auto shown = root_->presentedViewController()) {
      bool gone = false;
      shown->dismissViewControllerAnimated(false, [&] { gone = true; });
      ASSERT_TRUE(pumpUntil([&] { return gone; }));
    }
    platform::UIApplication::sharedApplication().setInstalledURLSchemes({});
    platform::ProgressOverlay::reset();
    stub_->clearRequests();
  }
}

// A stored session that the check finds usable signs the member in without any screen.
TEST_F(LoginWithFlowType, UsableStoredSessionFetchesTheProfile) {
  struct Row {
    const char* name;
    double expiresIn;
    // Each pair is scripted as a GET reply for that path.
    std::vector<std::pair<std::string, StubReply>> scripts;  // path, reply
    std::vector<std::string> paths;
    std::string report;
  };
  // An expiry of 3600 s is still valid, so only tokeninfo and the profile are fetched. An expiry
  // of -10 s has passed, so the token POST refresh comes in between. A failed or refused profile
  // always reports the internet error.
  const std::vector<Row> rows = {
      {"session valid", 3600, {}, {"/rest/oauth2app/tokeninfo", "/profile/me"}, "success"},
      {"session refreshed",
       -10,
       {},
       {"/rest/oauth2app/tokeninfo", "/rest/oauth2app/token", "/profile/me"},
       "success"},
      {"profile fetch fails in transport",
       3600,
       {{"/profile/me", StubReply::text("", 503)}},
       {"/rest/oauth2app/tokeninfo", "/profile/me"},
       internetError()},
      {"profile refused: its own text is not passed on",
       -10,
       {{"/profile/me", StubReply::json({{"code", 401}, {"message", "Expired"}})}},
       {"/rest/oauth2app/tokeninfo", "/rest/oauth2app/token", "/profile/me"},
       internetError()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    storeSignedIn(row.expiresIn);
    stub_->clearRequests();
    stub_->clearScripts();
    for (const auto& [path, reply] : row.scripts) stub_->script("GET", path, reply);
    host_->reports.clear();
    platform::ProgressOverlay::reset();
    // An identity app is installed, yet the URL check at the end shows it is never opened while a
    // stored session stands.
    installIdentityApp();  // must not be used while the stored session stands

    const std::size_t openedBefore = opened().size();
    sdk()->loginWithFlowType(std::string("code"));
    // The overlay is up as soon as the call returns, before any reply.
    EXPECT_TRUE(platform::ProgressOverlay::isVisible());
    EXPECT_EQ(platform::ProgressOverlay::state().mask, platform::ProgressOverlayMaskType::Gradient);
    ASSERT_TRUE(pumpUntil([&] { return !host_->reports.empty(); }));
    settle();

    EXPECT_EQ(host_->reports, std::vector<std::string>{row.report});
    if (row.report == "success") {
      EXPECT_EQ(host_->profile["data"]["username"], "somchai") << host_->profile.dump();
    }
    EXPECT_EQ(pathsOf(stub_->requests()), row.paths);
    EXPECT_FALSE(platform::ProgressOverlay::isVisible());
    // One showing covers the whole check, refresh and profile sequence.
    EXPECT_EQ(platform::ProgressOverlay::timesShown(), 1u);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_TRUE(openedSince(openedBefore).empty());
  }
}

// A session that does not stand ends the overlay and starts a new login, with no report for the
// failed check.
TEST_F(LoginWithFlowType, SessionThatDoesNotStandStartsANewLogin) {
  // Three ways for the session check to fail, each run with and without the identity app.
  struct Row {
    const char* name;
    std::optional<StubReply> tokenInfo;
    bool dropChildRefreshToken;
  };
  const std::vector<Row> rows = {
      {"status false: parent token invalid",
       StubReply::json({{"error", {{"code", 1403002}, {"message", "Invalid access token"}}}}),
       false},
      {"status false: no child refresh token", std::nullopt, true},
      {"transport failure of the check (no status)", StubReply::text("", 503), false},
  };
  for (const auto& row : rows) {
    for (bool installed : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (installed ? ", identity app" : ", web screen"));
      useAppScheme("com.example.host");
      storeSignedIn(-10);
      // Without the child refresh token, the check fails with no reply scripted.
      if (row.dropChildRefreshToken) OrvoIDAuthentication::deletePassforKey("refreshToken2st");
      stub_->clearScripts();
      // std::nullopt leaves the service's default reply for tokeninfo.
      if (row.tokenInfo) stub_->script("GET", "/rest/oauth2app/tokeninfo", *row.tokenInfo);
      stub_->clearRequests();
      host_->reports.clear();
      platform::ProgressOverlay::reset();
      platform::UIApplication::sharedApplication().setInstalledURLSchemes({});
      if (installed) installIdentityApp();

      const std::size_t openedBefore = opened().size();
      sdk()->loginWithFlowType(std::string("code"));
      EXPECT_TRUE(platform::ProgressOverlay::isVisible());
      // With the app installed, the overlay must be down once its URL has been opened. Without it,
      // the web screen must appear with urlType 0 and is dismissed so the next run starts clean.
      if (installed) {
        ASSERT_TRUE(pumpUntil([&] { return !openedSince(openedBefore).empty(); }));
        EXPECT_FALSE(platform::ProgressOverlay::isVisible()) << "overlay still up";
        EXPECT_EQ(openedSince(openedBefore),
                  std::vector<std::string>{identityAppURL("com.example.host")});
        settle();
        EXPECT_EQ(root_->presentedViewController(), nullptr);
      } else {
        auto screen = presentedScreen();
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->urlType(), 0u);
        EXPECT_EQ(screen->flowType(), std::optional<std::string>("code"));
        EXPECT_TRUE(waitForPage(*screen->webView(), "OrvoID Sign in"));
        bool gone = false;
        screen->dismissViewControllerAnimated(false, [&] { gone = true; });
        ASSERT_TRUE(pumpUntil([&] { return gone; }));
      }
      // The failed check produces no report and no profile fetch.
      EXPECT_TRUE(host_->reports.empty());
      EXPECT_TRUE(stub_->requestsTo("GET", "/profile/me").empty());
      platform::UIApplication::sharedApplication().setInstalledURLSchemes({});
    }
  }
}

// The identity-app URL carries the app's own scheme as its info declares it; an app that declares
// none still gets a URL, with an empty scheme.
TEST_F(LoginEntryTest, IdentityAppURLsCarryTheAppsScheme) {
  // Any info that lacks a text as the first scheme of its first URL type yields an empty scheme
  // rather than no URL.
  struct Row {
    const char* name;
    std::optional<json> info;  // none: the test bundle, which has no info at all
    std::string scheme;
  };
  const std::vector<Row> rows = {
      {"one URL type", json{{"CFBundleURLTypes", {{{"CFBundleURLSchemes", {"host-app"}}}}}},
       "host-app"},
      {"the first scheme of the first type",
       json{{"CFBundleURLTypes",
             {{{"CFBundleURLSchemes", {"first", "second"}}}, {{"CFBundleURLSchemes", {"x"}}}}}},
       "first"},
      {"no info file", std::nullopt, ""},
      {"no URL types", json{{"CFBundleName", "Host"}}, ""},
      {"empty URL types", json{{"CFBundleURLTypes", json::array()}}, ""},
      {"URL types not a list", json{{"CFBundleURLTypes", "host-app"}}, ""},
      {"URL type not a dictionary", json{{"CFBundleURLTypes", {"host-app"}}}, ""},
      {"URL type without schemes", json{{"CFBundleURLTypes", {{{"CFBundleURLName", "n"}}}}}, ""},
      {"empty schemes", json{{"CFBundleURLTypes", {{{"CFBundleURLSchemes", json::array()}}}}}, ""},
      {"scheme not a text", json{{"CFBundleURLTypes", {{{"CFBundleURLSchemes", {42}}}}}}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.info) {
      useAppInfo(*row.info);
    } else {
      // Without info, the original test bundle is used again, since an earlier row may have
      // replaced it.
      platform::NSBundle::setMainBundlePath(originalMainBundle_);
    }
    installIdentityApp();
    const std::size_t openedBefore = opened().size();
    // The login URL and then gotoOrvoIDApp's referral URL, both carrying the same scheme. No
    // screen or alert appears because the app is installed.
    sdk()->executeLoginWithFlowType(std::string("code"));
    OrvoIDAuthentication::gotoOrvoIDApp();
    EXPECT_EQ(openedSince(openedBefore),
              (std::vector<std::string>{identityAppURL(row.scheme),
                                        "orvo-orvoid://?referral=" + row.scheme}));
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_TRUE(platform::UIAlertView::visibleAlerts().empty());
  }
}

// The identity-app URL carries the client secret as it is: one holding "&" or "#" leaves no part
// of itself on the console, while the URL the app opens keeps it whole.
TEST_F(LoginEntryTest, OpenedIdentityAppURLKeepsTheWholeSecretOffTheConsole) {
  useAppScheme("com.example.host");
  installIdentityApp();
  // Holds "&" and "#", so any redaction that stopped at either one would leave a piece on the
  // console.
  const std::string secret = "s3cr&LEAKPART#FRAGLEAK";
  sdk()->initWithClientID(std::string(TokenModel::kAppClientId), secret);
  sdk()->executeLoginWithFlowType(std::string("code"));
  EXPECT_EQ(opened(), std::vector<std::string>{std::string("orvo-orvoid://?app_id=") +
                                               TokenModel::kAppClientId + "&secret_id=" + secret +
                                               "&url_scheme=com.example.host"});
  EXPECT_TRUE(console_->contains(std::string("Opening URL: orvo-orvoid://?app_id=") +
                                 TokenModel::kAppClientId +
                                 "&secret_id=<redacted>&url_scheme=com.example.host"));
  for (const auto& line : console_->lines()) {
    EXPECT_EQ(line.find("LEAKPART"), std::string::npos) << line;
    EXPECT_EQ(line.find("FRAGLEAK"), std::string::npos) << line;
  }
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

// Credentials that do not form a URL leave the identity app aside, installed or not.
TEST_F(LoginEntryTest, IdentityAppURLThatIsNoURLFallsBackToTheWebScreen) {
  // A secret with blanks cannot form the identity-app URL. The web screen comes up with urlType 0
  // and the secret unchanged, and nothing is opened.
  useAppScheme("com.example.host");
  installIdentityApp();
  sdk()->initWithClientID(std::string(TokenModel::kAppClientId), std::string("secret with blanks"));
  sdk()->executeLoginWithFlowType(std::string("code"));
  auto screen = presentedScreen();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->urlType(), 0u);
  EXPECT_EQ(screen->secretKey(), std::optional<std::string>("secret with blanks"));
  EXPECT_TRUE(opened().empty());
}

// Two rounds. Each presents a new screen with urlType 1 that becomes loginVC, even with the app
// installed, and opens no URL. After the last dismissal, loginVC still holds that screen.
TEST_F(LoginEntryTest, RegisterPresentsSignUpEvenWithTheIdentityAppInstalled) {
  useAppScheme("com.example.host");
  installIdentityApp();
  std::shared_ptr<OrvoIDWebViewController> previous;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    sdk()->registerWithFlowType(std::string("A"));
    auto screen = presentedScreen();
    ASSERT_TRUE(screen);
    EXPECT_NE(screen, previous);
    EXPECT_EQ(sdk()->loginVC(), screen) << "each presentation replaces the last screen";
    EXPECT_EQ(screen->urlType(), 1u);
    EXPECT_EQ(screen->flowType(), std::optional<std::string>("A"));
    EXPECT_EQ(screen->title(), std::optional<std::string>("Login with OrvoID"));
    EXPECT_TRUE(waitForPage(*screen->webView(), "OrvoID Sign up"));
    EXPECT_TRUE(opened().empty());
    previous = screen;
    bool gone = false;
    screen->dismissViewControllerAnimated(false, [&] { gone = true; });
    ASSERT_TRUE(pumpUntil([&] { return gone; }));
  }
  EXPECT_EQ(sdk()->loginVC(), previous) << "nothing clears the last screen";
}

// A host that takes only the SDK's own messages still hears the screen's, Cancel included, and it
// hears each screen: one presented over another does not cut the first one off.
TEST_F(LoginEntryTest, ScreenReportsToAHostThatTakesOnlyTheSDKsMessages) {
  // A host that implements only the SDK's delegate and not OrvoLoginWebViewDelegate.
  struct OnlySDKMessages : OrvoIDAuthenticationDelegate {
    std::vector<std::string> reports;
    void loginSuccess(const json&) override { reports.push_back("success"); }
    void loginPageError(const std::string& m) override { reports.push_back("error: " + m); }
    void cancelLoginOrvoIDView() override { reports.push_back("cancel"); }
  };
  auto host = std::make_shared<OnlySDKMessages>();
  sdk()->setDelegate(host);
  sdk()->registerWithFlowType(std::string("A"));
  auto first = presentedScreen();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->delegate());
  ASSERT_TRUE(waitForPage(*first->webView(), "OrvoID Sign up"));

  // The second screen is presented over the first, which stays up.
  sdk()->registerWithFlowType(std::string("B"));
  auto second = sdk()->loginVC();
  ASSERT_TRUE(second);
  ASSERT_NE(second, first);
  ASSERT_TRUE(pumpUntil([&] {
    auto shown = first->presentedViewController();
    return shown && !shown->isBeingPresented();
  })) << "the second screen is presented over the first";
  ASSERT_TRUE(waitForPage(*second->webView(), "OrvoID Sign up"));

  // Closing the top screen first and then the one below gives one "cancel" each, so neither is cut
  // off.
  for (const auto& screen : {second, first}) {
    const std::size_t before = host->reports.size();
    screen->close(nullptr);
    EXPECT_TRUE(pumpUntil([&] { return host->reports.size() > before; }));
  }
  settle();
  EXPECT_EQ(host->reports, (std::vector<std::string>{"cancel", "cancel"}));
}

// With no identity app, gotoOrvoIDApp asks with a tag-100 alert offering "No" and "Yes". "No"
// opens nothing, and "Yes" opens the store URL. With the app installed, no alert appears and the
// referral URL is opened.
TEST_F(LoginEntryTest, InstallQuestion) {
  useAppScheme("com.example.host");
  OrvoIDAuthentication::gotoOrvoIDApp();
  auto alerts = platform::UIAlertView::visibleAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  auto alert = alerts[0];
  EXPECT_EQ(alert->title(), std::nullopt);
  EXPECT_EQ(alert->message(),
            std::optional<std::string>("Would you like to install the OrvoID app?"));
  EXPECT_EQ(alert->tag(), OrvoIDAuthentication::kInstallQuestionTag);
  EXPECT_EQ(alert->tag(), 100);
  ASSERT_EQ(alert->numberOfButtons(), 2);
  EXPECT_EQ(alert->buttonTitleAtIndex(0), std::optional<std::string>("No"));
  EXPECT_EQ(alert->buttonTitleAtIndex(1), std::optional<std::string>("Yes"));
  EXPECT_EQ(alert->delegate().get(), static_cast<platform::UIAlertViewDelegate*>(sdk().get()));

  // "No": nothing.
  ASSERT_TRUE(alert->clickButtonAtIndex(0));
  EXPECT_TRUE(opened().empty());

  // "Yes": the store page.
  OrvoIDAuthentication::gotoOrvoIDApp();
  ASSERT_EQ(platform::UIAlertView::visibleAlerts().size(), 1u);
  ASSERT_TRUE(platform::UIAlertView::visibleAlerts()[0]->clickButtonAtIndex(1));
  EXPECT_EQ(opened(), std::vector<std::string>{OrvoIDAuthentication::kOrvoIDAppStoreURL});
  EXPECT_TRUE(
      console_->contains(std::string("Opening URL: ") + OrvoIDAuthentication::kOrvoIDAppStoreURL));

  // Another alert of the SDK's, or another button, opens nothing.
  auto other = platform::UIAlertView::initWithTitle(std::string("Other"), std::nullopt, sdk(),
                                                    std::string("Cancel"), {"OK", "More"});
  // A tag other than 100 makes this click open nothing.
  other->setTag(5);
  other->show();
  ASSERT_TRUE(other->clickButtonAtIndex(1));
  auto install = platform::UIAlertView::initWithTitle(std::nullopt, std::nullopt, sdk(),
                                                      std::string("No"), {"Yes", "Later"});
  install->setTag(100);
  install->show();
  // Index 2 is the "Later" button, which opens nothing either, so the count stays at the single
  // store URL.
  ASSERT_TRUE(install->clickButtonAtIndex(2));
  EXPECT_EQ(opened().size(), 1u);

  // With the identity app installed no question is asked.
  installIdentityApp();
  OrvoIDAuthentication::gotoOrvoIDApp();
  EXPECT_TRUE(platform::UIAlertView::visibleAlerts().empty());
  EXPECT_EQ(opened().back(), "orvo-orvoid://?referral=com.example.host");
}

}  // namespace
}  // namespace signin
