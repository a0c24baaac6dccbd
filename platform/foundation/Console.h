#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The system console. Each call writes one line (a trailing newline is added) to standard error,
// in one write where the kernel takes it whole. Thread-safe; lines from different threads never
// interleave. Waits for standard error to take the line: a full pipe that nobody reads holds the
// caller, and every other caller behind it. A line that cannot be written (standard error is a pipe
// whose reader has gone, in a process that ignores SIGPIPE) is dropped.
void NSLog(std::string_view line);

// Captures console lines while it lives (tests). Captures nest: every live capture sees every line.
// Lines still go to standard error unless `silent` is set. An observer, when given, sees each line
// as it is written, on the writing thread and before the write returns (tests that check the state
// of things at the moment a line is written); it must not write to the console itself.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(bool silent = false,
                          std::function<void(std::string_view line)> observer = nullptr);
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::vector<std::string> lines() const;
  void clear();
  bool contains(std::string_view line) const;

 private:
  friend void NSLog(std::string_view line);
  void add(std::string_view line);

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  bool silent_;
  std::function<void(std::string_view line)> observer_;
};

}  // namespace platform
