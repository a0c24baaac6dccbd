#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct NSHTTPCookie {
  std::string name;
  std::string value;
  std::string domain;  // host the cookie belongs to (no leading dot kept for host-only cookies)
  std::string path = "/";
  bool secure = false;
  bool httpOnly = false;
  bool hostOnly = true;
  std::optional<double> expiresDate;  // seconds since 1970; none for a session cookie
};

// The process's shared cookie jar, in memory. Thread-safe.
//
// A URL given here is read as a transfer to it reads it (readRequestTarget): the scheme, the host
// and the path that decide which cookies go with a request, and where those of its reply belong,
// are the ones libcurl runs the request on, whatever else in the URL looks like a host. A URL that
// reading refuses is no request: it carries no cookie and sets none.
class NSHTTPCookieStorage {
 public:
  static NSHTTPCookieStorage& sharedHTTPCookieStorage();

  std::vector<NSHTTPCookie> cookies() const;
  // Cookies that a request to this URL would carry (domain, path, secure, expiry).
  std::vector<NSHTTPCookie> cookiesForURL(const std::string& url) const;
  // The "Cookie" request header value for the URL, or "" when no cookie applies.
  std::string cookieHeaderForURL(const std::string& url) const;
  // Takes the values of the "Set-Cookie" headers of a reply from the URL.
  void setCookiesFromHeaders(const std::vector<std::string>& setCookieValues,
                             const std::string& url);
  void setCookie(const NSHTTPCookie& cookie);
  void deleteCookie(const NSHTTPCookie& cookie);
  void deleteAllCookies();

 private:
  mutable std::mutex mutex_;
  std::vector<NSHTTPCookie> cookies_;
};

}  // namespace platform
