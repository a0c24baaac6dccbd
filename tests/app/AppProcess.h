#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A child process whose output (standard output and error together) is read line by line.
class AppProcess {
 public:
  // `environment` adds "NAME=VALUE" entries to this process's environment (replacing any of the
  // same name) for the child.
  AppProcess(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment = {});
  ~AppProcess();  // kills the child if it still runs
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  std::vector<std::string> lines() const;
  // Pumps the main loop until a line starting with `prefix` came (or `timeout` passed).
  bool waitForLine(const std::string& prefix, double timeout = 10) const;
  // Position of the first line starting with `prefix`, or -1.
  int indexOf(const std::string& prefix) const;
  int count(const std::string& prefix) const;

  pid_t pid() const { return pid_; }
  void signal(int sig);
  // The exit status (WEXITSTATUS) once the child ended within `timeout`; -1 otherwise.
  int wait(double timeout = 10);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool ended_ = false;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  bool eof_ = false;
};

// A program run with its standard output and error on descriptors the test chose, optionally as
// another user (the test must be root for that); killed if it still runs when this goes.
class ChildProcess {
 public:
  struct User {
    uid_t uid;
    gid_t gid;
  };
  ChildProcess(const std::string& program, const std::vector<std::string>& args, int output,
               int error, std::optional<User> user = std::nullopt,
               const std::vector<std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig);
  // Whether it has ended (not waiting).
  bool ended();
  // The exit status (or 128 + the signal that ended it) once it ended within `seconds`, else -1.
  int wait(double seconds);

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

// Reads `fd` until `done` holds for what was read, its writers have all gone, or `seconds` passed.
std::string readUntil(int fd, const std::function<bool(const std::string&)>& done, double seconds);

// Runs a program to its end and returns {exit status, output}.
std::pair<int, std::string> runToEnd(const std::string& program,
                                     const std::vector<std::string>& args, double timeout = 20);
