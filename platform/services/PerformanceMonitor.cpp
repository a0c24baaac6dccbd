/*
 * Records whether monitoring has started, and when, in one process-wide optional guarded by a
 * mutex; the first start with a non-empty token sets it, and only reset() clears it.
 */
#include "platform/services/PerformanceMonitor.h"

#include <mutex>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"

namespace platform {
namespace {
std::mutex gMutex;
std::optional<double> gStarted;
}  // namespace

void PerformanceMonitor::startWithApplicationToken(const std::optional<std::string>& token) {
  {
    std::lock_guard lock(gMutex);
    if (gStarted) {
      NSLog("Performance monitoring is already running; the second start is ignored");
      return;
    }
    if (!token || token->empty()) {
      NSLog("Performance monitoring not started: no application token");
      return;
    }
    gStarted = WallClock::now();
  }
  // Logged after the lock is released; only the call that set the start time gets here.
  NSLog("Performance monitoring started");
}

bool PerformanceMonitor::isStarted() {
  std::lock_guard lock(gMutex);
  return gStarted.has_value();
}

std::optional<double> PerformanceMonitor::startTime() {
  std::lock_guard lock(gMutex);
  return gStarted;
}

void PerformanceMonitor::reset() {
  std::lock_guard lock(gMutex);
  gStarted.reset();
}

}  // namespace platform
