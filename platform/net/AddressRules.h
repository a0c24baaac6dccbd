#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

namespace platform {

// Scheme, host and port of an address as libcurl reads it when it connects: scheme and host in
// lower case, the port always written (a scheme's default when the address names none; empty for
// a scheme that libcurl knows no default port of, when the address names none).
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// `address` (resolved against `base` when given) read by libcurl's own URL parser, with no scheme
// guessed: none when it cannot be read as `scheme://host…` (e.g. "https:8443/x"), or libcurl
// cannot be loaded. Read as libcurl takes a redirect's target: a blank or another byte that needs
// escaping is escaped, not refused. Any thread.
std::optional<Origin> readAddress(const std::string& address, const char* base = nullptr);

// A request's own address, parsed once by libcurl's URL parser as libcurl parses an address it is
// given, but with no scheme guessed (nor anything escaped: the address comes escaped). A transfer
// is judged on this reading and handed this very parse (CURLOPT_CURLU), so libcurl runs the
// scheme, host and port that were judged. Only once libcurl is loaded (CurlLibrary::shared()).
class RequestAddress {
 public:
  // None when `address` cannot be read as `scheme://host…`.
  static std::optional<RequestAddress> read(const std::string& address);
  RequestAddress(RequestAddress&& other) noexcept;
  RequestAddress& operator=(RequestAddress&& other) noexcept;
  RequestAddress(const RequestAddress&) = delete;
  ~RequestAddress();

  const Origin& origin() const { return origin_; }
  // The path the transfer sends in its request line ("/" when the address names none): with dot
  // segments removed and escaped, as libcurl writes it there.
  std::string path() const;
  // For CURLOPT_CURLU: valid while this lives, and libcurl leaves it as it is.
  CURLU* handle() const { return handle_; }

 private:
  RequestAddress(CURLU* handle, Origin origin) : handle_(handle), origin_(std::move(origin)) {}
  CURLU* handle_;
  Origin origin_;
};

// The schemes a transfer whose own address was judged `scheme` (http or https) may run on, as
// libcurl's list of protocols, for the transfer's first request and every redirect it follows:
// one that began on https stays on https; one that began on plain http may go on to https only
// when `mayGoOnToHTTPS` (it stays on plain http otherwise).
const char* schemesAllowed(const std::string& scheme, bool mayGoOnToHTTPS);

// What the origin rule makes of a redirect to `location`, resolved against `current` (the address
// that answered with it), on a transfer whose own address has `origin` and whose redirects must
// stay on it: followed only to that same origin, read as libcurl reads it (readAddress).
enum class RedirectVerdict {
  Follow,
  OtherOrigin,  // another origin
  Insecure,     // from https to an address that is not https
  Unreadable    // an address that cannot be read as `scheme://host…`
};
RedirectVerdict judgeRedirectWithinOrigin(const Origin& origin, const std::string& location,
                                          const char* current);

// Where a request to `address` goes: its origin and the path it sends, read exactly as
// RequestAddress::read reads it for the transfer. None when that cannot read it, or libcurl cannot
// be loaded. For whatever must agree with where the request goes, such as which cookies go with
// it and which host the cookies of its reply belong to. Any thread.
struct RequestTarget {
  Origin origin;
  std::string path;
};
std::optional<RequestTarget> readRequestTarget(const std::string& address);

}  // namespace platform
