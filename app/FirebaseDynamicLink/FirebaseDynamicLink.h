#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/foundation/NSNotificationCenter.h"
#include "platform/script/EventEmitter.h"

// Posted on the default notification centre when a deep link reaches the app. Its object is the
// link's platform::NSURL, or none when a universal link did not resolve to a link.
inline constexpr const char* kDeepLinkReceivedNotification = "DEEPLINKRECEIVED";

// The script's deep-link events, `NativeModules.FirebaseDynamicLink`: while the script listens,
// each deep link becomes the event "onDeepLinkReceived" with the URL's text as body (no body when
// the link has no URL). A link that comes while the script does not listen is dropped; nothing is
// kept for a later listener. The module exports no methods and no constants.
//
// Threads: the bridge calls the start and stop hooks on the module's queue; deepLinkReceived runs
// on whatever thread posts the notification. `hasListeners_` is the one value both sides touch,
// hence atomic. The observation holds the module weakly and the destructor removes it, and the
// centre does not let a removal return while another thread is still inside the handler, so a
// post never reaches a module that has gone.
class FirebaseDynamicLink : public platform::ScriptEventEmitter {
 public:
  static constexpr const char* kDeepLinkReceivedEvent = "onDeepLinkReceived";

  FirebaseDynamicLink() = default;
  ~FirebaseDynamicLink() override;

  std::vector<std::string> supportedEvents() override;
  // The script's first listener came: observe the notification.
  void startObserving() override;
  // Its last listener went: stop observing every notification.
  void stopObserving() override;

  void deepLinkReceived(const platform::NSNotification& notification);

  bool hasListeners() const { return hasListeners_.load(); }

 private:
  std::atomic<bool> hasListeners_{false};
};
