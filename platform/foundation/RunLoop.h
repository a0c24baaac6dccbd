#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

using Task = std::function<void()>;

// The process's main run loop: a task queue plus timers, run by one thread (the main thread).
//
// Threads: post(), postAfter(), cancel() and stop() may be called from any thread; the run
// functions only from the loop's own thread. Tasks run without any lock held, so a task may post,
// cancel timers or spin the loop again (nested runUntil, as the launch screen does).
class RunLoop {
 public:
  using TimerId = std::uint64_t;

  // The main loop. Its thread is the first thread that asks for it, unless bindToCurrentThread()
  // names another one (the app's main() and each test do so first thing).
  static RunLoop& main();

  RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  void bindToCurrentThread();
  bool isCurrent() const;

  void post(Task task);
  // Runs the task once after the delay (seconds, monotonic clock); 0 means "on the next turn after
  // the tasks already queued". The id stays valid for cancel() until the timer fired. Delays are
  // capped at about 31 years (1e9 s); a negative or NaN delay counts as 0.
  TimerId postAfter(double seconds, Task task);
  void cancel(TimerId id);

  // Runs until stop() is called (from a task or from another thread).
  void run();
  void stop();
  // Runs tasks for the given time and returns.
  void runFor(double seconds);
  // Runs tasks until the condition holds (checked before the first wait and after every batch) or
  // the timeout passes. Returns whether the condition held.
  bool runUntil(const std::function<bool()>& condition, double timeoutSeconds);

  // Drops every queued task and timer (test tear-down).
  void reset();

 private:
  using Clock = std::chrono::steady_clock;
  // Runs what is due now; otherwise waits at most until `deadline` for something to become due.
  // Returns true when it ran at least one task. `wakeOnStop` lets run() notice stop().
  bool runOnce(Clock::time_point deadline, bool wakeOnStop);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::multimap<Clock::time_point, std::pair<TimerId, Task>> timers_;
  TimerId nextTimer_ = 1;
  bool stopRequested_ = false;
  std::thread::id owner_;
};

// Runs on the main loop's thread. From the main thread itself the task is queued, not run inline.
void dispatchMainAsync(Task task);
// Runs the task on the main thread and waits for it. On the main thread it runs inline; from any
// other thread it is queued and the caller blocks until the main loop (which must be spinning, as
// it is in every run function above) has run it. An exception thrown by the task is rethrown here.
void dispatchMainSync(const Task& task);

}  // namespace platform
