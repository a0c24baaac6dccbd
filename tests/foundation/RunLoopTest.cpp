/*
 * Exercises the single loop returned by RunLoop::main() together with DispatchQueue and
 * dispatchMainSync. Each test spins that shared loop with runUntil, runFor or run until its own
 * tasks have fired. Cancelling, giving up on a timeout and stopping from another thread each have
 * to end the wait. Because every test uses the same loop, a test cancels timers it leaves behind
 * so that they do not stay pending for the tests after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"

using platform::RunLoop;

namespace {

TEST(RunLoop, RunsPostedTasksAndDueTimersInOrder) {
  auto& loop = RunLoop::main();
  std::vector<int> order;
  // Expected order: the plain post runs first, then the zero-delay timer, then the 20 ms one. The
  // 10 ms timer is cancelled before the loop runs, so 99 must never be pushed.
  loop.postAfter(0.02, [&] { order.push_back(3); });
  loop.post([&] { order.push_back(1); });
  loop.postAfter(0, [&] { order.push_back(2); });
  auto cancelled = loop.postAfter(0.01, [&] { order.push_back(99); });
  loop.cancel(cancelled);
  ASSERT_TRUE(loop.runUntil([&] { return order.size() == 3; }, 5));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // Spinning 30 ms more passes the cancelled timer's due time and shows that none of the timers
  // fires twice.
  loop.runFor(0.03);
  EXPECT_EQ(order.size(), 3u);
}

// A delay past what the clock can count (a page's refresh of 99999999999 s) waits as long as the
// loop can wait rather than wrapping round to a time long past; NaN and negative delays are due at
// once.
TEST(RunLoop, VeryLongDelaysWaitAndOddOnesRunAtOnce) {
  auto& loop = RunLoop::main();
  int longFired = 0;
  int oddFired = 0;
  const double longDelays[] = {99999999999.0, 1e300, std::numeric_limits<double>::infinity()};
  std::vector<RunLoop::TimerId> timers;
  for (double delay : longDelays) timers.push_back(loop.postAfter(delay, [&] { ++longFired; }));
  loop.postAfter(std::numeric_limits<double>::quiet_NaN(), [&] { ++oddFired; });
  loop.postAfter(-5, [&] { ++oddFired; });
  // NaN and the negative delay must both fire within the 5 s limit.
  EXPECT_TRUE(loop.runUntil([&] { return oddFired == 2; }, 5));
  // After 50 ms the long timers are expected not to have fired, so none of the three delays may
  // wrap round to a time already past.
  loop.runFor(0.05);
  EXPECT_EQ(longFired, 0);
  // They would otherwise stay pending on the shared main loop.
  for (auto id : timers) loop.cancel(id);
}

TEST(RunLoop, RunUntilGivesUpAfterTimeout) {
  EXPECT_FALSE(RunLoop::main().runUntil([] { return false; }, 0.05));
}

TEST(RunLoop, StopEndsRunFromAnotherThread) {
  auto& loop = RunLoop::main();
  std::atomic<bool> ran{false};
  std::thread other([&] {
    loop.post([&] { ran = true; });
    // The post comes before stop, but run() may return before the task has run.
    loop.stop();
  });
  loop.run();
  other.join();
  // This picks up the task that stop may have left unrun, waiting at most 5 s.
  loop.runUntil([&] { return ran.load(); }, 5);
  EXPECT_TRUE(ran);
}

TEST(RunLoop, NestedSpinInsideATaskKeepsRunningOtherTasks) {
  auto& loop = RunLoop::main();
  bool inner = false, outerDone = false;
  loop.post([&] {
    loop.postAfter(0.01, [&] { inner = true; });
    // A runUntil nested inside a running task must still fire the timer that the task posted, or
    // outerDone is never set.
    EXPECT_TRUE(loop.runUntil([&] { return inner; }, 5));
    outerDone = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return outerDone; }, 5));
}

TEST(DispatchMainSync, FromAQueueWhileMainSpinsDoesNotDeadlock) {
  platform::DispatchQueue queue("test.queue");
  std::atomic<bool> done{false};
  std::thread::id ranOn;
  queue.async([&] {
    platform::dispatchMainSync([&] { ranOn = std::this_thread::get_id(); });
    done = true;
  });
  // dispatchMainSync blocks the queue's thread until the main thread spins the loop; this runUntil
  // does that spinning, so ranOn must be the main thread's id.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 5));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  // On the main thread itself it runs inline.
  bool inline_ = false;
  platform::dispatchMainSync([&] { inline_ = true; });
  EXPECT_TRUE(inline_);
}

TEST(DispatchQueue, RunsSeriallyInOrderAndSyncWaits) {
  platform::DispatchQueue queue("serial");
  std::vector<int> seen;
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 50; ++i) {
    queue.async([&, i] {
      // fetch_add returns the earlier count, so a non-zero value means another task of this queue
      // was still running.
      if (running.fetch_add(1) != 0) overlapped = true;
      seen.push_back(i);
      running.fetch_sub(1);
    });
  }
  // Since the queue is serial, sync returns only after all 50 earlier tasks have finished, so seen
  // can be read afterwards without a lock.
  queue.sync([&] { EXPECT_TRUE(queue.isCurrent()); });
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(overlapped);
  int nested = 0;
  // The inner sync is called from a task already on the same queue and is expected to run rather
  // than wait on itself.
  queue.sync([&] { queue.sync([&] { nested = 1; }); });
  EXPECT_EQ(nested, 1);
}

}  // namespace
