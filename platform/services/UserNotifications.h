#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// A notification the app scheduled itself (the pre-10 local notification).
struct UILocalNotification {
  std::optional<std::string> alertBody;
  nlohmann::json userInfo = nlohmann::json::object();
};

// What the system does with a notification that arrives while the app is in front.
enum UNNotificationPresentationOptions : unsigned {
  UNNotificationPresentationOptionNone = 0,
  UNNotificationPresentationOptionBadge = 1u << 0,
  UNNotificationPresentationOptionSound = 1u << 1,
  UNNotificationPresentationOptionAlert = 1u << 2,
};

// The answer to a background fetch that a remote notification started.
enum class UIBackgroundFetchResult { NewData, NoData, Failed };

struct UNNotification {
  std::string identifier;
  std::optional<std::string> title;
  std::optional<std::string> body;
  nlohmann::json userInfo = nlohmann::json::object();
};

struct UNNotificationResponse {
  UNNotification notification;
  std::string actionIdentifier = "com.apple.UNNotificationDefaultActionIdentifier";
};

class UNUserNotificationCenter;

// Takes the notification centre's callbacks; main thread. The system needs each completion handler
// called once. The defaults stand for a delegate that does not implement the callback: nothing is
// presented, and the response is taken as handled.
class UNUserNotificationCenterDelegate {
 public:
  virtual ~UNUserNotificationCenterDelegate() = default;
  virtual void userNotificationCenter(
      UNUserNotificationCenter& center, const UNNotification& notification,
      std::function<void(UNNotificationPresentationOptions)> completionHandler);
  virtual void userNotificationCenter(UNUserNotificationCenter& center,
                                      const UNNotificationResponse& response,
                                      std::function<void()> completionHandler);
};

// The user-notification centre. It exists only from system version 10 on (UIDevice's
// systemVersion); below that currentNotificationCenter() gives null. Thread-safe.
class UNUserNotificationCenter {
 public:
  static std::shared_ptr<UNUserNotificationCenter> currentNotificationCenter();

  // Not retained: the delegate's owner keeps it; a delegate that has gone gets nothing.
  std::shared_ptr<UNUserNotificationCenterDelegate> delegate() const;
  void setDelegate(std::weak_ptr<UNUserNotificationCenterDelegate> delegate);

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<UNUserNotificationCenterDelegate> delegate_;
};

}  // namespace platform
