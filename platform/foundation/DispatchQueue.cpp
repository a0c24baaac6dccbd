/*
 * Runs tasks one by one on a worker thread started by the constructor. async appends to a
 * mutex-guarded deque and wakes the loop, which runs each task outside the lock. sync waits on a
 * promise that the wrapped task fulfils or fails. The destructor sets closing_, and the loop
 * returns only once the deque is empty.
 */
#include "platform/foundation/DispatchQueue.h"

#include <exception>
#include <future>

namespace platform {

DispatchQueue::DispatchQueue(std::string label) : label_(std::move(label)) {
  // Started in the body, after every member is built, so the loop never touches an unbuilt mutex
  // or deque.
  thread_ = std::thread([this] { loop(); });
}

DispatchQueue::~DispatchQueue() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    // A thread joining itself would throw, so the queue's own thread detaches instead.
    if (isCurrent()) {
      thread_.detach();  // the last owner let go from inside a task; the loop ends by itself
    } else {
      thread_.join();
    }
  }
}

void DispatchQueue::async(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void DispatchQueue::sync(const Task& task) {
  // Queuing here and then waiting would block the only thread able to run the task.
  if (isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  async([&task, &done] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

void DispatchQueue::loop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // closing and drained
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    if (task) task();
  }
}

}  // namespace platform
