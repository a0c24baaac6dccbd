/*
 * Tests the native event emitter bridge using the ScriptProbeEmitter test module. Script listeners
 * drive its start and stop observing counts, and native sendEventWithName calls reach those
 * listeners. ScriptFixture runs the script, and the test reads its console lines through
 * waitForLine and linesWith. Events with no listener, of an unknown name, or sent after the bridge
 * is gone must not turn up as deliveries.
 */
#include <gtest/gtest.h>

#include "tests/script/ScriptFixture.h"
#include "tests/script/TestModules.h"

namespace {

using Events = ScriptFixture;

// The script listens to "tick" twice (one listener throws), and a "tock" listener removes all
// three subscriptions (twice over, which must not count twice) and then subscribes once more.
constexpr const char* kListeners = R"(
  const emitter = new NativeEventEmitter(NativeModules.ScriptProbeEmitter);
  const show = (b) => JSON.stringify(b === undefined ? '<none>' : b);
  const a = emitter.addListener('tick', (b) => console.log('A ' + show(b)));
  const t = emitter.addListener('tick', () => { throw new Error('listener failed'); });
  const c = emitter.addListener('tock', () => {
    for (const s of [a, t, c, a]) s.remove();
    console.log('REMOVED ' + emitter.listenerCount('tick'));
    setTimeout(() => { emitter.addListener('tick', (b) => console.log('D ' + show(b)));
                       console.log('READDED'); }, 0);
  });
  try { emitter.addListener('nope', () => {}); } catch (e) { console.log('REFUSED ' + e.message); }
  console.log('READY');
)";

TEST_F(Events, ListenersDriveObservingAndReceiveEvents) {
  run(kListeners);
  ASSERT_FALSE(waitForLine("READY").empty());
  auto emitter =
      std::dynamic_pointer_cast<ScriptProbeEmitter>(bridge_->moduleForName("ScriptProbeEmitter"));
  ASSERT_TRUE(emitter);
  auto& loop = platform::RunLoop::main();
  // Three subscriptions: two on "tick" and one on "tock". The "nope" subscription is refused, so
  // it is not counted.
  ASSERT_TRUE(loop.runUntil([&] { return emitter->listenerCount() == 3; }, 5));
  // Observing starts once, when the first listener arrives, not once per listener.
  EXPECT_EQ(emitter->starts.load(), 1);
  EXPECT_EQ(emitter->stops.load(), 0);
  EXPECT_FALSE(waitForLine("REFUSED \"nope\" is not an event of ScriptProbeEmitter").empty());

  emitter->sendEventWithName("tick", nlohmann::json{{"n", 1}});
  emitter->sendEventWithName("tick", std::nullopt);
  emitter->sendEventWithName("bogus", nlohmann::json(1));
  EXPECT_FALSE(waitForLine("A \"<none>\"").empty());
  EXPECT_EQ(linesWith("A "), (std::vector<std::string>{"A {\"n\":1}", "A \"<none>\""}));
  // The throwing listener fails once for each of the two ticks; listener A still hears both
  // events.
  EXPECT_EQ(linesWith("Script error: Error: listener failed").size(), 2u);
  EXPECT_FALSE(waitForLine("`bogus` is not a supported event type for ScriptProbeEmitter").empty());

  // The tock listener removes a, t, c and then a again; the repeat removal must not drive the
  // count below zero or stop observing twice.
  emitter->sendEventWithName("tock", std::nullopt);
  EXPECT_FALSE(waitForLine("REMOVED 0").empty());
  ASSERT_TRUE(loop.runUntil([&] { return emitter->stops.load() == 1; }, 5));
  ASSERT_FALSE(waitForLine("READDED").empty());
  // Adding a listener after the count reached zero starts observing again, so starts goes to 2
  // while stops stays at 1.
  ASSERT_TRUE(loop.runUntil([&] { return emitter->starts.load() == 2; }, 5));
  EXPECT_EQ(emitter->listenerCount(), 1);
  EXPECT_EQ(emitter->stops.load(), 1);

  emitter->sendEventWithName("tick", nlohmann::json("again"));
  EXPECT_FALSE(waitForLine("D \"again\"").empty());
  EXPECT_EQ(linesWith("A ").size(), 2u);  // the removed listener heard nothing more
}

TEST_F(Events, NothingIsSentWithoutListenersOrAfterTeardown) {
  run("console.log('READY');");
  ASSERT_FALSE(waitForLine("READY").empty());
  auto emitter =
      std::dynamic_pointer_cast<ScriptProbeEmitter>(bridge_->moduleForName("ScriptProbeEmitter"));
  ASSERT_TRUE(emitter);
  // With no listener subscribed, this send must not start observing.
  emitter->sendEventWithName("tick", nlohmann::json(1));
  EXPECT_EQ(emitter->starts.load(), 0);
  bridge_.reset();
  emitter->sendEventWithName("tick", nlohmann::json(2));  // the bridge has gone: dropped
  // Gives any delivery still queued a moment to surface as a script error before the check.
  platform::RunLoop::main().runFor(0.02);
  EXPECT_TRUE(linesWith("Script error").empty());
}

}  // namespace
