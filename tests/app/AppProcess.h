#pragma once

#include <sys/types.h>

#include <mutex>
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

// Runs a program to its end and returns {exit status, output}.
std::pair<int, std::string> runToEnd(const std::string& program,
                                     const std::vector<std::string>& args, double timeout = 20);
