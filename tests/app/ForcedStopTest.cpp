// The forced stop ends the app in time whatever its other threads keep and wherever its output
// goes: it waits on no lock that another thread may hold, and on no write that finds no room.
// The bounds tell a stop from a hang, not a fast stop from a slow one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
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
#include "tests/app/AppProcess.h"
#include "tests/support/TestEnvironment.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes a script bundle at `path` that sets the default "greeting", hides the launch screen and
// then runs `then`; returns `path`.
std::string greetingBundle(const std::string& path, const std::string& then) {
  std::ofstream(path) << "AppRegistry.registerComponent('Halvane', () => () => {\n"
                      << "  NativeModules.AppProbe.setDefault('greeting', 'hello');\n"
                      << "  NativeModules.LaunchScreen.hide();\n"
                      << "  " << then << ";\n"
                      << "});\n";
  return path;
}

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
  const std::string bundle = greetingBundle(dir.path() + "/quiet.jsbundle", "console.log('READY')");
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
    ChildProcess app(HALVANE_PROBE_EXE, {"--data-dir", dataDir, "--js-bundle", bundle}, writeEnd.fd,
                     writeEnd.fd);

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
    ChildProcess probe(HALVANE_STOP_PROBE_EXE, {dataDir, row.probe}, log, log);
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

// The app run as another user than the one who owns its standard error (under sudo -u or su, or
// as a container's user), which may not open that pipe or terminal anew: the forced stop's line
// still reaches one that has room for it, and one that has none still holds the stop up no longer
// than the stop's own bound.
TEST(ForcedStop, SaysWhyOnAStandardErrorOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs the app as nobody, which takes root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const ChildProcess::User user{nobody->pw_uid, nobody->pw_gid};
  struct Row {
    const char* what;
    bool terminal;
    bool room;
  };
  const Row rows[] = {
      {"a pipe with room", false, true},
      {"a full pipe", false, false},
      {"a terminal with room", true, true},
      {"a terminal whose output is stopped", true, false},
  };
  testsupport::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  const std::string bundle =
      greetingBundle(dir.path() + "/hang.jsbundle", "NativeModules.AppProbe.hang()");
  ASSERT_EQ(::chmod(bundle.c_str(), 0644), 0);
  {
    // Nobody must reach the app and its bundle: not so under a TMPDIR or a build of root's own.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    ChildProcess reach("/usr/bin/test", {"-r", bundle, "-a", "-x", HALVANE_PROBE_EXE}, devNull,
                       devNull, user);
    ::close(devNull);
    if (reach.wait(10) != 0) {
      GTEST_SKIP() << "nobody cannot reach " << bundle << " or " << HALVANE_PROBE_EXE;
    }
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string dataDir = dir.path() + "/data";
    std::filesystem::remove_all(dataDir);
    ASSERT_TRUE(std::filesystem::create_directory(dataDir));
    ASSERT_EQ(::chown(dataDir.c_str(), user.uid, user.gid), 0);
    // The reading end (the pipe's, or the terminal's master) and the app's end, both root's.
    Fd readEnd, writeEnd;
    if (row.terminal) {
      readEnd.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(readEnd.fd, 0);
      ASSERT_EQ(::grantpt(readEnd.fd), 0);
      ASSERT_EQ(::unlockpt(readEnd.fd), 0);
      writeEnd.fd = ::open(::ptsname(readEnd.fd), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(writeEnd.fd, 0);
      termios raw{};
      ASSERT_EQ(::tcgetattr(writeEnd.fd, &raw), 0);
      ::cfmakeraw(&raw);
      ASSERT_EQ(::tcsetattr(writeEnd.fd, TCSANOW, &raw), 0);
    } else {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      readEnd.fd = fds[0];
      writeEnd.fd = fds[1];
    }
    ChildProcess app(HALVANE_PROBE_EXE, {"--data-dir", dataDir, "--js-bundle", bundle}, writeEnd.fd,
                     writeEnd.fd, user, {"HOME=" + dataDir});
    const std::string startup = readUntil(
        readEnd.fd,
        [](const std::string& text) {
          return text.find("AppProbe: hanging\n") != std::string::npos;
        },
        10);
    ASSERT_NE(startup.find("AppProbe: hanging\n"), std::string::npos) << startup;
    if (!row.room && row.terminal) {
      ASSERT_EQ(::tcflow(writeEnd.fd, TCOOFF), 0);
    } else if (!row.room) {
      Fd filler;
      filler.fd = ::open(("/proc/self/fd/" + std::to_string(writeEnd.fd)).c_str(),
                         O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(filler.fd, 0);
      const std::string page(4096, '.');
      while (::write(filler.fd, page.data(), page.size()) > 0) {
      }
      ASSERT_EQ(errno, EAGAIN);
    }

    const auto asked = Clock::now();
    app.signal(SIGINT);
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(10), 1);
    EXPECT_LT(secondsSince(asked), 3.0);
    if (row.terminal) ::tcflow(writeEnd.fd, TCOON);
    writeEnd.reset();
    std::string rest = readUntil(
        readEnd.fd,
        [](const std::string& text) {
          return text.find("Halvane stopped at once: ") != std::string::npos;
        },
        row.room ? 5 : 0.5);
    rest.erase(std::remove(rest.begin(), rest.end(), '.'), rest.end());
    EXPECT_EQ(rest.find("Halvane stopped at once: a second SIG") != std::string::npos, row.room)
        << rest;
    EXPECT_EQ(savedGreeting(dataDir), "hello");
  }
}

}  // namespace
