/*
 * Gives the notification-centre delegate default answers and hands out one shared centre, gated on
 * the system's major version.
 */
#include "platform/services/UserNotifications.h"

#include <cstdlib>

#include "platform/uikit/UIDevice.h"

namespace platform {

void UNUserNotificationCenterDelegate::userNotificationCenter(
    UNUserNotificationCenter&, const UNNotification&,
    std::function<void(UNNotificationPresentationOptions)> completionHandler) {
  // Without an overriding delegate the handler still runs once, with no presentation options.
  if (completionHandler) completionHandler(UNNotificationPresentationOptionNone);
}

void UNUserNotificationCenterDelegate::userNotificationCenter(
    UNUserNotificationCenter&, const UNNotificationResponse&,
    std::function<void()> completionHandler) {
  if (completionHandler) completionHandler();
}

std::shared_ptr<UNUserNotificationCenter> UNUserNotificationCenter::currentNotificationCenter() {
  static auto center = std::make_shared<UNUserNotificationCenter>();
  // atoi reads the leading digits, so "9.3" gives 9 and "10.0" gives 10; an unparsable version
  // gives 0 and so null. From 10 on, each call returns the same static centre.
  int major = std::atoi(UIDevice::currentDevice().systemVersion().c_str());
  return major >= 10 ? center : nullptr;
}

std::shared_ptr<UNUserNotificationCenterDelegate> UNUserNotificationCenter::delegate() const {
  std::lock_guard lock(mutex_);
  // lock() yields null once the delegate's owner has released it.
  return delegate_.lock();
}

void UNUserNotificationCenter::setDelegate(
    std::weak_ptr<UNUserNotificationCenterDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

}  // namespace platform
