#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <exception>
#include <future>
#include <vector>

namespace platform {
namespace {

// The longest wait the loop's clock arithmetic takes: about 31 years. A longer delay (a page's
// refresh of 99999999999 s, say) would overflow the clock's nanosecond count and come out as a
// time long past, so it waits this long instead.
constexpr double kMaxWaitSeconds = 1e9;

// The time `seconds` from `now`; no wait for a negative or NaN delay, the longest wait for a
// longer or infinite one.
std::chrono::steady_clock::time_point after(std::chrono::steady_clock::time_point now,
                                            double seconds) {
  if (!(seconds > 0)) return now;
  seconds = std::min(seconds, kMaxWaitSeconds);
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
}

}  // namespace

RunLoop& RunLoop::main() {
  static RunLoop* loop = [] {
    auto* l = new RunLoop();  // never destroyed: worker threads may post until the process exits
    l->bindToCurrentThread();
    return l;
  }();
  return *loop;
}

RunLoop::RunLoop() = default;

void RunLoop::bindToCurrentThread() {
  std::lock_guard lock(mutex_);
  owner_ = std::this_thread::get_id();
}

bool RunLoop::isCurrent() const {
  std::lock_guard lock(mutex_);
  return owner_ == std::this_thread::get_id();
}

void RunLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

RunLoop::TimerId RunLoop::postAfter(double seconds, Task task) {
  const auto due = after(Clock::now(), seconds);
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = nextTimer_++;
    timers_.emplace(due, std::make_pair(id, std::move(task)));
  }
  wake_.notify_all();
  return id;
}

void RunLoop::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.first == id) {
      timers_.erase(it);
      return;
    }
  }
}

void RunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  wake_.notify_all();
}

void RunLoop::reset() {
  std::deque<Task> tasks;
  std::multimap<Clock::time_point, std::pair<TimerId, Task>> timers;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
    timers.swap(timers_);
    stopRequested_ = false;
  }
  // Destroyed outside the lock: a task's captures may post or cancel while they go.
}

bool RunLoop::runOnce(Clock::time_point deadline, bool wakeOnStop) {
  std::vector<Task> batch;
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      auto now = Clock::now();
      bool timerDue = !timers_.empty() && timers_.begin()->first <= now;
      if (!tasks_.empty() || timerDue || (wakeOnStop && stopRequested_)) break;
      auto wakeAt = deadline;
      if (!timers_.empty() && timers_.begin()->first < wakeAt) wakeAt = timers_.begin()->first;
      if (now >= deadline) return false;
      wake_.wait_until(lock, wakeAt);
    }
    // Tasks queued so far, then every timer that is due; later posts wait for the next batch.
    batch.reserve(tasks_.size());
    while (!tasks_.empty()) {
      batch.push_back(std::move(tasks_.front()));
      tasks_.pop_front();
    }
    auto now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
      batch.push_back(std::move(timers_.begin()->second.second));
      timers_.erase(timers_.begin());
    }
  }
  for (auto& task : batch) {
    if (task) task();
  }
  return !batch.empty();
}

void RunLoop::run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopRequested_) {
        stopRequested_ = false;
        return;
      }
    }
    runOnce(Clock::now() + std::chrono::hours(24), true);
  }
}

void RunLoop::runFor(double seconds) {
  const auto deadline = after(Clock::now(), seconds);
  while (Clock::now() < deadline) runOnce(deadline, false);
}

bool RunLoop::runUntil(const std::function<bool()>& condition, double timeoutSeconds) {
  const auto deadline = after(Clock::now(), timeoutSeconds);
  for (;;) {
    if (condition()) return true;
    auto now = Clock::now();
    if (now >= deadline) return false;
    // The condition may be made true by another thread without posting anything: look again at
    // least every few milliseconds.
    runOnce(std::min(deadline, now + std::chrono::milliseconds(5)), false);
  }
}

void dispatchMainAsync(Task task) {
  RunLoop::main().post(std::move(task));
}

void dispatchMainSync(const Task& task) {
  RunLoop& loop = RunLoop::main();
  if (loop.isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  loop.post([&task, &done] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

}  // namespace platform
