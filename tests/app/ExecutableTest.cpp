/*
 * Starts the app, probe and event executables as child processes against script bundles the tests
 * write, then checks their console lines, exit statuses and the files left in the data directory.
 * Each test gets a temporary directory from the fixture. bundle() writes numbered bundle files
 * into it, and app() points the process at that directory's "data" subdirectory, so no test sees
 * another's state. Tests compare line order through indexOf, parse JSON that scripts print, and
 * end long-running processes with SIGTERM or SIGINT, expecting status 0.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "app/ConfigurationTable.h"
#include "tests/app/AppProcess.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Runs the built executables with bundles written by the test, each in a data directory of its
// own, and reads their console.
class Executable : public ::testing::Test {
 protected:
  std::string bundle(const std::string& source) {
    // The pre-increment numbers files from 1 within a test, so two calls give test1.jsbundle and
    // test2.jsbundle and neither overwrites the other.
    std::string path = dir_.path() + "/test" + std::to_string(++bundles_) + ".jsbundle";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the path goes to a process.
    std::ofstream(path) << source;
    return path;
  }
  std::vector<std::string> app(const std::vector<std::string>& extra = {}) {
    // The data directory option comes first, and the caller's extra arguments follow it in their
    // given order.
    std::vector<std::string> args = {"--data-dir", dir_.path() + "/data"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  testsupport::TempDir dir_;
  int bundles_ = 0;
};

TEST_F(Executable, LaunchesInOrderHandsTheScriptTheWholeTableAndStopsCleanly) {
  AppProcess halvane(HALVANE_EXE, app({"--js-bundle", bundle(R"(
    AppRegistry.registerComponent('Halvane', () => () => {
      console.log('CONSTANTS ' + JSON.stringify(NativeModules.HalvaneConfig));
      setTimeout(() => NativeModules.LaunchScreen.hide(), 50);
    });)")}));
  // This is an ASSERT so that the index comparisons below never run against a process that did not
  // finish launching.
  ASSERT_TRUE(halvane.waitForLine("Launch finished"));
  const std::string order[] = {"Performance monitoring started", "Cloud platform configured",
                               "Launch screen shown", "Launch screen hidden", "Launch finished"};
  // Each line is compared only with the one before it, which together requires the whole list in
  // order; the streamed message names the later line of a failing pair.
  for (size_t i = 1; i < std::size(order); ++i) {
    EXPECT_LT(halvane.indexOf(order[i - 1]), halvane.indexOf(order[i])) << order[i];
  }
  // The application start line is only required after monitoring starts, not placed anywhere in
  // the chain above.
  EXPECT_LT(halvane.indexOf("Performance monitoring started"),
            halvane.indexOf("Running application \"Halvane\""));

  std::string line = halvane.lines()[halvane.indexOf("CONSTANTS ")];
  // The first 10 characters are "CONSTANTS " (nine letters and a space). Parsing without
  // exceptions yields a discarded value on bad JSON, which the is_object assertion rejects.
  auto constants = nlohmann::json::parse(line.substr(10), nullptr, false);
  ASSERT_TRUE(constants.is_object());
  // The count and the per-key loop together require exactly the table's keys. A missing key
  // compares as null, so the failure names the key and operator[] never inserts it.
  EXPECT_EQ(constants.size(), 39u);
  for (const auto& [key, value] : configurationTable()) {
    EXPECT_EQ(constants.contains(key) ? constants[key] : nullptr, nlohmann::json(value)) << key;
  }

  halvane.signal(SIGTERM);
  EXPECT_EQ(halvane.wait(), 0);
  EXPECT_GE(halvane.indexOf("Stopping on SIGTERM"), 0);
  EXPECT_GE(halvane.indexOf("Halvane stopped"), 0);
}

TEST_F(Executable, PromisesSettleAndListenersDriveObserving) {
  AppProcess probe(HALVANE_PROBE_EXE, app({"--js-bundle", bundle(R"(
    AppRegistry.registerComponent('Halvane', () => () => {
      const P = NativeModules.AppProbe;
      const emitter = new NativeEventEmitter(NativeModules.AppProbeEmitter);
      const first = emitter.addListener('ping', (body) => {
        console.log('PING ' + JSON.stringify(body));
        first.remove();
        second.remove();
      });
      const second = emitter.addListener('ping', () => {});
      Promise.all([
        P.echo({a: [1, 'two']}).then((v) => console.log('RESOLVED ' + JSON.stringify(v))),
        P.fail('AUTH_CANCELLED', 'AUTH_CANCELLED', 301).catch((e) => console.log('REJECTED ' +
            JSON.stringify([e instanceof Error, e.code, e.message, e.domain, e.errorCode,
                            e.userInfo]))),
      ]).then(() => NativeModules.LaunchScreen.hide());
    });)")}));
  ASSERT_TRUE(probe.waitForLine("Launch finished"));
  // The stop line is waited for separately because it can come after "Launch finished", once the
  // first listener removes both subscriptions.
  EXPECT_TRUE(probe.waitForLine("AppProbeEmitter: stop observing"));
  EXPECT_GE(probe.indexOf(R"(RESOLVED {"a":[1,"two"]})"), 0);
  EXPECT_GE(
      probe.indexOf(
          R"(REJECTED [true,"AUTH_CANCELLED","AUTH_CANCELLED","AUTH_CANCELLED",301,{"error":"AUTH_CANCELLED"}])"),
      0);
  // The two listeners start observing once between them, and the single stop follows removal of
  // both. One "PING " line shows the event reached the first listener only once before it removed
  // itself.
  EXPECT_EQ(probe.count("AppProbeEmitter: start observing"), 1);
  EXPECT_EQ(probe.count("PING "), 1);
  EXPECT_EQ(probe.count("AppProbeEmitter: stop observing"), 1);
  EXPECT_LT(probe.indexOf("AppProbeEmitter: start observing"), probe.indexOf("PING {\"n\":1}"));
  EXPECT_LT(probe.indexOf("PING {\"n\":1}"), probe.indexOf("AppProbeEmitter: stop observing"));
  probe.signal(SIGINT);
  EXPECT_EQ(probe.wait(), 0);
}

TEST_F(Executable, BundlesThatCannotRunStillEndTheLaunchWait) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* report;
  };
  const Case cases[] = {
      {"syntax error",
       HALVANE_EXE,
       {"--js-bundle", bundle("AppRegistry.registerComponent('Halvane', () => () => {\n  }}\n")},
       "Script error: SyntaxError: "},
      // The probe build has no Halvane.app next to it, so no packaged bundle either.
      {"missing bundle", HALVANE_PROBE_EXE, {}, "Could not load the script bundle: "},
  };
  for (const auto& c : cases) {
    // Each failure is tagged with the case name, since both cases share one loop.
    SCOPED_TRACE(c.name);
    AppProcess process(c.program, app(c.args));
    ASSERT_TRUE(process.waitForLine("Launch finished"));
    EXPECT_GE(process.indexOf(c.report), 0);
    // The script failure must be reported before the launch wait ends, not after it.
    EXPECT_LT(process.indexOf(c.report), process.indexOf("Launch finished"));
    process.signal(SIGTERM);
    EXPECT_EQ(process.wait(), 0);
  }
}

TEST_F(Executable, CompanionCommandDeliversSystemEvents) {
  // Without --js-bundle the app runs the packaged bundle, whose startup line reports the 39
  // values.
  AppProcess halvane(HALVANE_EXE, app());  // the packaged sample bundle
  ASSERT_TRUE(halvane.waitForLine("Launch finished"));
  EXPECT_GE(halvane.indexOf("Halvane sample bundle: 39 configuration values"), 0);
  const std::string data = dir_.path() + "/data";

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string reply;
    std::string appLine;
  };
  // Each event command uses the running app's data directory, which is how the tool reaches it.
  // The expected reply is the tool's whole output apart from its trailing newline.
  const Case cases[] = {
      {{"remote-fetch", R"({"id":7})"},
       0,
       R"({"delivered":true,"fetchResult":"noData"})",
       R"(Cloud messaging: remote notification with fetch handler {"id":7})"},
      {{"remote", R"({"id":8})"},
       0,
       R"({"delivered":true})",
       R"(Cloud messaging: remote notification {"id":8})"},
      {{"local", "Wake up"},
       0,
       R"({"delivered":true})",
       R"(Cloud messaging: local notification {"alertBody":"Wake up","userInfo":{}})"},
      {{"url", "links.halvane.example://open"}, 0, R"({"delivered":true,"handled":true})", ""},
      {{"link", "https://links.halvane.example/x"}, 0, R"({"delivered":true,"handled":true})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"--data-dir", data};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto [status, output] = runToEnd(HALVANE_EVENT_EXE, args);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(output, c.reply + "\n");
    // The url and link cases print no app line, so only their replies are checked.
    if (!c.appLine.empty()) {
      EXPECT_TRUE(halvane.waitForLine(c.appLine));
    }
  }
  // Only the remote-fetch case has a completion handler, and it must be called exactly once.
  EXPECT_EQ(halvane.count("System: fetch completion handler called (noData)"), 1);
  EXPECT_EQ(halvane.count("System: the fetch completion handler was called again"), 0);

  // A JSON array payload gives status 2 while the app is still running.
  auto [status, output] = runToEnd(HALVANE_EVENT_EXE, {"--data-dir", data, "remote", "[1]"});
  EXPECT_EQ(status, 2);
  halvane.signal(SIGTERM);
  EXPECT_EQ(halvane.wait(), 0);
  // Once the app has stopped, the same command finds no listener and exits with 1.
  auto [after, message] = runToEnd(HALVANE_EVENT_EXE, {"--data-dir", data, "remote"});
  EXPECT_EQ(after, 1);
  EXPECT_NE(message.find("no running app listens"), std::string::npos);
}

// With no app running, the event tool finds no socket and leaves the data directory as it was: a
// store it could not use and a stale temporary file are not its to set aside or remove.
TEST_F(Executable, TheEventToolTouchesNothingInTheDataDirectory) {
  const std::string data = dir_.path() + "/data";
  std::filesystem::create_directory(data);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"user-defaults.json", "{ corrupt"},
      {"user-defaults.json.tmp-a1B2c3", "{\"accessToken2st\": \"x\"}"},
  };
  // Each file is written with its exact text, so the comparison below catches any change to its
  // content.
  for (const auto& [name, text] : files) std::ofstream(data + "/" + name) << text;

  auto [status, message] = runToEnd(HALVANE_EVENT_EXE, {"--data-dir", data, "remote"});
  EXPECT_EQ(status, 1);
  EXPECT_NE(message.find("no running app listens"), std::string::npos) << message;
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    std::ifstream in(entry.path(), std::ios::binary);
    found.emplace_back(entry.path().filename(),
                       std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // Directory order is unspecified, so the entries are sorted by name. "user-defaults.json" sorts
  // before its longer ".tmp-" sibling, matching the order of files.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, files);
}

TEST_F(Executable, OptionsAndFlushedDefaults) {
  auto [helpStatus, help] = runToEnd(HALVANE_EXE, {"--help"});
  EXPECT_EQ(helpStatus, 0);
  // rfind with position 0 only matches at the start, so this checks that the help text begins with
  // the usage line.
  EXPECT_EQ(help.rfind("Usage: halvane", 0), 0u);
  // An unknown option, a bundle option without a value, and a bundle path that does not exist each
  // exit with status 2.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--bogus"}, {"--js-bundle"}, {"--js-bundle", "/no/such.js"}}) {
    EXPECT_EQ(runToEnd(HALVANE_EXE, bad).first, 2) << bad[0];
  }

  AppProcess probe(HALVANE_PROBE_EXE, app({"--js-bundle", bundle(R"(
    AppRegistry.registerComponent('Halvane', () => () => {
      NativeModules.AppProbe.setDefault('greeting', 'hello');
      NativeModules.LaunchScreen.hide();
    });)")}));
  // The signal is sent only after the default is set, so the orderly stop has a value to write.
  ASSERT_TRUE(probe.waitForLine("AppProbe: default set"));
  probe.signal(SIGINT);
  EXPECT_EQ(probe.wait(), 0);
  // The file is read only after wait returns, so the stop's write has finished.
  std::ifstream file(dir_.path() + "/data/user-defaults.json");
  auto saved = nlohmann::json::parse(file, nullptr, false);
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["greeting"], "hello");
}

}  // namespace
