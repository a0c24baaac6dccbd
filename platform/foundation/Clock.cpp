/*
 * Returns the fixed test time when one is set, otherwise the system clock's seconds since 1970 as
 * a double; an atomic holds the test time, so threads may set and read it at once.
 */
#include "platform/foundation/Clock.h"

#include <atomic>
#include <chrono>
#include <cmath>

namespace platform {
namespace {
// NaN means "no test time".
std::atomic<double> testTime{std::nan("")};
}  // namespace

double WallClock::now() {
  double t = testTime.load();
  if (!std::isnan(t)) return t;
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

void WallClock::setTestTime(std::optional<double> secondsSince1970) {
  testTime.store(secondsSince1970 ? *secondsSince1970 : std::nan(""));
}

}  // namespace platform
