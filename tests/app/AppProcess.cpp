/*
 * Starts child processes for tests in two ways. ChildProcess forks and execs on descriptors the
 * caller provides, optionally as another user. AppProcess spawns the program with standard output
 * and error on one pipe, which a background thread splits into lines. Both build argv and envp
 * through Launch before the child starts. Waiting pumps the main run loop while polling waitpid
 * without blocking. An exit code is reported as is, and a death by signal as 128 plus the signal
 * number.
 */
#include "tests/app/AppProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/foundation/RunLoop.h"

extern char** environ;

namespace {

// The extra entries come first, then each inherited entry whose name, the text before the first
// '=', matches none of them. Extra {"HOME=/x"} with inherited HOME=/root and PATH=/bin gives
// {"HOME=/x","PATH=/bin"}.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> all = extra;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || nameOf(x) == nameOf(entry);
    if (!replaced) all.push_back(std::move(entry));
  }
  return all;
}

// The argument and environment vectors of a program to start, valid while this lives.
struct Launch {
  // argv points into the caller's program and argument strings, which must outlive this object.
  // envp points into its own copied strings, which is why copying is deleted: a copy would keep
  // pointers into the original.
  Launch(const std::string& program, const std::vector<std::string>& args,
         const std::vector<std::string>& environment)
      : environmentStrings(childEnvironment(environment)) {
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (auto& entry : environmentStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  std::vector<std::string> environmentStrings;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           int output, int error, std::optional<User> user,
                           const std::vector<std::string>& environment) {
  // Everything the child needs is made before the fork: after it, only calls that are safe in a
  // copy of a process with other threads.
  const Launch launch(program, args, environment);
  // The parent returns here with the child's pid, or with -1 if the fork failed.
  pid_ = ::fork();
  if (pid_ != 0) return;
  // Status 126 marks a setup failure in the child; 127, after execve, marks a program that could
  // not be run.
  if (::dup2(output, STDOUT_FILENO) < 0 || ::dup2(error, STDERR_FILENO) < 0) ::_exit(126);
  // Groups go first, then gid, then uid, because once the uid is dropped the process may no longer
  // change its groups.
  if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(user->gid, user->gid, user->gid) != 0 ||
               ::setresuid(user->uid, user->uid, user->uid) != 0)) {
    ::_exit(126);
  }
  ::execve(program.c_str(), launch.argv.data(), launch.envp.data());
  ::_exit(127);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
}

void ChildProcess::signal(int sig) {
  if (pid_ > 0 && !ended_) ::kill(pid_, sig);
}

bool ChildProcess::ended() {
  // Once waitpid reaps the child, the result is cached in ended_ and the status in status_, so
  // later calls do not wait again.
  return ended_ || (pid_ > 0 && (ended_ = ::waitpid(pid_, &status_, WNOHANG) == pid_));
}

int ChildProcess::wait(double seconds) {
  if (pid_ <= 0) return -1;
  platform::RunLoop::main().runUntil([&] { return ended(); }, seconds);
  if (!ended_) return -1;
  // A child killed by SIGKILL (9) reports 137.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

AppProcess::AppProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment) {
  int out[2];
  // If the pipe cannot be made, the constructor returns with pid_ at -1 and no reader thread.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both standard output and standard error go to the same write end, so their lines interleave in
  // the order written.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  const Launch launch(program, args, environment);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, launch.argv.data(),
                  launch.envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  int fd = out[0];
  // The reader appends each complete line under the lock. At end of file, any text after the last
  // newline becomes a final line, and eof_ tells wait that the output is complete.
  reader_ = std::thread([this, fd] {
    std::string pending;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) {
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    if (!pending.empty()) lines_.push_back(pending);
    eof_ = true;
  });
}

// The child is killed before the join, because the reader only stops at end of file on the pipe.
AppProcess::~AppProcess() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  if (reader_.joinable()) reader_.join();
}

// Returns a copy taken under the lock, so callers never race with the reader thread.
std::vector<std::string> AppProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int AppProcess::indexOf(const std::string& prefix) const {
  auto all = lines();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  return -1;
}

int AppProcess::count(const std::string& prefix) const {
  int n = 0;
  for (const auto& line : lines()) n += line.rfind(prefix, 0) == 0;
  return n;
}

bool AppProcess::waitForLine(const std::string& prefix, double timeout) const {
  return platform::RunLoop::main().runUntil([&] { return indexOf(prefix) >= 0; }, timeout);
}

void AppProcess::signal(int sig) {
  if (pid_ > 0 && !ended_) ::kill(pid_, sig);
}

int AppProcess::wait(double timeout) {
  if (pid_ <= 0) return -1;
  if (!ended_) {
    platform::RunLoop::main().runUntil(
        [&] { return ::waitpid(pid_, &status_, WNOHANG) == pid_ && (ended_ = true); }, timeout);
  }
  if (!ended_) return -1;
  // The output is complete once the child ended and the pipe drained.
  platform::RunLoop::main().runUntil(
      [&] {
        std::lock_guard lock(mutex_);
        return eof_;
      },
      timeout);
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

// Before each read, done sees everything read so far, including the empty start. A poll timeout or
// failure loops back to the deadline check, and a read of zero or an error ends the loop.
std::string readUntil(int fd, const std::function<bool(const std::string&)>& done, double seconds) {
  using Clock = std::chrono::steady_clock;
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

std::pair<int, std::string> runToEnd(const std::string& program,
                                     const std::vector<std::string>& args, double timeout) {
  AppProcess process(program, args);
  int status = process.wait(timeout);
  std::string output;
  // Every line gains a newline, so two lines "a" and "b" give "a\nb\n". The status is -1 if the
  // program outlived the timeout.
  for (const auto& line : process.lines()) output += line + "\n";
  return {status, output};
}
