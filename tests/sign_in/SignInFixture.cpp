/*
 * Implements the sign-in fixture. SetUpTestSuite creates one service stand for the whole suite,
 * TearDownTestSuite deletes it, and every test reaches its stub through stub_. Per test, SetUp
 * wipes the stub's scripts and recorded requests, fixes the clock, language and SDK settings,
 * empties the token store, and builds a key window with a plain root to present from. TearDown
 * pumps past pending transitions before resetting the run loop and the shared platform singletons.
 * The helpers build the web controller from its storyboard, present it, and pump the main run loop
 * until a page or a callback arrives; exchange and profile share runOnce.
 */
#include "tests/sign_in/SignInFixture.h"

#include "identity_sdk/OrvoIDService.h"
#include "identity_sdk/QVLanguage.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/hud/ProgressOverlay.h"
#include "platform/net/HTTPTransport.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIStoryboard.h"
#include "testing/identity_stub/MemberPages.h"

namespace signin {

using identitystub::TokenModel;

// Both pointers are valid only between SetUpTestSuite and TearDownTestSuite. stub_ points into
// stand_, so the two are cleared together.
testsupport::ServiceStand* SignInTest::stand_ = nullptr;
identitystub::IdentityStub* SignInTest::stub_ = nullptr;

void SignInTest::SetUpTestSuite() {
  // The stand is built with installMemberPages, and the stub reference is taken from it at once.
  stand_ = new testsupport::ServiceStand(&identitystub::installMemberPages);
  stub_ = &stand_->stub();
  // Failures the stub provokes (dropped connections) end quickly.
  OrvoIDService::setTimeouts(5, 10);
}

void SignInTest::TearDownTestSuite() {
  // The timeouts are restored before the stand goes away, so later suites do not inherit the short
  // values.
  OrvoIDService::resetTimeouts();
  delete stand_;
  stand_ = nullptr;
  stub_ = nullptr;
}

void SignInTest::SetUp() {
  // Scripts and recorded requests from an earlier test would otherwise change this test's replies
  // and its request counts.
  stub_->clearScripts();
  stub_->clearRequests();
  // A fixed time makes stored expiry values predictable. For example, 1700000000.25 plus 3600 is
  // stored as "1700003600.250000".
  platform::WallClock::setTestTime(kTestTime);
  QVLanguage::setLanguage("en");
  auto sdk = OrvoIDAuthentication::sharedInstance();
  sdk->initWithClientID(TokenModel::kAppClientId, TokenModel::kAppClientSecret);
  sdk->setIsDevMode(false);
  sdk->setHideCancelButton(false);
  // removeALLToken is called and the expiry entry is deleted by its key on its own, so a test
  // never starts with an expiry left behind by another test.
  sdk->removeALLToken();
  OrvoIDAuthentication::deletePassforKey(kExpiryKey);
  platform::ProgressOverlay::reset();

  window_ = platform::UIWindow::initWithFrame(platform::UIScreen::mainScreen().bounds());
  root_ = std::make_shared<platform::UIViewController>();
  window_->setRootViewController(root_);
  window_->makeKeyAndVisible();
  // A fresh delegate per test, which makeController hands to every controller it builds, so all
  // report counts start at zero.
  delegate_ = std::make_shared<RecordingDelegate>();
}

void SignInTest::TearDown() {
  // Let transitions and loads of this test end before the next one starts.
  platform::RunLoop::main().runFor(platform::UIViewController::kTransitionSeconds + 0.05);
  // The window and root are released first, and only then are the run loop and singletons reset.
  window_.reset();
  root_.reset();
  platform::RunLoop::main().reset();
  platform::UIApplication::sharedApplication().reset();
  platform::UIDevice::currentDevice().resetToDefaults();
  platform::ProgressOverlay::reset();
  // nullopt takes the wall clock off the fixed test time again.
  platform::WallClock::setTestTime(std::nullopt);
}

std::shared_ptr<OrvoIDWebViewController> SignInTest::makeController(unsigned long urlType) {
  // If the bundle is missing, the expectation fails and value_or("") lets the lookup go on; the
  // missing storyboard then makes the method return nullptr.
  auto bundlePath = platform::NSBundle::mainBundle()->pathForResource("OrvoIDResource", "bundle");
  EXPECT_TRUE(bundlePath);
  auto storyboard = platform::UIStoryboard::storyboardWithName(
      "Main-OrvoID", platform::NSBundle::bundleWithPath(bundlePath.value_or("")));
  EXPECT_TRUE(storyboard);
  if (!storyboard) return nullptr;
  // dynamic_pointer_cast yields null if the storyboard holds a controller of some other type under
  // that identifier; the method then returns nullptr after a failed expectation.
  auto controller = std::dynamic_pointer_cast<OrvoIDWebViewController>(
      storyboard->instantiateViewControllerWithIdentifier("OrvoIDWebViewController"));
  EXPECT_TRUE(controller);
  if (!controller) return nullptr;
  controller->setAppID(TokenModel::kAppClientId);
  controller->setSecretKey(TokenModel::kAppClientSecret);
  controller->setFlowType("code");
  controller->setUrlType(urlType);
  controller->setTitle("Login with OrvoID");
  controller->setDelegate(delegate_);
  return controller;
}

std::shared_ptr<platform::UINavigationController> SignInTest::present(
    const std::shared_ptr<OrvoIDWebViewController>& controller) {
  auto navigation = platform::UINavigationController::initWithRootViewController(controller);
  // The presentation is animated and not waited for, so callers pump the loop themselves, for
  // example through waitForPage.
  root_->presentViewController(navigation, true, nullptr);
  return navigation;
}

::testing::AssertionResult SignInTest::waitForPage(const platform::UIWebView& webView,
                                                   const std::string& title) {
  // Both conditions must hold together, so a matching title on a page that is still loading
  // further does not count.
  if (pumpUntil([&] { return !webView.isLoading() && webView.pageTitle() == title; })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "page \"" << title << "\" not shown; showing \"" << webView.pageTitle() << "\"";
}

bool SignInTest::pumpUntil(const std::function<bool()>& condition, double seconds) {
  return platform::RunLoop::main().runUntil(condition, seconds);
}

void SignInTest::settle() {
  // A fixed 0.1 seconds, short enough to run after every wait and long enough for an extra queued
  // callback to run.
  platform::RunLoop::main().runFor(0.1);
}

template <class Start>
Outcome SignInTest::runOnce(const Start& start) {
  // Both callbacks write into the same Outcome. value keeps whatever the last callback passed, and
  // the counts show whether a second call happened.
  Outcome out;
  start(
      [&out](const nlohmann::json& value) {
        ++out.completed;
        out.value = value;
      },
      [&out](const nlohmann::json& value) {
        ++out.failed;
        out.value = value;
      });
  // The callbacks capture out by reference, so they are meant to run only while runOnce is pumping
  // here or in the settle that follows.
  EXPECT_TRUE(pumpUntil([&] { return out.calls() > 0; }));
  settle();
  return out;
}

Outcome SignInTest::exchange(const std::optional<std::string>& access,
                             const std::optional<std::string>& refresh) {
  return runOnce([&](auto completed, auto failed) {
    // The optional tokens are passed on unchanged; exchange only wires them into runOnce.
    OrvoIDAuthentication::sharedInstance()->getClientCredentialsPofile(access, refresh, completed,
                                                                       failed);
  });
}

Outcome SignInTest::profile() {
  return runOnce([](auto completed, auto failed) {
    OrvoIDAuthentication::sharedInstance()->getProfileSucess(completed, failed);
  });
}

identitystub::TokenPair SignInTest::parentTokens() {
  // The stub issues a new parent pair for the fixed member on each call.
  return stub_->tokens().issueParentTokens("somchai");
}

}  // namespace signin
