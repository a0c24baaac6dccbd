#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets an environment variable of this process while it lives, then puts back what was there.
// Only for a moment when no other thread reads the environment (no transfer in flight).
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::string& value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// The directory the test process uses as its data directory (HALVANE_DATA_DIR), made fresh for
// each run of a test executable.
const std::string& processDataDir();

// A field given in kB by /proc/<pid>/status ("VmRSS", "VmHWM", ...) of a process (0: this one);
// 0 when unknown.
long processStatusKB(const std::string& field, pid_t pid = 0);

// Runs `step` on a thread of its own and waits for it. A step that has not returned within
// `seconds`, or that makes this process grow by more than `growthKB` of resident memory, cannot
// be stopped: the test process is ended with a line saying so, so that ctest reports the failure
// rather than hang or run out of memory.
void runBounded(const std::string& what, const std::function<void()>& step, double seconds,
                long growthKB);

}  // namespace testsupport
