// One app per data directory: a second app on the same directory ends at once, having touched
// nothing there, however close together the two start; a killed app never holds up the next.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/SystemEvents.h"
#include "platform/foundation/RunLoop.h"
#include "tests/app/AppProcess.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

namespace {

constexpr int kAnotherAppStatus = 3;
constexpr int kNotLockedStatus = 4;

class DataDirectory : public ::testing::Test {
 protected:
  std::unique_ptr<AppProcess> start() const {
    return std::make_unique<AppProcess>(
        HALVANE_PROBE_EXE, std::vector<std::string>{"--data-dir", data_, "--js-bundle", bundle_});
  }
  // What the directory holds, by name: kind, inode and contents (of a regular file).
  std::map<std::string, std::tuple<int, ino_t, std::string>> contents() const {
    std::map<std::string, std::tuple<int, ino_t, std::string>> all;
    for (const auto& entry : std::filesystem::directory_iterator(data_)) {
      struct stat info {};
      ::lstat(entry.path().c_str(), &info);
      std::string text;
      if (S_ISREG(info.st_mode)) {
        std::ostringstream read;
        read << std::ifstream(entry.path()).rdbuf();
        text = read.str();
      }
      all[entry.path().filename()] = {static_cast<int>(info.st_mode & S_IFMT), info.st_ino, text};
    }
    return all;
  }
  std::string secondAppSays() const { return "halvane: another app is running on " + data_; }

  testsupport::TempDir dir_;
  std::string data_ = dir_.path() + "/data";
  std::string bundle_ = [this] {
    std::string path = dir_.path() + "/up.jsbundle";
    std::ofstream(path) << "AppRegistry.registerComponent('Halvane', () => () => {\n"
                        << "  NativeModules.AppProbe.setDefault('greeting', 'hello');\n"
                        << "  NativeModules.LaunchScreen.hide();\n"
                        << "});\n";
    return path;
  }();
};

// Pairs of apps started together on one directory: each time one of them runs, and the other
// says why it does not and ends; the one that runs then stops in order, its socket file gone.
TEST_F(DataDirectory, OfTwoAppsStartedTogetherExactlyOneRuns) {
  constexpr int kPairs = 12;
  for (int pair = 0; pair < kPairs; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair + 1));
    std::filesystem::remove_all(data_);
    auto first = start();
    auto second = start();
    AppProcess* apps[] = {first.get(), second.get()};
    // Each one either ends or comes up.
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] {
          for (AppProcess* app : apps) {
            if (app->indexOf("AppProbe: default set") < 0 && app->indexOf(secondAppSays()) < 0) {
              return false;
            }
          }
          return true;
        },
        20));
    int running = 0;
    for (AppProcess* app : apps) {
      if (app->indexOf(secondAppSays()) >= 0) {
        EXPECT_EQ(app->wait(), kAnotherAppStatus);
        EXPECT_EQ(app->indexOf("AppProbe: default set"), -1);
      } else {
        ++running;
      }
    }
    ASSERT_EQ(running, 1);
    AppProcess* runner = first->indexOf(secondAppSays()) < 0 ? first.get() : second.get();
    runner->signal(SIGTERM);
    EXPECT_EQ(runner->wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::symlink_status(data_ + "/" + kSystemEventSocketName)));
  }
}

// A second app leaves everything in the directory as it finds it: a store it could not use, a
// temporary file no writer holds, the running app's socket, which still serves that app.
TEST_F(DataDirectory, ASecondAppTouchesNothingThere) {
  auto first = start();
  ASSERT_TRUE(first->waitForLine("AppProbe: default set"));
  std::ofstream(data_ + "/user-defaults.json") << "not a JSON object";
  std::ofstream(data_ + "/user-defaults.json.tmp-Ab3dE9") << "{\"half\": ";
  const auto before = contents();
  ASSERT_EQ(before.count(kSystemEventSocketName), 1u);

  auto [status, output] =
      runToEnd(HALVANE_PROBE_EXE, {"--data-dir", data_, "--js-bundle", bundle_});
  EXPECT_EQ(status, kAnotherAppStatus);
  EXPECT_EQ(output, secondAppSays() + "\n");
  EXPECT_EQ(contents(), before);

  auto [sent, reply] = runToEnd(HALVANE_EVENT_EXE, {"--data-dir", data_, "local", "Wake up"});
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(reply, "{\"delivered\":true}\n");
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0);
}

// An app killed outright leaves its lock to the kernel, which lets it go: the next app runs.
TEST_F(DataDirectory, AKilledAppDoesNotHoldUpTheNext) {
  auto killed = start();
  ASSERT_TRUE(killed->waitForLine("AppProbe: default set"));
  killed->signal(SIGKILL);
  EXPECT_EQ(killed->wait(), 128 + SIGKILL);

  auto next = start();
  ASSERT_TRUE(next->waitForLine("AppProbe: default set"));
  next->signal(SIGTERM);
  EXPECT_EQ(next->wait(), 0);
  EXPECT_EQ(next->indexOf("halvane: "), -1);
}

// Where the lock cannot be had for another reason than a running app (no file can be made there,
// or what is there is no regular file), the app says so and ends, without following a link or
// waiting on a FIFO, and without reading the store.
TEST_F(DataDirectory, ALockThatCannotBeTakenEndsTheAppSayingWhy) {
  struct Row {
    const char* what;
    void (*make)(const std::string& lock);
  };
  const Row rows[] = {
      {"a directory", [](const std::string& lock) { std::filesystem::create_directory(lock); }},
      {"a symbolic link",
       [](const std::string& lock) { std::filesystem::create_symlink(lock + "-target", lock); }},
      {"a FIFO", testsupport::makeFIFO},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(data_);
    std::filesystem::create_directory(data_);
    std::ofstream(data_ + "/user-defaults.json") << "not a JSON object";
    const std::string lock = data_ + "/halvane.lock";
    row.make(lock);
    const auto before = contents();
    auto [status, output] =
        runToEnd(HALVANE_PROBE_EXE, {"--data-dir", data_, "--js-bundle", bundle_});
    EXPECT_EQ(status, kNotLockedStatus);
    EXPECT_EQ(output.rfind("halvane: cannot lock " + lock + ": ", 0), 0u) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_EQ(contents(), before);
    EXPECT_FALSE(std::filesystem::exists(lock + "-target"));
  }
  // A data directory that cannot be made at all (a file is in its place).
  std::filesystem::remove_all(data_);
  std::ofstream(data_) << "a file";
  auto [status, output] =
      runToEnd(HALVANE_PROBE_EXE, {"--data-dir", data_, "--js-bundle", bundle_});
  EXPECT_EQ(status, kNotLockedStatus);
  EXPECT_EQ(output.rfind("halvane: cannot lock " + data_ + "/halvane.lock: ", 0), 0u) << output;
}

}  // namespace
