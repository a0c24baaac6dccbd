#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "platform/services/UserNotifications.h"

namespace platform {

// The cloud-messaging side of the notification callbacks. The app delegate hands every
// notification callback here unchanged, completion handlers included.
//
// Each entry point writes one console line that names the kind of notification and its content
// ("Cloud messaging: remote notification {...}"), and calls the completion handler it was given
// exactly once before it returns: no background data is fetched (NoData), a notification that
// arrives while the app is in front is not presented by the system (the script decides what to
// show), and a response is done once recorded. Main thread.
class CloudMessagingBridge {
 public:
  static void didReceiveLocalNotification(const UILocalNotification& notification);
  static void didReceiveRemoteNotification(const nlohmann::json& userInfo);
  static void didReceiveRemoteNotification(
      const nlohmann::json& userInfo,
      std::function<void(UIBackgroundFetchResult)> completionHandler);
  static void willPresentNotification(
      const UNNotification& notification,
      std::function<void(UNNotificationPresentationOptions)> completionHandler);
  static void didReceiveNotificationResponse(const UNNotificationResponse& response,
                                             std::function<void()> completionHandler);
};

}  // namespace platform
