// The app stops when asked, whatever the script or a module is doing, and writes the user defaults
// on the way out. The bounds here are loose: they tell a stop from a hang, not a fast stop from a
// slow one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/foundation/RunLoop.h"
#include "testing/identity_stub/IdentityStub.h"
#include "tests/app/AppProcess.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class Stopping : public ::testing::Test {
 protected:
  // Starts the probe app with a bundle that sets a default (not yet written) and then runs `then`.
  std::unique_ptr<AppProcess> start(const std::string& then) {
    std::string path = dir_.path() + "/stuck.jsbundle";
    std::ofstream(path) << "AppRegistry.registerComponent('Halvane', () => () => {\n"
                        << "  NativeModules.AppProbe.setDefault('greeting', 'hello');\n"
                        << then << "\n});\n";
    auto app = std::make_unique<AppProcess>(
        HALVANE_PROBE_EXE,
        std::vector<std::string>{"--data-dir", dir_.path() + "/data", "--js-bundle", path});
    return app;
  }
  nlohmann::json savedDefaults() const {
    std::ifstream file(dir_.path() + "/data/user-defaults.json");
    return nlohmann::json::parse(file, nullptr, false);
  }

  testsupport::TempDir dir_;
};

// A script that never gives the JS thread back is ended by the engine: the stop is orderly.
TEST_F(Stopping, AScriptStuckInALoopIsEndedAndTheAppStopsInOrder) {
  struct Row {
    const char* where;
    const char* script;
    int signal;
  };
  const Row rows[] = {
      {"while the launch waits for it", "  for (;;) {}", SIGINT},
      {"in a timer after the launch",
       "  NativeModules.LaunchScreen.hide();\n"
       "  setTimeout(() => { console.log('LOOPING'); for (;;) {} }, 0);",
       SIGTERM},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.where);
    std::filesystem::remove_all(dir_.path() + "/data");
    auto app = start(row.script);
    ASSERT_TRUE(app->waitForLine("AppProbe: default set"));
    if (row.signal == SIGTERM) {
      ASSERT_TRUE(app->waitForLine("LOOPING"));
    }
    platform::RunLoop::main().runFor(0.2);  // the script is well into its loop

    auto asked = Clock::now();
    app->signal(row.signal);
    EXPECT_EQ(app->wait(10), 0);
    EXPECT_LT(secondsSince(asked), 2.0);
    EXPECT_GE(app->indexOf("Halvane stopped"), 0);
    EXPECT_EQ(app->indexOf("Halvane stopped at once"), -1);
    EXPECT_EQ(savedDefaults().value("greeting", ""), "hello");
  }
}

