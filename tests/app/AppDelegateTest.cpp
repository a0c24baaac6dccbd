/*
 * Tests the app delegate's launch and its notification forwarding inside the test process. Each
 * launch test clears the process-wide platform state, writes a script bundle into a temporary
 * directory and points the bundle provider at it. It then calls the delegate's launch method and
 * judges the outcome from the captured console lines and the resulting window and
 * notification-centre state. The order of steps is read from the position of each expected line's
 * first occurrence. The notification test calls the forwarding methods directly, without a launch.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string_view>

#include "app/AppDelegate.h"
#include "app/ConfigurationTable.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/script/BundleURLProvider.h"
#include "platform/script/LaunchScreen.h"
#include "platform/script/ScriptRootView.h"
#include "platform/services/CloudPlatform.h"
#include "platform/services/PerformanceMonitor.h"
#include "platform/uikit/UIDevice.h"
#include "tests/support/TestEnvironment.h"

using namespace platform;

namespace {

// Shared launch fixture: both SetUp and TearDown reset the platform, so each test starts from
// defaults whatever the previous one left behind.
class Launch : public ::testing::Test {
 protected:
  void SetUp() override { resetPlatform(); }
  // The delegate is released first, then the bundle override is cleared, so a later test cannot
  // launch from this test's temporary path.
  void TearDown() override {
    delegate_.reset();
    BundleURLProvider::sharedSettings().setPackagedBundleOverride(std::nullopt);
    resetPlatform();
  }
  // Undoes what a launch changes: the application's delegate, the cloud platform, performance
  // monitoring, the launch screen, the device's system version and the centre's delegate. The
  // centre can be absent, as it is under a system version below ten, hence the check before
  // clearing it.
  static void resetPlatform() {
    UIApplication::sharedApplication().reset();
    CloudPlatform::reset();
    PerformanceMonitor::reset();
    LaunchScreenHolder::reset();
    UIDevice::currentDevice().resetToDefaults();
    if (auto center = UNUserNotificationCenter::currentNotificationCenter())
      center->setDelegate({});
  }

  // Launches with a bundle of the given source (or a path that does not exist when null).
  bool launch(const char* source) {
    // With a null source nothing is written, and each fixture has its own temporary directory, so
    // the path does not exist.
    std::string path = dir_.path() + "/test.jsbundle";
    if (source) std::ofstream(path) << source;
    BundleURLProvider::sharedSettings().setPackagedBundleOverride(path);
    delegate_ = std::make_shared<AppDelegate>();
    UIApplication::sharedApplication().setDelegate(delegate_);
    // The options {"from":"test"} reappear as "launchOptions" in the script's PROPS line.
    return delegate_->application(UIApplication::sharedApplication(), {{"from", "test"}});
  }

  // Index of the first console line that begins with the prefix, or -1. rfind at position 0 only
  // tests the start of each line.
  int indexOf(const std::string& prefix) const {
    auto lines = console_.lines();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }

  testsupport::TempDir dir_;
  ConsoleCapture console_{true};
  std::shared_ptr<AppDelegate> delegate_;
};

// Hides the launch screen only after a while, so that the launch is seen waiting for it.
constexpr const char* kHidingBundle = R"(
  AppRegistry.registerComponent('Halvane', () => (props) => {
    console.log('PROPS ' + JSON.stringify(props));
    setTimeout(() => { console.log('HIDING'); NativeModules.LaunchScreen.hide(); }, 100);
  });
)";

// The watcher samples the window and the centre at the exact moment each of the two announcing
// lines is written, which the final console order alone cannot show.
TEST_F(Launch, RunsItsStepsInOrderAndReturnsOnceTheScriptHidTheLaunchScreen) {
  // What the launch had done by the moment the platform was configured, and by the moment the
  // launch screen was shown (both steps announce themselves on the main thread).
  struct Moment {
    bool windowKeyAndVisible = false;
    bool centreHasDelegate = false;
  };
  // Both stay empty unless their line is seen, which the ASSERT_TRUE checks below catch.
  std::optional<Moment> configuredAt, shownAt;
  auto now = [&] {
    Moment moment;
    auto window = delegate_ ? delegate_->window : nullptr;
    moment.windowKeyAndVisible = window && window->isKeyWindow() && !window->isHidden();
    auto center = UNUserNotificationCenter::currentNotificationCenter();
    moment.centreHasDelegate = center && center->delegate();
    return moment;
  };
  ConsoleCapture watch(true, [&](std::string_view line) {
    if (line.rfind("Cloud platform configured", 0) == 0) configuredAt = now();
    if (line == "Launch screen shown") shownAt = now();
  });

  ASSERT_TRUE(launch(kHidingBundle));
  // Launch returned true only after the script's 100 ms timer had hidden the launch screen.
  EXPECT_TRUE(LaunchScreenHolder::wasHidden());

  const std::string order[] = {
      "Performance monitoring started",
      "Running application \"Halvane\"",
      "PROPS {\"initialProps\":null,\"launchOptions\":{\"from\":\"test\"}}",
      "HIDING",
      "Launch screen hidden",
      "Launch finished",
  };
  // Each expected line must be present before its position is compared; otherwise a missing line's
  // -1 would pass a less-than check.
  for (size_t i = 0; i < std::size(order); ++i) {
    SCOPED_TRACE(order[i]);
    ASSERT_GE(indexOf(order[i]), 0);
    if (i > 0) {
      EXPECT_LT(indexOf(order[i - 1]), indexOf(order[i]));
    }
  }
  // The window is key and visible before the platform is configured; the notification centre's
  // delegate is set after that and before the launch screen is shown, which comes last.
  const std::string configured = "Cloud platform configured (deep-link URL scheme: " +
                                 configurationValue("APP_DEEPLINK_URL").value() + ")";
  // value() throws if the table lacks the key, so the test cannot silently build the wrong
  // expected line.
  EXPECT_LT(indexOf("Performance monitoring started"), indexOf(configured));
  EXPECT_LT(indexOf(configured), indexOf("Launch screen shown"));
  EXPECT_LT(indexOf("Launch screen shown"), indexOf("HIDING"));
  ASSERT_TRUE(configuredAt);
  EXPECT_TRUE(configuredAt->windowKeyAndVisible);
  EXPECT_FALSE(configuredAt->centreHasDelegate);
  ASSERT_TRUE(shownAt);
  EXPECT_TRUE(shownAt->windowKeyAndVisible);
  EXPECT_TRUE(shownAt->centreHasDelegate);

  EXPECT_EQ(CloudPlatform::deepLinkURLScheme(), configurationValue("APP_DEEPLINK_URL"));
  auto center = UNUserNotificationCenter::currentNotificationCenter();
  ASSERT_TRUE(center);
  // The cast yields the base-class pointer that the centre stores, so the two addresses compare
  // like with like.
  EXPECT_EQ(center->delegate().get(),
            static_cast<UNUserNotificationCenterDelegate*>(delegate_.get()));
}

TEST_F(Launch, PutsTheScriptRootViewInAPlainControllerOfTheKeyWindow) {
  ASSERT_TRUE(launch(kHidingBundle));
  auto window = delegate_->window;
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_FALSE(window->isHidden());
  auto screen = UIScreen::mainScreen().bounds();
  EXPECT_EQ(window->frame().size.width, screen.size.width);
  EXPECT_EQ(window->frame().size.height, screen.size.height);
  auto controller = window->rootViewController();
  ASSERT_TRUE(controller);
  const UIViewController& rootController = *controller;
  // Comparing typeid of the referenced object demands exactly UIViewController, not a subclass of
  // it.
  EXPECT_EQ(typeid(rootController), typeid(UIViewController));
  auto root = std::dynamic_pointer_cast<ScriptRootView>(controller->view());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->moduleName(), "Halvane");
  EXPECT_EQ(root->bridge()->bundleURL(), dir_.path() + "/test.jsbundle");
  EXPECT_TRUE(sameColor(root->backgroundColor(), UIColor::colorWithRed(1, 1, 1, 1)));
}

// Bundle path missing and system version 9.3: launch still returns true, logs the load failure and
// hides the launch screen before finishing.
TEST_F(Launch, ReturnsWhenTheBundleFailsAndSkipsTheCentreBeforeVersionTen) {
  UIDevice::currentDevice().setSystemVersion("9.3");
  EXPECT_TRUE(launch(nullptr));
  EXPECT_GE(indexOf("Could not load the script bundle from "), 0);
  EXPECT_LT(indexOf("Launch screen hidden"), indexOf("Launch finished"));
  // No centre exists below version ten; once the defaults are restored one exists and has no
  // delegate, showing the launch never set one.
  EXPECT_FALSE(UNUserNotificationCenter::currentNotificationCenter());
  UIDevice::currentDevice().resetToDefaults();
  EXPECT_FALSE(UNUserNotificationCenter::currentNotificationCenter()->delegate());

  delegate_.reset();
  resetPlatform();
  console_.clear();
  // The stray "(;" makes the bundle fail to parse, yet the launch still reaches "Launch finished".
  EXPECT_TRUE(launch("AppRegistry.registerComponent('Halvane', () => () => {\n  (;\n});"));
  EXPECT_GE(indexOf("Script error: SyntaxError"), 0);
  EXPECT_GE(indexOf("Launch finished"), 0);
}

// Forwarding needs no launch: a fresh delegate is called directly and each call writes one console
// line.
TEST_F(Launch, ForwardsEachNotificationWithItsHandlerCalledOnce) {
  auto delegate = std::make_shared<AppDelegate>();
  auto& app = UIApplication::sharedApplication();
  auto& center = *UNUserNotificationCenter::currentNotificationCenter();
  int fetchCalls = 0, presentCalls = 0, responseCalls = 0;
  // The starting values differ from the expected ones, so the checks below prove each handler
  // wrote its argument.
  UIBackgroundFetchResult fetchResult = UIBackgroundFetchResult::Failed;
  UNNotificationPresentationOptions presented = UNNotificationPresentationOptionAlert;
  UNNotification notification{"n1", "Title", "Body", {{"k", "v"}}};

  delegate->didReceiveLocalNotification(app, UILocalNotification{"Wake up", {{"id", 1}}});
  delegate->didReceiveRemoteNotification(app, {{"id", 2}});
  delegate->didReceiveRemoteNotification(app, {{"id", 3}}, [&](UIBackgroundFetchResult r) {
    ++fetchCalls;
    fetchResult = r;
  });
  delegate->userNotificationCenter(center, notification, [&](UNNotificationPresentationOptions o) {
    ++presentCalls;
    presented = o;
  });
  delegate->userNotificationCenter(center, UNNotificationResponse{notification, "open"},
                                   [&] { ++responseCalls; });

  // The JSON keys come out in alphabetical order, such as body, identifier, title, userInfo.
  EXPECT_EQ(
      console_.lines(),
      (std::vector<std::string>{
          R"(Cloud messaging: local notification {"alertBody":"Wake up","userInfo":{"id":1}})",
          R"(Cloud messaging: remote notification {"id":2})",
          R"(Cloud messaging: remote notification with fetch handler {"id":3})",
          R"(Cloud messaging: notification in foreground {"body":"Body","identifier":"n1","title":"Title","userInfo":{"k":"v"}})",
          R"(Cloud messaging: notification response {"actionIdentifier":"open","body":"Body","identifier":"n1","title":"Title","userInfo":{"k":"v"}})",
      }));
  EXPECT_EQ(fetchCalls, 1);
  EXPECT_EQ(fetchResult, UIBackgroundFetchResult::NoData);
  EXPECT_EQ(presentCalls, 1);
  EXPECT_EQ(presented, UNNotificationPresentationOptionNone);
  EXPECT_EQ(responseCalls, 1);
}

}  // namespace
