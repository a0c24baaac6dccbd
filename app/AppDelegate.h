#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/services/NSUserActivity.h"
#include "platform/services/UserNotifications.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIWindow.h"

// The app's delegate: brings the script UI up at launch and passes the system's notification
// callbacks on to the cloud-messaging bridge. Every call comes on the main thread. Make it with
// std::make_shared (it hands itself to the notification centre as a weak delegate).
class AppDelegate : public platform::UIResponder,
                    public platform::UIApplicationDelegate,
                    public platform::UNUserNotificationCenterDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  // The app's only window, set at launch.
  std::shared_ptr<platform::UIWindow> window;

  // The launch: starts the monitoring agent, runs the script bundle in the window's root view,
  // configures the cloud platform, takes the notification centre's callbacks and returns once the
  // launch screen has been hidden. Always returns true.
  bool application(platform::UIApplication& application,
                   const nlohmann::json& launchOptions) override;

  // Notifications, each handed on unchanged; the bridge calls the completion handlers.
  void didReceiveLocalNotification(platform::UIApplication& application,
                                   const platform::UILocalNotification& notification);
  void didReceiveRemoteNotification(platform::UIApplication& application,
                                    const nlohmann::json& userInfo);
  void didReceiveRemoteNotification(
      platform::UIApplication& application, const nlohmann::json& userInfo,
      std::function<void(platform::UIBackgroundFetchResult)> completionHandler);
  void userNotificationCenter(
      platform::UNUserNotificationCenter& center, const platform::UNNotification& notification,
      std::function<void(platform::UNNotificationPresentationOptions)> completionHandler) override;
  void userNotificationCenter(platform::UNUserNotificationCenter& center,
                              const platform::UNNotificationResponse& response,
                              std::function<void()> completionHandler) override;

  // Opened URLs and continued user activities (app/FirebaseDynamicLink/AppDelegateURLHandling.cpp).
  // An opened URL that the deep-link service takes as a link posts kDeepLinkReceivedNotification
  // with the link's URL and answers true; any other answers false and posts nothing. The options,
  // source application and annotation are not read. A continued activity's web page URL goes to
  // the service as a universal link: the answer is the service's, and the notification follows
  // later, on the main loop, with the link's URL or none when it did not resolve. The restoration
  // handler is never called.
  bool openURL(platform::UIApplication& application, const std::string& url,
               const nlohmann::json& options);
  bool openURL(platform::UIApplication& application, const std::string& url,
               const std::optional<std::string>& sourceApplication,
               const nlohmann::json& annotation);
  bool continueUserActivity(platform::UIApplication& application,
                            const platform::NSUserActivity& userActivity,
                            std::function<void()> restorationHandler);
};
