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

// What the origin rule makes of a redirect to `location`, resolved against `current` (the address
// that answered with it), on a transfer whose own address has `origin` and whose redirects must
// stay on it: followed only to that same origin, read as libcurl reads it (readAddress).
enum class RedirectVerdict {
  Follow,
  OtherOrigin,  // another origin, or an address that cannot be read
  Insecure      // the transfer began on https and the target is not https
};
RedirectVerdict judgeRedirectWithinOrigin(const Origin& origin, bool startedSecure,
                                          const std::string& location, const char* current);

}  // namespace platform
