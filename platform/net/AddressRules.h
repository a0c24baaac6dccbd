#pragma once

#include <optional>
#include <string>

namespace platform {

// Scheme, host and port of an address as libcurl reads it when it connects: scheme and host in
// lower case, the port always written (a scheme's default when the address names none).
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// `address` (resolved against `base` when given) read by libcurl's own URL parser, with no scheme
// guessed: none when it cannot be read as `scheme://host…` (e.g. "https:8443/x"), or libcurl
// cannot be loaded. Any thread.
std::optional<Origin> readAddress(const std::string& address, const char* base = nullptr);

}  // namespace platform
