/*
 * Keeps registrations as shared_ptrs in a vector under one mutex. A post copies the matching
 * registrations under the lock. For each one it re-checks removed and records its own thread in
 * callers before calling the handler without the lock; a scoped record then takes that entry out
 * and signals callEnded_. remove marks and erases registrations, then waits until every remaining
 * caller of them is the removing thread. The copied shared_ptrs keep an erased registration alive
 * until the post finishes with it.
 */
#include "platform/foundation/NSNotificationCenter.h"

#include <algorithm>
#include <thread>

namespace platform {

struct NSNotificationCenter::Registration {
  const void* observer;
  std::optional<std::string> name;
  Handler handler;  // never changed after the registration is made, so called without the lock
  // Guarded by the centre's mutex.
  bool removed = false;
  std::vector<std::thread::id> callers;  // one entry per call now running

  // A registration without a name matches every posted name.
  bool matches(const std::string& posted) const { return !name || *name == posted; }
};

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
  // Never destroyed: threads may still post while the process exits.
  static auto* center = new NSNotificationCenter();
  return *center;
}

void NSNotificationCenter::addObserver(const void* observer, Handler handler,
                                       std::optional<std::string> name) {
  if (!handler) return;
  auto registration = std::make_shared<Registration>();
  registration->observer = observer;
  registration->name = std::move(name);
  registration->handler = std::move(handler);
  std::lock_guard lock(mutex_);
  registrations_.push_back(std::move(registration));
}

void NSNotificationCenter::removeObserver(const void* observer) {
  remove(observer, nullptr);
}

void NSNotificationCenter::removeObserver(const void* observer, const std::string& name) {
  remove(observer, &name);
}

void NSNotificationCenter::remove(const void* observer, const std::string* name) {
  std::vector<std::shared_ptr<Registration>> gone;
  std::unique_lock lock(mutex_);
  std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
    if (r->observer != observer) return false;
    if (name && r->name != *name) return false;
    r->removed = true;
    gone.push_back(r);
    return true;
  });
  const auto self = std::this_thread::get_id();
  // The wait releases the mutex, so posts can end their records. Calls on this thread are
  // excluded, else a handler removing itself would wait forever on its own call.
  callEnded_.wait(lock, [&] {
    return std::all_of(gone.begin(), gone.end(), [&](const auto& r) {
      return std::all_of(r->callers.begin(), r->callers.end(),
                         [&](std::thread::id caller) { return caller == self; });
    });
  });
}

void NSNotificationCenter::postNotificationName(const std::string& name, std::any object) {
  const NSNotification notification(name, std::move(object));
  std::vector<std::shared_ptr<Registration>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      if (r->matches(name)) targets.push_back(r);
    }
  }
  const auto self = std::this_thread::get_id();
  for (const auto& registration : targets) {
    {
      std::lock_guard lock(mutex_);
      // removed is set under the same lock, so once remove has run, no new call of the handler
      // starts.
      if (registration->removed) continue;
      // One thread may appear more than once when a handler posts again from inside itself.
      registration->callers.push_back(self);
    }
    // Ends the call's record even when the handler throws, so that a removal waiting for it ends.
    struct CallRecord {
      NSNotificationCenter& center;
      Registration& registration;
      std::thread::id caller;
      ~CallRecord() {
        {
          std::lock_guard lock(center.mutex_);
          auto& callers = registration.callers;
          // Erases one entry of this thread, the one this record pushed, so find always succeeds.
          // Nested calls keep their own entries.
          callers.erase(std::find(callers.begin(), callers.end(), caller));
        }
        center.callEnded_.notify_all();
      }
    } record{*this, *registration, self};
    registration->handler(notification);
  }
}

std::size_t NSNotificationCenter::observationCount(const void* observer) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(registrations_.begin(), registrations_.end(),
                    [&](const auto& r) { return r->observer == observer; }));
}

}  // namespace platform
