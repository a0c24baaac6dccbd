#pragma once

#include <optional>
#include <string>

namespace platform {

// The performance-monitoring agent. It is started once per process with the application token
// of the monitoring service; without a token it reports that on the console and stays off.
// Thread-safe.
class PerformanceMonitor {
 public:
  static void startWithApplicationToken(const std::optional<std::string>& token);
  static bool isStarted();
  // Wall-clock time of the start (seconds since 1970), when started.
  static std::optional<double> startTime();
  static void reset();  // tests
};

}  // namespace platform
