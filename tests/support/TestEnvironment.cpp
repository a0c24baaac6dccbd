#include "tests/support/TestEnvironment.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "halvane-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::string& value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

const std::string& processDataDir() {
  static TempDir dir;
  return dir.path();
}

long processStatusKB(const std::string& field, pid_t pid) {
  std::ifstream status("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) +
                       "/status");
  const std::string prefix = field + ":";
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return 0;
}

void runBounded(const std::string& what, const std::function<void()>& step, double seconds,
                long growthKB) {
  const long before = processStatusKB("VmRSS");
  std::packaged_task<void()> task(step);
  auto done = task.get_future();
  std::thread(std::move(task)).detach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    const bool late = std::chrono::steady_clock::now() >= deadline;
    if (late || processStatusKB("VmRSS") - before > growthKB) {
      std::fprintf(stderr, "FAILED: %s %s; ending the test process\n", what.c_str(),
                   late ? "did not end in time" : "kept growing the process");
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  done.get();
}

}  // namespace testsupport
