/*
 * Drives the script bridge end to end through ScriptFixture: each test writes or serves a bundle,
 * starts a bridge on it, pumps the main run loop and checks what the script logged. The promise
 * tests call ScriptProbe's methods and compare the JSON the script prints with what native code
 * resolved or rejected. The failure tests expect each bundle error to be logged, to leave the
 * bridge Failed and to let a waiting launch-screen show() return, while the launch-screen test
 * expects the script's hide() to release it.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include "platform/script/LaunchScreen.h"
#include "tests/script/ScriptFixture.h"
#include "tests/script/TestModules.h"

using platform::LaunchScreenHolder;
using platform::ScriptBridge;

namespace {

using Promises = ScriptFixture;

// Traced: add(1.5, 2) gives 3.5, and add(1, 2.0) gives 3 because 2.0 is integral and converts to
// the long long parameter; greet() and greet(null) both arrive as an empty optional and print
// "hello nobody".
TEST_F(Promises, ResolveWithConvertedValuesAndRejectWithErrorFields) {
  run(R"(
    const P = NativeModules.ScriptProbe;
    Promise.all([P.echo({a: [1, 'x', null], b: true}), P.add(1.5, 2), P.add(1, 2.0),
                 P.greet(), P.greet(null), P.greet('ann')])
      .then((v) => console.log('RESOLVED ' + JSON.stringify(v)));
    P.fail('AUTH_FAILED', 'bad things', 300).then(
      () => console.log('REJECTED "resolved instead"'),
      (e) => console.log('REJECTED ' + JSON.stringify({isError: e instanceof Error, code: e.code,
          message: e.message, domain: e.domain, errorCode: e.errorCode, userInfo: e.userInfo})));
  )");
  EXPECT_EQ(
      waitForJSON("RESOLVED"),
      nlohmann::json::parse(
          R"([{"a":[1,"x",null],"b":true},3.5,3,"hello nobody","hello nobody","hello ann"])"));
  // fail puts its code both in the reject call and in the ScriptError's first field, which the
  // script sees as domain; 300 comes back as errorCode and fail's map {"error": code} as userInfo.
  EXPECT_EQ(waitForJSON("REJECTED"), nlohmann::json::parse(R"({"isError":true,
      "code":"AUTH_FAILED","message":"bad things","domain":"AUTH_FAILED","errorCode":300,
      "userInfo":{"error":"AUTH_FAILED"}})"));
}

TEST_F(Promises, OnlyTheFirstSettlementCounts) {
  // settleTwice resolves, rejects and resolves again; the echo round trip after it lets the late
  // settlements reach the script before the counts are printed.
  run(R"(
    const P = NativeModules.ScriptProbe;
    let resolved = [], rejected = 0;
    P.settleTwice().then((v) => { resolved.push(v); }, () => { rejected++; })
      .then(() => P.echo(0)).then(() => P.echo(0))
      .then(() => console.log('COUNTS ' + JSON.stringify({resolved, rejected})));
  )");
  // One resolved value and no rejection show that the reject and the second resolve issued after
  // the first resolve had no effect.
  EXPECT_EQ(waitForJSON("COUNTS"), nlohmann::json::parse(R"({"resolved":["first"],"rejected":0})"));
}

TEST_F(Promises, WrongArgumentsRejectOrThrowWithoutReachingNativeCode) {
  // Each call breaks the exported C++ signature by type, fraction, range, argument count or
  // unconvertible value; these promise methods reject with INVALID_ARGUMENTS, while note, which
  // takes no promise, throws a TypeError synchronously.
  run(R"(
    const P = NativeModules.ScriptProbe;
    const cyclic = {}; cyclic.self = cyclic;
    const calls = {
      stringForNumber: () => P.add('1', 2),
      fractionForInteger: () => P.add(1, 2.5),
      beyondIntegers: () => P.add(1, 2 ** 63),
      hugeForInteger: () => P.add(1, 1e300),
      missing: () => P.add(1),
      extra: () => P.add(1, 2, 3),
      numberForOptionalString: () => P.greet(5),
      cyclic: () => P.echo(cyclic),
      bigint: () => P.echo(10n),
    };
    Promise.all(Object.entries(calls).map(([name, call]) => call().then(
        (v) => [name, 'resolved', v], (e) => [name, e.code, e.message])))
      .then((rows) => console.log('ROWS ' + JSON.stringify(Object.fromEntries(
          rows.map(([n, c, m]) => [n, c + ': ' + m])))));
    try { P.note(5); console.log('THROWN none'); }
    catch (e) { console.log('THROWN ' + JSON.stringify(e.name + ': ' + e.message)); }
  )");
  nlohmann::json rows = waitForJSON("ROWS");
  const std::pair<const char*, const char*> expected[] = {
      {"stringForNumber", "argument 1 must be a number, got a string"},
      {"fractionForInteger", "argument 2 must be an integer, got a number"},
      {"beyondIntegers", "argument 2 must be an integer, got a number"},
      {"hugeForInteger", "argument 2 must be an integer, got a number"},
      {"missing", "argument 2 must be an integer, got null or undefined"},
      {"extra", "expects 2 arguments, got 3"},
      {"numberForOptionalString", "argument 1 must be a string, got a number"},
      {"cyclic", "its arguments cannot be passed to native code"},
      {"bigint", "its arguments cannot be passed to native code"},
  };
  for (const auto& [name, message] : expected) {
    SCOPED_TRACE(name);
    // Maps a case to its method by name: "numberForOptionalString" gives greet, "bigint" (it
    // starts with "big") and "cyclic" give echo, and every other case gives add.
    std::string method = std::string(name) == "numberForOptionalString" ? "greet"
                         : std::string(name).find("big") == 0 || std::string(name) == "cyclic"
                             ? "echo"
                             : "add";
    EXPECT_EQ(rows.value(name, ""),
              "INVALID_ARGUMENTS: ScriptProbe." + method + ": " + std::string(message));
  }
  EXPECT_EQ(waitForJSON("THROWN"),
            "TypeError: ScriptProbe.note: argument 1 must be a string, got a number");
  // notes staying 0 shows the bad argument was refused before note ran.
  EXPECT_EQ(ScriptProbe::notes.load(), 0);
}

// hold keeps its resolve/reject pair instead of settling; the test takes the pair, destroys the
// bridge and only then calls both, expecting nothing from the script's handlers.
TEST_F(Promises, SettlementsAfterTeardownAreDropped) {
  run(R"(
    NativeModules.ScriptProbe.hold().then(() => console.log('LATE'), () => console.log('LATE'));
    setTimeout(() => console.log('LATE timer'), 60000);
    console.log('HELD');
  )");
  ASSERT_FALSE(waitForLine("HELD").empty());
  std::optional<std::pair<platform::PromiseResolve, platform::PromiseReject>> held;
  // The native call may land after HELD is printed, so the pair is polled for up to five seconds.
  platform::RunLoop::main().runUntil([&] { return (held = ScriptProbe::takeHeld()).has_value(); },
                                     5);
  ASSERT_TRUE(held);
  bridge_.reset();
  held->first("value");
  held->second("CODE", "message", std::nullopt);
  platform::RunLoop::main().runFor(0.05);
  EXPECT_TRUE(linesWith("LATE").empty());
}

using ScriptEnvironment = ScriptFixture;

// console.log joins its arguments with spaces, objects as JSON and errors as name and message; the
// 0 ms timer gets the extra argument 'soon', the cleared timer never runs, and a timer's exception
// is only logged.
TEST_F(ScriptEnvironment, ConsoleTimersConstantsAndProps) {
  start(writeBundle(R"(
    AppRegistry.registerComponent('Test', () => (props) => {
      console.log('a', 1, {b: 2}, [1], null, undefined, new Error('e'));
      const P = NativeModules.ScriptProbe;
      console.log('CONST ' + JSON.stringify([P.NAME, P.COUNT, P.NESTED,
          typeof NativeModules.LaunchScreen.hide]));
      console.log('PROPS ' + JSON.stringify(props));
      const order = [];
      setTimeout(() => order.push('late'), 20);
      setTimeout((x) => order.push(x), 0, 'soon');
      clearTimeout(setTimeout(() => order.push('cleared'), 5));
      setTimeout(() => { throw new Error('in a timer'); }, 0);
      setTimeout(() => console.log('ORDER ' + JSON.stringify(order)), 60);
    });
  )"),
        {{"user", "ann"}});
  EXPECT_EQ(waitForJSON("ORDER"), nlohmann::json::parse(R"(["soon","late"])"));
  EXPECT_FALSE(waitForLine("a 1 {\"b\":2} [1] null undefined Error: e").empty());
  // COUNT comes back as the string "3" because constantsToExport gives a string, and LaunchScreen
  // is present with a hide function.
  EXPECT_EQ(waitForJSON("CONST"), nlohmann::json::parse(R"(["probe","3",{"a":1},"function"])"));
  EXPECT_EQ(waitForJSON("PROPS"),
            nlohmann::json::parse(R"({"initialProps":{"user":"ann"},"launchOptions":{}})"));
  EXPECT_FALSE(waitForLine("Script error: Error: in a timer").empty());
  EXPECT_EQ(bridge_->state(), ScriptBridge::State::Running);
  // Nothing in this bundle calls hide, so the launch screen stays shown.
  EXPECT_FALSE(LaunchScreenHolder::wasHidden());
}

using BundleFailures = ScriptFixture;

TEST_F(BundleFailures, AreReportedAndEndTheLaunchWait) {
  struct Case {
    const char* name;
    const char* source;  // null: no file at all
    std::string line;    // expected console line prefix; "@" stands for the bundle path
  };
  const Case cases[] = {
      {"syntax error", "AppRegistry.registerComponent('Test', () => (p) => {\n  let = ;\n",
       "Script error: SyntaxError: "},
      {"missing file", nullptr, "Could not load the script bundle from @: No such file"},
      {"top-level throw", "\nthrow new Error('boom');", "Script error: Error: boom (@:2)"},
      {"no app", "AppRegistry.registerComponent('Other', () => () => {});",
       "Script error: Error: No app is registered under the name \"Test\""},
      {"app throws", "AppRegistry.registerComponent('Test', () => () => { null.x; });",
       "Script error: TypeError: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console_.clear();
    LaunchScreenHolder::reset();
    std::string path = dir_.path() + "/" + std::string(c.name) + ".jsbundle";
    if (c.source) writeBundle(c.source, std::string(c.name) + ".jsbundle");
    std::string expected = c.line;
    // Replaces the "@" with the path, e.g. the missing-file case expects "Could not load the
    // script bundle from <dir>/missing file.jsbundle: No such file".
    if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, path);
    // show() is queued before the bridge starts, and the wait below requires the failure to let it
    // return.
    dispatchShow();
    start(path);
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return showReturned_; }, 5));
    EXPECT_FALSE(waitForLine(expected).empty());
    EXPECT_EQ(bridge_->state(), ScriptBridge::State::Failed);
    if (std::string(c.name) == "syntax error") {
      // The syntax-error prefix stops before the location, so the bundle path is looked for
      // anywhere in the line.
      EXPECT_NE(waitForLine(expected).find(path), std::string::npos);
    }
  }
  console_.clear();
  // A bridge with no location and null props and options fails before loading anything and still
  // hides the launch screen.
  bridge_ = std::make_unique<ScriptBridge>(std::nullopt, "Test", nullptr, nullptr);
  EXPECT_FALSE(
      waitForLine("Could not load the script bundle: no bundle location was found").empty());
  EXPECT_TRUE(LaunchScreenHolder::wasHidden());
}

TEST_F(BundleFailures, DevelopmentServerBundleIsDownloaded) {
  httplib::Server server;
  server.Get("/index.bundle", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("AppRegistry.registerComponent('Test', () => () => console.log('SERVED'));",
                    "application/javascript");
  });
  // Binding to any free loopback port avoids a fixed port; listening runs on its own thread while
  // the main loop is pumped here.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  start(base + "/index.bundle?platform=ios&dev=true");
  EXPECT_FALSE(waitForLine("SERVED").empty());
  // The app logs from inside its start; the bridge counts it as running once that has returned.
  EXPECT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return bridge_->state() == ScriptBridge::State::Running; }, 5));

  // The server has no handler for this path, so it answers 404, which the bridge reports with the
  // URL and status.
  start(base + "/missing.bundle");
  EXPECT_FALSE(waitForLine("Could not load the script bundle from " + base +
                           "/missing.bundle: the server answered with status 404")
                   .empty());
  bridge_.reset();
  server.stop();
  serving.join();
}

}  // namespace

namespace {

using LaunchScreen = ScriptFixture;

TEST_F(LaunchScreen, ShowReturnsWhenTheScriptHidesIt) {
  // The script hides the screen only after a main-loop round trip through a timer, so show() is
  // already waiting; the second case hides before show() is even called.
  for (const char* delay : {"50", "0"}) {
    SCOPED_TRACE(delay);
    LaunchScreenHolder::reset();
    console_.clear();
    run(std::string("setTimeout(() => NativeModules.LaunchScreen.hide(), ") + delay + ");");
    // With delay 0 the test waits until the script has hidden the screen, so show() meets an
    // already hidden screen and must return at once.
    if (std::string(delay) == "0") {
      platform::RunLoop::main().runUntil([] { return LaunchScreenHolder::wasHidden(); }, 5);
    }
    dispatchShow();
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return showReturned_; }, 5));
    EXPECT_TRUE(LaunchScreenHolder::wasHidden());
    EXPECT_EQ(bridge_->state(), ScriptBridge::State::Running);
  }
}

}  // namespace
