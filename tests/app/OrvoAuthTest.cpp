// The sign-in module driven directly, with the stand-in service behind the SDK: how it builds and
// presents the sign-in screen, and the rules for the reports a screen sends it. The promise paths
// as the script sees them are covered end to end in SignInEndToEndTest.cpp.

#include <gtest/gtest.h>

#include <mutex>

#include "app/AppDelegate.h"
#include "app/OrvoAuth/OrvoAuth.h"
#include "identity_sdk/OrvoIDService.h"
#include "identity_sdk/OrvoIDWebViewController.h"
#include "identity_sdk/QVLanguage.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/hud/ProgressOverlay.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UINavigationController.h"
#include "testing/identity_stub/MemberPages.h"
#include "tests/support/ServiceStand.h"

using nlohmann::json;
using namespace platform;

namespace {

// How one promise was settled; the module may settle from its queue or the main thread.
struct Settlement {
  // The lock guards every field below, since the resolver and rejecter may run on the module's
  // queue while the test thread reads them; it is mutable so the const calls() can take it.
  mutable std::mutex mutex;
  // Counts rather than flags, so a test can prove a promise was settled exactly once, as when two
  // page errors still leave rejects at 1.
  int resolves = 0, rejects = 0;
  json value;
  std::string code, message;
  std::optional<ScriptError> error;

  // The callback captures this, so the Settlement must outlive every call the module makes through
  // it; each test keeps it on its stack for the whole test.
  PromiseResolve resolver() {
    return [this](const json& v) {
      std::lock_guard lock(mutex);
      ++resolves;
      value = v;
    };
  }
  PromiseReject rejecter() {
    // Only the latest rejection is kept: code, message and error are overwritten, so the counts
    // are what show a second settle.
    return [this](const std::string& c, const std::string& m, const std::optional<ScriptError>& e) {
      std::lock_guard lock(mutex);
      ++rejects;
      code = c;
      message = m;
      error = e;
    };
  }
  // Used as the wait condition in the tests: any value above zero means the promise was settled
  // one way or the other.
  int calls() const {
    std::lock_guard lock(mutex);
    return resolves + rejects;
  }
};

class OrvoAuthModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stand_ = new testsupport::ServiceStand(&identitystub::installMemberPages);
    OrvoIDService::setTimeouts(5, 10);
  }
  static void TearDownTestSuite() {
    OrvoIDService::resetTimeouts();
    delete stand_;
    stand_ = nullptr;
  }

  void SetUp() override {
    NSBundle::setMainBundlePath(HALVANE_APP_BUNDLE);
    stand_->stub().clearScripts();
    appDelegate_ = std::make_shared<AppDelegate>();
    // The module presents the sign-in screen on the delegate's window; root_ is the controller it
    // is presented from, which shownSignInScreen reads back.
    appDelegate_->window = UIWindow::initWithFrame(UIScreen::mainScreen().bounds());
    root_ = std::make_shared<UIViewController>();
    appDelegate_->window->setRootViewController(root_);
    appDelegate_->window->makeKeyAndVisible();
    UIApplication::sharedApplication().setDelegate(appDelegate_);

    module_ = std::make_shared<OrvoAuth>();
    module_->initialize();
    // Tokens stored by an earlier test are removed, so no sign-in starts with a session already in
    // place.
    OrvoIDAuthentication::sharedInstance()->removeALLToken();
    ProgressOverlay::reset();
  }
  void TearDown() override {
    // Lets a dismissal still animating finish before the objects it touches are released; the 0.05
    // s is slack over the transition length.
    RunLoop::main().runFor(UIViewController::kTransitionSeconds + 0.05);
    module_.reset();
    appDelegate_.reset();
    root_.reset();
    // The main loop, application, device and overlay singletons are reset so no state carries into
    // the next test.
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
    UIDevice::currentDevice().resetToDefaults();
    ProgressOverlay::reset();
    QVLanguage::setLanguage("en");
  }

  // Runs `call` on the module's own queue, as the bridge does, and pumps the main loop until it
  // has returned (login and register wait there for the main thread).
  void onModuleQueue(const std::function<void()>& call) {
    std::atomic<bool> returned{false};
    queue_.async([&] {
      call();
      returned = true;
    });
    // Login and register wait on the main thread, so the test thread pumps the main loop here
    // instead of just waiting, letting those calls finish within five seconds.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return returned.load(); }, 5));
  }

  std::shared_ptr<OrvoIDWebViewController> shownSignInScreen() const {
    // The sign-in screen is expected as the top of a navigation controller presented on root_; any
    // other arrangement gives null.
    auto navigation =
        std::dynamic_pointer_cast<UINavigationController>(root_->presentedViewController());
    if (!navigation) return nullptr;
    return std::dynamic_pointer_cast<OrvoIDWebViewController>(navigation->topViewController());
  }

  // True once the shown screen's web view has finished loading a page with this title, checked for
  // up to ten seconds.
  bool pageShown(const std::string& title) const {
    return RunLoop::main().runUntil(
        [&] {
          auto screen = shownSignInScreen();
          return screen && screen->webView() && !screen->webView()->isLoading() &&
                 screen->webView()->pageTitle() == title;
        },
        10);
  }

  static testsupport::ServiceStand* stand_;
  DispatchQueue queue_{"OrvoAuth test queue"};
  std::shared_ptr<AppDelegate> appDelegate_;
  std::shared_ptr<UIViewController> root_;
  std::shared_ptr<OrvoAuth> module_;
};