// Something the stop cannot wait out (a module call that never returns) ends the process once
// the stop has taken its time, or at once on a second signal; the defaults are written either way.
TEST_F(Stopping, AStopThatCannotEndInOrderEndsAtOnceAfterItsTimeOrOnASecondSignal) {
  struct Row {
    const char* name;
    int second;  // 0: none
    double atLeast, atMost;
  };
  const Row rows[] = {
      {"one signal", 0, 1.0, 5.0},
      {"a second signal", SIGTERM, 0.0, 1.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(dir_.path() + "/data");
    auto app = start(
        "  NativeModules.LaunchScreen.hide();\n"
        "  NativeModules.AppProbe.hang();");
    ASSERT_TRUE(app->waitForLine("AppProbe: hanging"));

    auto asked = Clock::now();
    app->signal(SIGINT);
    if (row.second) {
      ASSERT_TRUE(app->waitForLine("Stopping on SIGINT"));
      asked = Clock::now();
      app->signal(row.second);
    }
    EXPECT_EQ(app->wait(10), 1);
    double took = secondsSince(asked);
    EXPECT_GE(took, row.atLeast);
    EXPECT_LT(took, row.atMost);
    EXPECT_GE(app->indexOf("Halvane stopped at once"), 0);
    EXPECT_EQ(savedDefaults().value("greeting", ""), "hello");
  }
}

// A store that is not a file (a FIFO, a device, a directory) or is past the size limit is set
// aside unread: the script comes up, memory stays bounded, and SIGTERM ends the app in order within
// the stop's two seconds. The defaults set then are saved in the freed place; in place of a
// directory, which stays, the save fails and the exit status says so.
TEST_F(Stopping, AStoreThatIsNoFileHoldsNeitherTheStartNorTheStop) {
  constexpr long kMaxResidentKB = 300 * 1024;
  struct Row {
    const char* what;
    std::function<void(const std::string& file)> make;
    int status;
  };
  const Row rows[] = {
      {"a FIFO", testsupport::makeFIFO, 0},
      {"a symbolic link to /dev/zero", testsupport::makeLinkToDevZero, 0},
      {"a directory", [](const std::string& file) { std::filesystem::create_directory(file); }, 1},
      {"a file past the limit",
       [](const std::string& file) {
         testsupport::makeFilePastLimit(file, 5u << 20, "{\"pad\": \"x\"}");
       },
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(dir_.path() + "/data");
    std::filesystem::create_directory(dir_.path() + "/data");
    row.make(dir_.path() + "/data/user-defaults.json");
    auto app = start("  NativeModules.LaunchScreen.hide();");
    // Bounded both ways: a start that hangs, or one that eats memory, is given up on.
    long peakKB = 0;
    bool up = platform::RunLoop::main().runUntil(
        [&] {
          peakKB = std::max(peakKB, testsupport::processStatusKB("VmHWM", app->pid()));
          return app->indexOf("AppProbe: default set") >= 0 || peakKB > kMaxResidentKB;
        },
        5);
    EXPECT_LT(peakKB, kMaxResidentKB);
    EXPECT_TRUE(up && app->indexOf("AppProbe: default set") >= 0);
    if (peakKB > kMaxResidentKB) continue;  // ended by its destructor before it grows further
    EXPECT_GE(app->indexOf("NSUserDefaults: " + dir_.path() + "/data/user-defaults.json" +
                           " is not readable settings"),
              0);

    auto asked = Clock::now();
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(5), row.status);
    EXPECT_LT(secondsSince(asked), 2.0);
    EXPECT_GE(app->indexOf("Halvane stopped"), 0);
    EXPECT_EQ(app->indexOf("Halvane stopped at once"), -1);
    if (row.status == 0) {
      // Read only once it is a file again: the test would hang on a FIFO as the app did.
      EXPECT_TRUE(std::filesystem::is_regular_file(
          std::filesystem::symlink_status(dir_.path() + "/data/user-defaults.json")));
      if (std::filesystem::is_regular_file(
              std::filesystem::symlink_status(dir_.path() + "/data/user-defaults.json"))) {
        EXPECT_EQ(savedDefaults().value("greeting", ""), "hello");
      }
    }
  }
}

// The app's output goes to a pipe whose reader has gone (a log reader that quit, `halvane | head`):
// the lines it cannot write are dropped, the app runs on, answers its events, and its stop writes
// the defaults and ends with the status it would have had anyway: 0, or 1 when the save fails (a
// directory where the store goes).
TEST_F(Stopping, LinesToAPipeWhoseReaderHasGoneAreDroppedAndTheAppRunsOn) {
  struct Row {
    const char* what;
    bool oneOutput;  // standard output and error go into the same pipe
    bool storeInTheWay;
    int status;
  };
  const Row rows[] = {
      {"standard output and error one pipe", true, false, 0},
      {"standard error alone, and the save fails", false, true, 1},
  };
  const std::string data = dir_.path() + "/data";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(data);
    std::filesystem::create_directory(data);
    if (row.storeInTheWay) std::filesystem::create_directory(data + "/user-defaults.json");
    int error[2], output[2];
    ASSERT_EQ(::pipe2(error, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    std::string path = dir_.path() + "/ready.jsbundle";
    std::ofstream(path) << "AppRegistry.registerComponent('Halvane', () => () => {\n"
                        << "  NativeModules.AppProbe.setDefault('greeting', 'hello');\n"
                        << "  NativeModules.LaunchScreen.hide();\n"
                        << "  console.log('READY');\n"
                        << "});\n";
    ChildProcess app(HALVANE_PROBE_EXE, {"--data-dir", data, "--js-bundle", path},
                     row.oneOutput ? error[1] : output[1], error[1]);
    ::close(error[1]);
    ::close(output[1]);
    const std::string startup = readUntil(
        error[0], [](const std::string& text) { return text.find("READY\n") != std::string::npos; },
        10);
    ::close(error[0]);
    EXPECT_NE(startup.find("READY\n"), std::string::npos) << startup;

    auto [status, reply] = runToEnd(HALVANE_EVENT_EXE, {"--data-dir", data, "local", "Wake up"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(reply, "{\"delivered\":true}\n");
    EXPECT_FALSE(app.ended());
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(10), row.status);
    ::close(output[0]);
    if (row.storeInTheWay) {
      EXPECT_TRUE(std::filesystem::is_directory(data + "/user-defaults.json"));
    } else {
      const auto saved = savedDefaults();
      EXPECT_EQ(saved.is_object() ? saved.value("greeting", "") : "", "hello");
    }
  }
}

// The app stops in order while HTTPS transfers are in flight: they are ended and the transport's
// worker has finished before the libraries it uses are torn down on the way out. Under
// ThreadSanitizer a worker still at work then is reported, which also changes the exit status;
// the stop is repeated, as whether the worker is inside the TLS library at that moment is chance.
TEST_F(Stopping, HTTPSTransfersInFlightDoNotOutliveTheStop) {
  constexpr int kStops = 8;
  identitystub::IdentityStub stub;
  stub.start();
  // Four transfers at a time, each one followed by the next as soon as it has ended: the worker
  // is making TLS connections all the time.
  std::string path = dir_.path() + "/fetching.jsbundle";
  std::ofstream(path) << "AppRegistry.registerComponent('Halvane', () => () => {\n"
                      << "  NativeModules.LaunchScreen.hide();\n"
                      << "  let ended = 0;\n"
                      << "  const next = () => { if (++ended === 8) console.log('FETCHING');\n"
                      << "                        fetchOne(); };\n"
                      << "  const fetchOne = () => NativeModules.AppProbe.fetch('"
                      << stub.url("/ping") << "').then(next, next);\n"
                      << "  for (let i = 0; i < 4; ++i) fetchOne();\n"
                      << "});\n";
  for (int stop = 0; stop < kStops; ++stop) {
    SCOPED_TRACE("stop " + std::to_string(stop + 1));
    std::filesystem::remove_all(dir_.path() + "/data");
    AppProcess app(HALVANE_PROBE_EXE, {"--data-dir", dir_.path() + "/data", "--js-bundle", path},
                   {"ORVOID_CA_FILE=" + stub.caFile()});
    ASSERT_TRUE(app.waitForLine("FETCHING"));

    auto asked = Clock::now();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(10), 0);
    EXPECT_LT(secondsSince(asked), 2.0);
    EXPECT_GE(app.indexOf("Halvane stopped"), 0);
    EXPECT_EQ(app.indexOf("Halvane stopped at once"), -1);
    std::string output;
    for (const auto& line : app.lines()) output += line + "\n";
    EXPECT_EQ(output.find("ThreadSanitizer"), std::string::npos) << output;
  }
}

}  // namespace
