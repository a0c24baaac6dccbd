#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/script/NativeModule.h"

namespace platform {

// Base of native modules that send events to the script. The script listens through
// `new NativeEventEmitter(NativeModules.<name>).addListener(event, fn)`, which returns a
// subscription with remove().
//
// The bridge calls startObserving() when the script's first listener of this module is added and
// stopObserving() when its last one is removed, alternately, on the module's method queue.
// sendEventWithName() may be called from any thread; the event reaches the listeners on the JS
// thread. An event with no listener is dropped, and nothing is buffered.
class ScriptEventEmitter : public NativeModule {
 public:
  ScriptEventEmitter();

  // The event names the script may listen to; asked once, on the JS thread, at bridge set-up.
  virtual std::vector<std::string> supportedEvents() = 0;
  virtual void startObserving() {}
  virtual void stopObserving() {}

  // `body` absent: the listeners are called with no argument. An unsupported name is reported on
  // the console and not sent.
  void sendEventWithName(const std::string& name, const std::optional<nlohmann::json>& body);

  int listenerCount() const;

 private:
  // Exported to the script's NativeEventEmitter.
  void addListener(std::string eventName);
  void removeListeners(double count);

  mutable std::mutex mutex_;
  int listeners_ = 0;
  std::vector<std::string> supported_;  // copied at first use, for checks from any thread
  bool supportedKnown_ = false;
};

}  // namespace platform