testsupport::ServiceStand* OrvoAuthModule::stand_ = nullptr;

TEST_F(OrvoAuthModule, LoginAndRegisterPresentTheirOwnScreen) {
  struct Row {
    bool registering;
    const char* language;
    unsigned long urlType;
    const char* title;
    const char* pageTitle;
  };
  // One row per entry point, each with its own language, url type and titles, so both are checked
  // to present the same screen set up for their flow.
  for (const Row& row : {Row{false, "en", 0, "Login with OrvoID", "OrvoID Sign in"},
                         Row{true, "th", 1, "Register with OrvoID", "OrvoID Sign up"}}) {
    SCOPED_TRACE(row.title);
    Settlement promise;
    onModuleQueue([&] {
      if (row.registering) {
        module_->registerMember(row.language, promise.resolver(), promise.rejecter());
      } else {
        module_->login(row.language, promise.resolver(), promise.rejecter());
      }
    });
    auto navigation =
        std::dynamic_pointer_cast<UINavigationController>(root_->presentedViewController());
    ASSERT_TRUE(navigation);
    EXPECT_EQ(navigation->modalTransitionStyle(), UIModalTransitionStyle::CrossDissolve);
    auto screen = shownSignInScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->appID(), std::optional<std::string>("332"));
    EXPECT_EQ(screen->secretKey(), std::optional<std::string>("e36d1ba527d10196118007bce050dc92"));
    EXPECT_EQ(screen->flowType(), std::optional<std::string>("A"));
    EXPECT_EQ(screen->urlType(), row.urlType);
    EXPECT_EQ(screen->title(), std::optional<std::string>(row.title));
    EXPECT_EQ(screen->delegate().get(), static_cast<OrvoLoginWebViewDelegate*>(module_.get()));
    EXPECT_EQ(OrvoIDAuthentication::getCurrentLanguage(), std::optional<std::string>(row.language));
    ASSERT_TRUE(pageShown(row.pageTitle));

    // Closing the screen cancels the sign-in, which settles the promise with AUTH_CANCELLED; the
    // short run afterwards lets the dismissal end before the next row presents.
    screen->close(nullptr);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return promise.calls() > 0; }, 5));
    EXPECT_EQ(promise.code, "AUTH_CANCELLED");
    RunLoop::main().runFor(0.05);
  }
}

TEST_F(OrvoAuthModule, SignInResolvesWithTheProfileAndTheTokenStoredForIt) {
  Settlement promise;
  onModuleQueue([&] { module_->login("en", promise.resolver(), promise.rejecter()); });
  ASSERT_TRUE(pageShown("OrvoID Sign in"));
  ASSERT_TRUE(shownSignInScreen()->webView()->submitForm(
      "login", {{"username", "somchai"}, {"password", "Passw0rd!"}}));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return promise.calls() > 0; }, 10));
  // Extra time after the first settlement gives a stray second settle the chance to show in the
  // counts.
  RunLoop::main().runFor(0.1);

  ASSERT_EQ(promise.resolves, 1) << promise.message;
  EXPECT_EQ(promise.rejects, 0);
  ASSERT_TRUE(promise.value.is_object());
  // Exactly two keys: the profile and the access token, the latter compared with the token the SDK
  // stored.
  EXPECT_EQ(promise.value.size(), 2u);
  EXPECT_EQ(promise.value.value(json::json_pointer("/profile/data/username"), ""), "somchai");
  EXPECT_FALSE(OrvoIDAuthentication::getAccessToken().empty());
  EXPECT_EQ(promise.value["accessToken"], OrvoIDAuthentication::getAccessToken());
}

