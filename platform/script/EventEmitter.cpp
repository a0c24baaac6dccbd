/*
 * Counts the script's listeners of one emitter module and gates events on that count. The exported
 * addListener and removeListeners move the count. They call startObserving on the step from 0 to 1
 * and stopObserving on the step back to 0. sendEventWithName checks the name against the supported
 * list, cached at the first send, and forwards it through the bridge only while a listener exists.
 */
#include "platform/script/EventEmitter.h"

#include <algorithm>

#include "platform/foundation/Console.h"
#include "platform/script/BridgeCore.h"

namespace platform {

ScriptEventEmitter::ScriptEventEmitter() {
  exportMethod("addListener", &ScriptEventEmitter::addListener);
  exportMethod("removeListeners", &ScriptEventEmitter::removeListeners);
}

int ScriptEventEmitter::listenerCount() const {
  std::lock_guard lock(mutex_);
  return listeners_;
}

void ScriptEventEmitter::addListener(std::string) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    first = ++listeners_ == 1;
  }
  // The hook runs after the lock is released, so an override can call listenerCount or send events
  // without deadlocking on mutex_.
  if (first) startObserving();
}

void ScriptEventEmitter::removeListeners(double count) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    // The count is clamped to the current total, then truncated. With 5 listeners,
    // removeListeners(2.7) removes 2. With 1 listener, removeListeners(3) removes 1. Zero,
    // negative or NaN remove nothing and fire no hook.
    int n = count > 0 ? static_cast<int>(std::min<double>(count, listeners_)) : 0;
    if (n == 0) return;
    listeners_ -= n;
    last = listeners_ == 0;
  }
  if (last) stopObserving();
}

void ScriptEventEmitter::sendEventWithName(const std::string& name,
                                           const std::optional<nlohmann::json>& body) {
  {
    std::lock_guard lock(mutex_);
    if (!supportedKnown_) {
      // The virtual supportedEvents() runs under the lock, on whichever thread sends first.
      supported_ = supportedEvents();
      supportedKnown_ = true;
    }
    if (std::find(supported_.begin(), supported_.end(), name) == supported_.end()) {
      std::string list;
      // Builds "`a`, `b`" for the console message.
      for (const auto& s : supported_) list += (list.empty() ? "`" : ", `") + s + "`";
      NSLog("`" + name + "` is not a supported event type for " + moduleName() +
            ". Supported events are: " + list);
      return;
    }
    if (listeners_ == 0) return;
  }
  // If the bridge is gone, the event is dropped.
  if (auto core = bridgeCore()) core->sendEvent(moduleName(), name, body);
}

}  // namespace platform
