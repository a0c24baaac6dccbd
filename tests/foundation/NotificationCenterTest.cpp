#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NSNotificationCenter.h"

using platform::NSNotification;
using platform::NSNotificationCenter;

namespace {

// Observer tokens: only their addresses matter.
const char kA = 'a', kB = 'b', kC = 'c';

// Records each call as "<observer>:<name>:<object or ->".
class Calls {
 public:
  NSNotificationCenter::Handler handler(const std::string& who) {
    return [this, who](const NSNotification& n) {
      const auto* text = std::any_cast<std::string>(&n.object());
      calls.push_back(who + ":" + n.name() + ":" + (text ? *text : "-"));
    };
  }
  std::vector<std::string> calls;
};

TEST(NotificationCenter, DeliversToMatchingObserversInOrderWithTheObject) {
  NSNotificationCenter center;
  Calls log;
  center.addObserver(&kA, log.handler("A"), "ping");
  center.addObserver(&kB, log.handler("B"), std::nullopt);  // every name
  center.addObserver(&kC, log.handler("C"), "pong");
  center.addObserver(&kA, log.handler("A2"), "ping");  // a second registration of the same token
  center.addObserver(&kC, nullptr, "ping");            // registers nothing

  center.postNotificationName("ping", std::string("x"));
  center.postNotificationName("pong");
  // Names are exact; an object of another type reads as none.
  center.postNotificationName("PING", 7);

  EXPECT_EQ(log.calls, (std::vector<std::string>{"A:ping:x", "B:ping:x", "A2:ping:x", "B:pong:-",
                                                 "C:pong:-", "B:PING:-"}));
  EXPECT_EQ(center.observationCount(&kA), 2u);
  EXPECT_EQ(center.observationCount(&kC), 1u);
}

TEST(NotificationCenter, RemovesAllOrOneNameOfAnObserver) {
  struct Case {
    const char* name;
    std::function<void(NSNotificationCenter&)> remove;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"every registration",
       [](NSNotificationCenter& c) { c.removeObserver(&kA); },
       {"B:ping:-", "B:pong:-"}},
      // The registration for every name is not one for "ping", so it stays.
      {"one name",
       [](NSNotificationCenter& c) { c.removeObserver(&kA, "ping"); },
       {"A*:ping:-", "B:ping:-", "A*:pong:-", "B:pong:-", "A:pong:-"}},
      {"a name it never observed",
       [](NSNotificationCenter& c) { c.removeObserver(&kA, "other"); },
       {"A:ping:-", "A*:ping:-", "B:ping:-", "A*:pong:-", "B:pong:-", "A:pong:-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NSNotificationCenter center;
    Calls log;
    center.addObserver(&kA, log.handler("A"), "ping");
    center.addObserver(&kA, log.handler("A*"), std::nullopt);
    center.addObserver(&kB, log.handler("B"), std::nullopt);
    center.addObserver(&kA, log.handler("A"), "pong");
    c.remove(center);
    center.postNotificationName("ping");
    center.postNotificationName("pong");
    EXPECT_EQ(log.calls, c.calls);
  }
}

TEST(NotificationCenter, HandlersMayChangeTheObserversDuringAPost) {
  NSNotificationCenter center;
  Calls log;
  auto inner = log.handler("late");
  // A removes itself and B (whose turn has not come), adds D, and posts again from inside.
  center.addObserver(
      &kA,
      [&](const NSNotification& n) {
        log.calls.push_back("A:" + n.name());
        center.removeObserver(&kA);
        center.removeObserver(&kB);
        center.addObserver(&kC, inner, "go");
        center.postNotificationName("nested");
      },
      "go");
  center.addObserver(&kB, log.handler("B"), std::nullopt);
  center.addObserver(&kC, log.handler("C"), "nested");

  center.postNotificationName("go");
  EXPECT_EQ(log.calls, (std::vector<std::string>{"A:go", "C:nested:-"}));

  log.calls.clear();
  center.postNotificationName("go");  // only the observer added during the first post
  EXPECT_EQ(log.calls, (std::vector<std::string>{"late:go:-"}));
}

// Runs `work` on a thread of its own and says whether it ended within a few seconds. A thread that
// hangs is left behind, so that the test fails instead of hanging; what it uses must then stay.
bool endsInTime(std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  return ended.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

TEST(NotificationCenter, AThrowingHandlerLeavesThePostAndTheCentreUsable) {
  auto* center = new NSNotificationCenter();  // kept by a hung thread should the test fail
  Calls log;
  center->addObserver(
      &kA, [](const NSNotification&) { throw std::runtime_error("boom"); }, "go");
  center->addObserver(&kB, log.handler("B"), "go");
  EXPECT_THROW(center->postNotificationName("go"), std::runtime_error);
  EXPECT_TRUE(log.calls.empty());

  // The call that threw has ended: removing its observer from another thread must not wait for it.
  ASSERT_TRUE(endsInTime([center] { center->removeObserver(&kA); }));
  center->postNotificationName("go");
  EXPECT_EQ(log.calls, (std::vector<std::string>{"B:go:-"}));
  delete center;
}

// Another thread posts without pause while this one removes the observer and then retires what the
// handler uses. A handler still running (or started) after removeObserver returned would see the
// object retired.
TEST(NotificationCenter, NoHandlerRunsOnceRemovalHasReturned) {
  NSNotificationCenter center;
  std::atomic<int> lateCalls{0};
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> retired{false}, stop{false};
    std::atomic<int> calls{0};
    center.addObserver(
        &kA,
        [&](const NSNotification&) {
          ++calls;
          std::this_thread::yield();  // widen the window in which a removal could slip past
          if (retired) ++lateCalls;
        },
        "tick");
    std::thread poster([&] {
      while (!stop) center.postNotificationName("tick");
    });
    while (calls == 0) std::this_thread::yield();
    center.removeObserver(&kA);
    retired = true;
    stop = true;
    poster.join();
  }
  EXPECT_EQ(lateCalls.load(), 0);
  EXPECT_EQ(center.observationCount(&kA), 0u);
}

TEST(NotificationCenter, AnObserverRemovedInsideItsOwnHandlerDoesNotWaitForItself) {
  auto* center = new NSNotificationCenter();  // kept by a hung thread should the test fail
  auto returned = std::make_shared<std::atomic<bool>>(false);
  center->addObserver(
      &kA,
      [center, returned](const NSNotification&) {
        center->removeObserver(&kA);
        *returned = true;
      },
      "go");
  ASSERT_TRUE(endsInTime([center] { center->postNotificationName("go"); }));
  EXPECT_TRUE(*returned);
  EXPECT_EQ(center->observationCount(&kA), 0u);
  delete center;
}

}  // namespace