TEST_F(OrvoAuthModule, OnlyTheFirstPageErrorOfASignInRejects) {
  Settlement promise;
  onModuleQueue([&] { module_->login("en", promise.resolver(), promise.rejecter()); });
  // These reports come straight from the test thread, with no loop pumped, so the rejection is
  // counted at once and later reports have nothing to settle.
  module_->loginPageError("first failure");
  module_->loginPageError("second failure");
  module_->cancelLoginOrvoIDView();  // the reject is gone: nothing left to call
  EXPECT_EQ(promise.rejects, 1);
  EXPECT_EQ(promise.code, "AUTH_FAILED");
  EXPECT_EQ(promise.message, "first failure");
  ASSERT_TRUE(promise.error);
  EXPECT_EQ(promise.error->domain, "AUTH_FAILED");
  EXPECT_EQ(promise.error->code, 300);
  EXPECT_EQ(promise.error->userInfo, json({{"error", "AUTH_FAILED"}}));
}

TEST_F(OrvoAuthModule, ASignInResultWithNoProfileRejectsWithTheFaultsReason) {
  Settlement promise;
  onModuleQueue([&] { module_->login("en", promise.resolver(), promise.rejecter()); });
  // A success report with no result; the module rejects with the fault's own reason as the
  // message.
  module_->loginSuccess(nullptr);
  EXPECT_EQ(promise.resolves, 0);
  ASSERT_EQ(promise.rejects, 1);
  EXPECT_EQ(promise.code, "GET_ACCESS_TOKEN_FAILED");
  EXPECT_EQ(promise.message, "attempt to insert nil object for key profile");
  ASSERT_TRUE(promise.error);
  EXPECT_EQ(promise.error->code, 302);
  EXPECT_EQ(promise.error->userInfo, json({{"error", "GET_ACCESS_TOKEN_FAILED"}}));
}

TEST_F(OrvoAuthModule, WithoutAWindowTheSignInFailsAtOnceRatherThanWaitForever) {
  // An empty delegate leaves the module no window, so login rejects at once instead of presenting
  // a screen.
  UIApplication::sharedApplication().setDelegate({});
  Settlement promise;
  onModuleQueue([&] { module_->login("en", promise.resolver(), promise.rejecter()); });
  EXPECT_EQ(promise.rejects, 1);
  EXPECT_EQ(promise.code, "AUTH_FAILED");
  EXPECT_EQ(promise.message, "the app has no window to show the sign-in screen in");
  // The dropped reject leaves nothing for a later report to settle.
  module_->cancelLoginOrvoIDView();
  EXPECT_EQ(promise.calls(), 1);
}

TEST(OrvoAuthSessionRule, TheSessionStandsOnAValidAnswerOrARenewedToken) {
  struct Row {
    const char* answer;
    bool stands;
  };
  // Only a status of the string "true" or a non-empty string access token stands; a false or
  // boolean status, an empty or numeric token, an error answer and a non-object all fail.
  const Row rows[] = {
      {R"({"status": "true", "description": "Access Token is valid"})", true},
      {R"({"access_token": "new", "refresh_token": "r", "expires_in": 3600})", true},
      {R"({"status": "false", "description": "Invalid token"})", false},
      {R"({"access_token": "", "expires_in": 3600})", false},
      {R"({"access_token": 12345})", false},
      {R"({"status": true})", false},
      {R"({"NSLocalizedDescription": "The request timed out.", "code": -1001})", false},
      {R"([])", false},
  };
  for (const Row& row : rows) {
    // The answer text is printed on failure so the failing row can be found.
    EXPECT_EQ(OrvoAuth::sessionStands(json::parse(row.answer)), row.stands) << row.answer;
  }
}

}  // namespace
