/*
 * Turns each notification callback into one console line of JSON, then calls the completion
 * handler when one was given and is non-empty, with a fixed answer: NoData, no presentation, or
 * plain completion.
 */
#include "platform/services/CloudMessaging.h"

#include "platform/foundation/Console.h"

namespace platform {
namespace {

std::string text(const nlohmann::json& value) {
  // The replace handler substitutes invalid UTF-8 instead of throwing, so a bad payload still
  // logs; an indent of -1 keeps the text on one line.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Title and body appear only when the notification has them.
nlohmann::json describe(const UNNotification& n) {
  nlohmann::json out = {{"identifier", n.identifier}, {"userInfo", n.userInfo}};
  if (n.title) out["title"] = *n.title;
  if (n.body) out["body"] = *n.body;
  return out;
}

}  // namespace

void CloudMessagingBridge::didReceiveLocalNotification(const UILocalNotification& notification) {
  nlohmann::json out = {{"userInfo", notification.userInfo}};
  if (notification.alertBody) out["alertBody"] = *notification.alertBody;
  NSLog("Cloud messaging: local notification " + text(out));
}

void CloudMessagingBridge::didReceiveRemoteNotification(const nlohmann::json& userInfo) {
  NSLog("Cloud messaging: remote notification " + text(userInfo));
}

void CloudMessagingBridge::didReceiveRemoteNotification(
    const nlohmann::json& userInfo,
    std::function<void(UIBackgroundFetchResult)> completionHandler) {
  NSLog("Cloud messaging: remote notification with fetch handler " + text(userInfo));
  // The handler is moved into a local and checked before the call, so an empty std::function is
  // skipped rather than throwing bad_function_call.
  auto handler = std::move(completionHandler);
  if (handler) handler(UIBackgroundFetchResult::NoData);
}

void CloudMessagingBridge::willPresentNotification(
    const UNNotification& notification,
    std::function<void(UNNotificationPresentationOptions)> completionHandler) {
  NSLog("Cloud messaging: notification in foreground " + text(describe(notification)));
  auto handler = std::move(completionHandler);
  if (handler) handler(UNNotificationPresentationOptionNone);
}

void CloudMessagingBridge::didReceiveNotificationResponse(const UNNotificationResponse& response,
                                                          std::function<void()> completionHandler) {
  nlohmann::json out = describe(response.notification);
  out["actionIdentifier"] = response.actionIdentifier;
  NSLog("Cloud messaging: notification response " + text(out));
  auto handler = std::move(completionHandler);
  if (handler) handler();
}

}  // namespace platform
