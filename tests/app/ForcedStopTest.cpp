// The forced stop ends the app in time whatever its other threads keep and wherever its output
// goes: it waits on no lock that another thread may hold, and on no write that finds no room.
// The bounds tell a stop from a hang, not a fast stop from a slow one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/RunLoop.h"
#include "tests/support/TestEnvironment.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A program run with its standard output and error on `output`; killed if it still runs when
// this goes.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, int output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void signal(int sig) {
    if (pid_ > 0 && !ended_) ::kill(pid_, sig);
  }
  // The exit status (or 128 + the signal that ended it) once it ended within `seconds`, else -1.
  int wait(double seconds) {
    if (pid_ <= 0) return -1;
    platform::RunLoop::main().runUntil(
        [&] { return ended_ || (ended_ = ::waitpid(pid_, &status_, WNOHANG) == pid_); }, seconds);
    if (!ended_) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

// Closes a file descriptor when it goes, unless closed before.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Reads `fd` until `done` holds for what was read, its writers have all gone, or `seconds` passed.
std::string readUntil(int fd, const std::function<bool(const std::string&)>& done, double seconds) {
  std::string text;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done(text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string savedGreeting(const std::string& dataDir) {
  std::ifstream file(dataDir + "/user-defaults.json");
  auto saved = nlohmann::json::parse(file, nullptr, false);
  return saved.is_object() ? saved.value("greeting", "") : "";
}

// The app's output goes into a pipe that nobody reads once the app is up (a supervisor whose log
// reader stalled): a console line then waits for good, holding the console's lock. The stop
// still ends in time, with the defaults written, whether the main thread is held by the stop's
// first line or, its defaults written, by its last one.
TEST(ForcedStop, EndsTheAppInTimeWhenNobodyReadsItsOutput) {
  struct Row {
    const char* what;
    std::size_t room;  // what the pipe has room for once the app is up, in bytes
    std::vector<int> signals;
    double atLeast, atMost;
    const char* written;  // what the app then wrote into the pipe
  };
  const Row rows[] = {
      {"no room: the first line of the stop waits", 0, {SIGTERM}, 1.0, 5.0, ""},
      {"no room, and a second signal", 0, {SIGINT, SIGTERM}, 0.0, 1.0, ""},
      // 20 bytes for "Stopping on SIGTERM\n", too few left for "Halvane stopped\n".
      {"room for one line: the last line of the stop waits",
       28,
       {SIGTERM},
       1.0,
       5.0,
       "Stopping on SIGTERM\n"},
  };
  testsupport::TempDir dir;
  const std::string bundle = dir.path() + "/quiet.jsbundle";
  std::ofstream(bundle) << "AppRegistry.registerComponent('Halvane', () => () => {\n"
                        << "  NativeModules.AppProbe.setDefault('greeting', 'hello');\n"
                        << "  NativeModules.LaunchScreen.hide();\n"
                        << "  console.log('READY');\n"
                        << "});\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string dataDir = dir.path() + "/data";
    std::filesystem::remove_all(dataDir);
    Fd readEnd, writeEnd, filler;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    readEnd.fd = fds[0];
    writeEnd.fd = fds[1];
    // The test fills the pipe through a description of its own, which waits for nothing.
    filler.fd = ::open(("/proc/self/fd/" + std::to_string(writeEnd.fd)).c_str(),
                       O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler.fd, 0);
    Child app(HALVANE_PROBE_EXE, {"--data-dir", dataDir, "--js-bundle", bundle}, writeEnd.fd);

    // Up, and quiet: the script's line comes last.
    const std::string startup = readUntil(
        readEnd.fd,
        [](const std::string& text) {
          return text.find("AppProbe: default set\n") != std::string::npos &&
                 text.find("Launch finished\n") != std::string::npos &&
                 text.find("READY\n") != std::string::npos;
        },
        10);
    ASSERT_NE(startup.find("READY\n"), std::string::npos) << startup;
    // Read to its end, the pipe holds no page: the filling fills whole pages, the last one up to
    // `room` bytes short, and a later write goes in whole only where it fits.
    const int capacity = ::fcntl(readEnd.fd, F_GETPIPE_SZ);
    ASSERT_GT(capacity, static_cast<int>(row.room));
    const std::string filling(static_cast<std::size_t>(capacity) - row.room, '.');
    std::size_t filled = 0;
    while (filled < filling.size()) {
      const ssize_t n = ::write(filler.fd, filling.data() + filled, filling.size() - filled);
      ASSERT_GT(n, 0) << "the pipe was full after " << filled << " bytes";
      filled += static_cast<std::size_t>(n);
    }
    filler.reset();

    const auto asked = Clock::now();
    for (int sig : row.signals) app.signal(sig);
    EXPECT_EQ(app.wait(10), 1);
    const double took = secondsSince(asked);
    EXPECT_GE(took, row.atLeast);
    EXPECT_LT(took, row.atMost);
    // The app's standard output and error are the test's too: they still wait for room.
    EXPECT_EQ(::fcntl(writeEnd.fd, F_GETFL) & O_NONBLOCK, 0);
    writeEnd.reset();
    const std::string rest = readUntil(
        readEnd.fd, [](const std::string&) { return false; }, 5);
    EXPECT_EQ(rest.substr(0, filling.size()), filling);
    EXPECT_EQ(rest.substr(std::min(rest.size(), filling.size())), row.written);
    EXPECT_EQ(savedGreeting(dataDir), "hello");
  }
}

// The forced stop run while another thread keeps the user defaults, or the main thread's orderly
// save is under way or done. The thread that keeps them is stuck in a console line, holding the
// console's lock too. The stop writes the defaults once they come free in time, and else ends
// without them; either way it ends within its bound, and its one line lands after the lines
// before it in a log file.
TEST(ForcedStop, WaitsOnNoLockThatAnotherThreadKeeps) {
  struct Row {
    const char* probe;
    bool written;
  };
  const Row rows[] = {
      {"free", true},          {"lets-go", true},        {"stuck-save", false},
      {"stuck-reload", false}, {"orderly-stuck", false}, {"orderly-saved", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.probe);
    testsupport::TempDir dir;
    const std::string dataDir = dir.path() + "/data";
    std::filesystem::create_directory(dataDir);
    const std::string logPath = dir.path() + "/console.log";
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    Child probe(HALVANE_STOP_PROBE_EXE, {dataDir, row.probe}, log);
    ::close(log);
    EXPECT_EQ(probe.wait(5), 1);

    std::vector<std::string> lines;
    std::ifstream file(logPath);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), std::string("StopProbe: ") + row.probe);
    EXPECT_EQ(lines.back().rfind("Halvane stopped at once: stop probe", 0), 0u) << lines.back();
    EXPECT_EQ(lines.back().find("could not be written") == std::string::npos, row.written)
        << lines.back();
    if (row.written) {
      EXPECT_EQ(savedGreeting(dataDir), "hello");
    }
  }
}

}  // namespace
