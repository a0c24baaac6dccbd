#pragma once

#include <any>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One notification as its observers see it: a name and an object. The object is whatever the
// poster hands over, held in a std::any; an empty std::any is "no object". Observers read it with
// std::any_cast<T>(&notification.object()) and treat a value of another type as no object. There
// is no user information.
class NSNotification {
 public:
  NSNotification(std::string name, std::any object)
      : name_(std::move(name)), object_(std::move(object)) {}

  const std::string& name() const { return name_; }
  const std::any& object() const { return object_; }

 private:
  std::string name_;
  std::any object_;
};

// The process's in-process notification centre.
//
// Observers are identified by a token of the caller's choosing, a const void* (usually the
// observing object's address); the centre never dereferences it. Each addObserver() call is one
// registration: adding the same observer twice for a name makes its handler run twice per post.
// Observers receive notifications from every sender; there is no filtering by object.
//
// Posting is synchronous: postNotificationName() runs the matching handlers on the posting thread,
// in the order they were registered, and returns when they have all run. The registrations are
// taken when the post starts: an observer added during a post is first called by the next post;
// one removed during a post, before its turn, is not called by it.
//
// Threads: every member may be called from any thread, and from inside a handler: a handler may
// post, add observers, and remove observers, itself included. No lock is held while a handler
// runs. Posts from different threads run their handlers at the same time, so a handler that
// several threads may post to must be thread-safe itself.
//
// Removal: when removeObserver() returns, the removed handlers are not started again by any post,
// and no call of them is still running on another thread: removeObserver() waits for calls that
// other threads' posts have already started. This lets an object remove itself in its destructor
// and then go, even while another thread is posting. The one call it does not wait for is one
// running on the calling thread itself (a handler removing itself, or an observer destroyed inside
// its own handler): that call goes on to its end. Because of that wait, a handler must not remove
// an observer whose handler may, at that moment, be waiting on the handler's own thread.
//
// An exception thrown by a handler leaves the post at once (later observers are not called for
// that post) and reaches the poster; the centre stays consistent.
class NSNotificationCenter {
 public:
  using Handler = std::function<void(const NSNotification&)>;

  static NSNotificationCenter& defaultCenter();

  NSNotificationCenter() = default;
  NSNotificationCenter(const NSNotificationCenter&) = delete;
  NSNotificationCenter& operator=(const NSNotificationCenter&) = delete;

  // Registers `handler` for notifications named `name`, or for every name when `name` has no
  // value. An empty handler registers nothing.
  void addObserver(const void* observer, Handler handler, std::optional<std::string> name);
  // Removes every registration of the observer.
  void removeObserver(const void* observer);
  // Removes the observer's registrations for exactly this name; one for every name stays.
  void removeObserver(const void* observer, const std::string& name);

  // `object` empty: the notification has no object.
  void postNotificationName(const std::string& name, std::any object = {});

  // How many registrations the observer has now.
  std::size_t observationCount(const void* observer) const;

 private:
  struct Registration;
  void remove(const void* observer, const std::string* name);

  mutable std::mutex mutex_;
  std::condition_variable callEnded_;
  std::vector<std::shared_ptr<Registration>> registrations_;
};

}  // namespace platform
