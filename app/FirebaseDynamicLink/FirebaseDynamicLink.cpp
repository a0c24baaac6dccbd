/*
 * Turns deep-link notifications into script events while the script listens. startObserving
 * subscribes, deepLinkReceived forwards each post, and stopObserving or the destructor
 * unsubscribes.
 */
#include "app/FirebaseDynamicLink/FirebaseDynamicLink.h"

#include <any>
#include <memory>

#include "platform/foundation/NSURL.h"
#include "platform/script/ModuleRegistry.h"

using namespace platform;

FirebaseDynamicLink::~FirebaseDynamicLink() {
  // Unsubscribing here keeps the centre from calling into a destroyed module.
  NSNotificationCenter::defaultCenter().removeObserver(this);
}

std::vector<std::string> FirebaseDynamicLink::supportedEvents() {
  return {kDeepLinkReceivedEvent};
}

void FirebaseDynamicLink::startObserving() {
  hasListeners_ = true;
  NSNotificationCenter::defaultCenter().addObserver(
      this,
      [weak = weak_from_this()](const NSNotification& notification) {
        if (auto self = weak.lock()) {
          static_cast<FirebaseDynamicLink&>(*self).deepLinkReceived(notification);
        }
      },
      kDeepLinkReceivedNotification);
}

void FirebaseDynamicLink::stopObserving() {
  hasListeners_ = false;
  NSNotificationCenter::defaultCenter().removeObserver(this);
}

void FirebaseDynamicLink::deepLinkReceived(const NSNotification& notification) {
  // Null when the object is empty or is not an NSURL; the event then has no body.
  const auto* url = std::any_cast<NSURL>(&notification.object());
  if (!hasListeners_) return;
  sendEventWithName(kDeepLinkReceivedEvent,
                    url ? std::optional<nlohmann::json>(url->absoluteString()) : std::nullopt);
}

HALVANE_EXPORT_MODULE(FirebaseDynamicLink);
