#pragma once

#include <optional>

namespace platform {

// Wall-clock time in seconds since 1970. Tests set a fixed time so expiry logic runs without
// sleeping; setTestTime(std::nullopt) goes back to the real clock. Thread-safe.
class WallClock {
 public:
  static double now();
  static void setTestTime(std::optional<double> secondsSince1970);
};

}  // namespace platform
