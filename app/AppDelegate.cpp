/*
 * Starts the app and relays notification callbacks. application() starts performance monitoring
 * and puts a script root view for the "index" bundle into a new full-screen window. It then sets
 * the deep-link scheme, configures the cloud platform, makes this object the notification centre's
 * delegate and shows the launch screen. The other methods pass their arguments, and any completion
 * handler, unchanged to CloudMessagingBridge.
 */
#include "app/AppDelegate.h"

#include "app/ConfigurationTable.h"
#include "platform/foundation/Console.h"
#include "platform/script/BundleURLProvider.h"
#include "platform/script/LaunchScreen.h"
#include "platform/script/ScriptRootView.h"
#include "platform/services/CloudMessaging.h"
#include "platform/services/CloudPlatform.h"
#include "platform/services/PerformanceMonitor.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIViewController.h"

using namespace platform;

bool AppDelegate::application(UIApplication&, const nlohmann::json& launchOptions) {
  // A key missing from the table passes std::nullopt on as the token.
  PerformanceMonitor::startWithApplicationToken(configurationValue("NEW_RELIC_TOKEN"));

  auto jsCodeLocation =
      BundleURLProvider::sharedSettings().jsBundleURLForBundleRoot("index", std::nullopt);
  auto rootView =
      std::make_shared<ScriptRootView>(jsCodeLocation, "Halvane", nullptr, launchOptions);
  // All four components are 1.0, which gives opaque white behind the script content.
  rootView->setBackgroundColor(UIColor::colorWithRed(1.0, 1.0, 1.0, 1.0));

  // Kept in the member, so the window outlives this call.
  window = UIWindow::initWithFrame(UIScreen::mainScreen().bounds());
  auto rootViewController = std::make_shared<UIViewController>();
  rootViewController->setView(rootView);
  window->setRootViewController(rootViewController);
  window->makeKeyAndVisible();

  // The scheme is set on the default options before configure() is called; a missing key passes
  // std::nullopt.
  CloudPlatformOptions::defaultOptions().setDeepLinkURLScheme(
      configurationValue("APP_DEEPLINK_URL"));
  CloudPlatform::configure();

  // Without a current centre no delegate is set.
  if (auto center = UNUserNotificationCenter::currentNotificationCenter()) {
    // shared_from_this() throws std::bad_weak_ptr unless a std::shared_ptr already owns this
    // object.
    center->setDelegate(
        std::static_pointer_cast<UNUserNotificationCenterDelegate>(shared_from_this()));
  }

  LaunchScreenHolder::show();
  NSLog("Launch finished");
  // Reached only when nothing above threw, and then the answer is always true.
  return true;
}

void AppDelegate::didReceiveLocalNotification(UIApplication&,
                                              const UILocalNotification& notification) {
  CloudMessagingBridge::didReceiveLocalNotification(notification);
}

void AppDelegate::didReceiveRemoteNotification(UIApplication&, const nlohmann::json& userInfo) {
  CloudMessagingBridge::didReceiveRemoteNotification(userInfo);
}

void AppDelegate::didReceiveRemoteNotification(
    UIApplication&, const nlohmann::json& userInfo,
    std::function<void(UIBackgroundFetchResult)> completionHandler) {
  // The handler is moved into the bridge; this method never calls it itself.
  CloudMessagingBridge::didReceiveRemoteNotification(userInfo, std::move(completionHandler));
}

void AppDelegate::userNotificationCenter(
    UNUserNotificationCenter&, const UNNotification& notification,
    std::function<void(UNNotificationPresentationOptions)> completionHandler) {
  CloudMessagingBridge::willPresentNotification(notification, std::move(completionHandler));
}

void AppDelegate::userNotificationCenter(UNUserNotificationCenter&,
                                         const UNNotificationResponse& response,
                                         std::function<void()> completionHandler) {
  CloudMessagingBridge::didReceiveNotificationResponse(response, std::move(completionHandler));
}
