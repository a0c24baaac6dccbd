/*
 * Keeps the process's cookies in memory. Set-Cookie values from a reply are parsed against the
 * scheme, host and path of their request into NSHTTPCookie records, and later requests get back
 * the stored cookies whose domain, path, secure flag and expiry fit, joined into one Cookie
 * header. Every URL first goes through requestURL, and a URL it refuses sets and returns nothing.
 * setCookie normalises a cookie, then replaces the entry with the same name, domain and path in
 * place, appends it, or removes that entry when the cookie arrives already expired. Expired
 * entries stay in cookies_ until they are replaced or deleted, and readers skip them.
 */
#include "platform/net/NSHTTPCookieStorage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/foundation/Clock.h"
#include "platform/net/AddressRules.h"

namespace platform {
namespace {

// A request's address as the transfer for it reads it: the cookies go where the request goes.
struct RequestURL {
  std::string scheme;  // lower case
  std::string host;    // lower case, no port (an IP-literal keeps its brackets)
  std::string path;    // as the request sends it: "/" when the address has none
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Only spaces and tabs are stripped, at both ends, so "  \t" becomes empty.
std::string_view trim(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Nullopt when readRequestTarget refuses the URL, which every caller treats as "no request".
std::optional<RequestURL> requestURL(const std::string& url) {
  auto target = readRequestTarget(url);
  if (!target) return std::nullopt;
  return RequestURL{std::move(target->origin.scheme), std::move(target->origin.host),
                    std::move(target->path)};
}

bool isIPAddress(const std::string& host) {
  if (host.find(':') != std::string::npos) return true;  // IPv6
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](unsigned char c) { return std::isdigit(c) || c == '.'; });
}

// Either an exact match, or, for a host name, a suffix match on a label boundary: "a.example.com"
// matches "example.com", but "badexample.com" does not, because the byte before the suffix must be
// a dot.
bool domainMatches(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  if (isIPAddress(host)) return false;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// Cookie path "/docs" matches "/docs" and "/docs/a" but not "/docsx"; "/docs/" matches "/docs/a".
// cookiePath must not be empty, which setCookie ensures by storing only paths that begin with '/'.
bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// The folder of the request path, used when a cookie names no path of its own.
std::string defaultPath(const std::string& requestPath) {
  // "/a/b/c" gives "/a/b", "/a" gives "/" (its only slash is at 0), and "" or "a" give "/".
  if (requestPath.empty() || requestPath.front() != '/') return "/";
  const auto slash = requestPath.rfind('/');
  if (slash == 0) return "/";
  return requestPath.substr(0, slash);
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Counts years from March, so a leap day is the last day of its year, and works in 400-year eras
  // of 146097 days. Trace for 1970-01-01: the year becomes 1969, era 4, yoe 369, doy 306, doe
  // 135080, and 584388 + 135080 - 719468 = 0.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads the leading run of ASCII digits and fails when its length is outside [minDigits,
// maxDigits], so a longer run is refused rather than cut. For example, "07:28" with 1..2 gives 7
// and leaves ":28".
bool parseDigits(std::string_view token, std::size_t minDigits, std::size_t maxDigits, int* value,
                 std::string_view* rest) {
  std::size_t n = 0;
  while (n < token.size() && std::isdigit(static_cast<unsigned char>(token[n]))) ++n;
  if (n < minDigits || n > maxDigits) return false;
  *value = 0;
  for (std::size_t i = 0; i < n; ++i) *value = *value * 10 + (token[i] - '0');
  *rest = token.substr(n);
  return true;
}

// The cookie date format as servers write it in practice ("Wed, 21 Oct 2015 07:28:00 GMT" and its
// older variants): the tokens are read by shape, not by position.
std::optional<double> parseCookieDate(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  // Digits, letters and ':' fall outside these ranges, so a time such as "07:28:00" stays one
  // token.
  const auto isDelimiter = [](unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
  };
  std::optional<int> hour, minute, second, dayOfMonth, month, year;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t end = i;
    while (end < text.size() && !isDelimiter(static_cast<unsigned char>(text[end]))) ++end;
    std::string_view token = text.substr(i, end - i);
    i = end;
    if (token.empty()) continue;
    std::string_view rest;
    int h = 0, m = 0, s = 0, value = 0;
    // Each field comes from the first token of its shape, tested in this order: time, 1–2 digit
    // day, month by its first three letters, 2–4 digit year. For "Wed, 21 Oct 2015 07:28:00 GMT",
    // "Wed" names no month, "21" is the day, "Oct" is month 10, "2015" is too long for a day and
    // so becomes the year, and "GMT" is ignored.
    if (!hour && parseDigits(token, 1, 2, &h, &rest) && rest.starts_with(':') &&
        parseDigits(rest.substr(1), 1, 2, &m, &rest) && rest.starts_with(':') &&
        parseDigits(rest.substr(1), 1, 2, &s, &rest)) {
      hour = h, minute = m, second = s;
    } else if (!dayOfMonth && parseDigits(token, 1, 2, &value, &rest)) {
      dayOfMonth = value;
    } else if (!month && token.size() >= 3) {
      const std::string prefix = lower(token.substr(0, 3));
      for (std::size_t k = 0; k < kMonths.size(); ++k) {
        if (prefix == kMonths[k]) month = static_cast<int>(k) + 1;
      }
      // A token of three or more characters lands here while no month is set, so a year that comes
      // before the month, such as "2015", would be lost without this test.
      if (!month && !year && parseDigits(token, 2, 4, &value, &rest)) year = value;
    } else if (!year && parseDigits(token, 2, 4, &value, &rest)) {
      year = value;
    }
  }
  if (!hour || !dayOfMonth || !month || !year) return std::nullopt;
  int y = *year;
  // Two-digit years: 70–99 become 19xx and 0–69 become 20xx, so "94" gives 1994 and "15" gives
  // 2015.
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  if (*dayOfMonth < 1 || *dayOfMonth > 31 || y < 1601 || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  const std::int64_t days =
      daysFromCivil(y, static_cast<unsigned>(*month), static_cast<unsigned>(*dayOfMonth));
  // Seconds since 1970 in UTC; the zone token is not read. For example, 1970-01-02 00:00:01 gives
  // 86401.
  return static_cast<double>(days * 86400 + *hour * 3600 + *minute * 60 + *second);
}

// Splits at the first ';' into the name=value pair and the attributes. Unknown attributes are
// ignored, and a later Domain, Path, Expires or Max-Age overrides an earlier one.
std::optional<NSHTTPCookie> parseSetCookie(std::string_view header, const RequestURL& url,
                                           double now) {
  // A control character would be carried into the Cookie header of later requests (a NUL cuts it
  // short, a line break starts a header of its own): the whole cookie is ignored. Tabs may stay.
  if (std::any_of(header.begin(), header.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
      })) {
    return std::nullopt;
  }
  std::string_view pair = header.substr(0, header.find(';'));
  std::string_view attributes =
      pair.size() < header.size() ? header.substr(pair.size() + 1) : std::string_view();
  // Only the first '=' splits, so "a=b=c" gives name "a" and value "b=c". A pair with no '=' is
  // refused.
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  NSHTTPCookie cookie;
  cookie.name = std::string(trim(pair.substr(0, equals)));
  cookie.value = std::string(trim(pair.substr(equals + 1)));
  // An empty value is kept ("a="), but an empty name is refused.
  if (cookie.name.empty()) return std::nullopt;

  std::optional<double> maxAgeExpiry;
  std::optional<double> expiresExpiry;
  std::string domainAttribute;
  std::string pathAttribute;
  while (!attributes.empty()) {
    const auto semicolon = attributes.find(';');
    std::string_view attribute = attributes.substr(0, semicolon);
    attributes =
        semicolon == std::string_view::npos ? std::string_view() : attributes.substr(semicolon + 1);
    const auto eq = attribute.find('=');
    const std::string name = lower(trim(attribute.substr(0, eq)));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : trim(attribute.substr(eq + 1));
    if (name == "domain") {
      std::string_view domain = value;
      // ".Example.com" becomes "example.com"; a bare "." is ignored, and the cookie stays
      // host-only.
      if (domain.starts_with('.')) domain.remove_prefix(1);
      if (!domain.empty()) domainAttribute = lower(domain);
    } else if (name == "path") {
      // A path not beginning with '/' is ignored, so the default path is used.
      if (value.starts_with('/')) pathAttribute = std::string(value);
    } else if (name == "secure") {
      cookie.secure = true;
    } else if (name == "httponly") {
      cookie.httpOnly = true;
    } else if (name == "expires") {
      // An Expires date that cannot be read is ignored, not treated as an error.
      if (auto date = parseCookieDate(value)) expiresExpiry = date;
    } else if (name == "max-age") {
      std::string_view digits = value;
      const bool negative = digits.starts_with('-');
      if (negative) digits.remove_prefix(1);
      // Only an optional '-' followed by digits counts: "+5" and "1e3" are ignored.
      if (!digits.empty() && std::all_of(digits.begin(), digits.end(),
                                         [](unsigned char c) { return std::isdigit(c); })) {
        // Huge values saturate rather than overflow: they mean "for a very long time".
        double seconds = 0;
        for (char c : digits) seconds = std::min(seconds * 10 + (c - '0'), 1e15);
        // With now = 1000, "Max-Age=3600" expires at 4600. Zero or a negative value becomes minus
        // infinity, which isExpired always reports as expired, so setCookie deletes the stored
        // cookie.
        maxAgeExpiry =
            negative || seconds == 0 ? -std::numeric_limits<double>::infinity() : now + seconds;
      }
    }
  }

  // With no Domain attribute, the cookie is host-only and is later sent to this exact host alone.
  if (domainAttribute.empty()) {
    cookie.domain = url.host;
    cookie.hostOnly = true;
  } else {
    // A server may widen a cookie to its own parent domains only, never to a sibling or a bare
    // top-level name.
    if (!domainMatches(url.host, domainAttribute)) return std::nullopt;
    // "com" from host "a.com" is refused, but a host "localhost" may name itself as
    // Domain=localhost.
    if (domainAttribute != url.host && domainAttribute.find('.') == std::string::npos) {
      return std::nullopt;
    }
    cookie.domain = domainAttribute;
    cookie.hostOnly = false;
  }
  cookie.path = pathAttribute.empty() ? defaultPath(url.path) : pathAttribute;
  if (cookie.secure && url.scheme != "https") return std::nullopt;
  // Max-Age wins over Expires whatever their order. With neither, the cookie is a session cookie
  // with no expiry.
  cookie.expiresDate = maxAgeExpiry ? maxAgeExpiry : expiresExpiry;
  return cookie;
}

// Value and flags are not compared, so a new cookie with the same three fields replaces the old
// one.
bool sameIdentity(const NSHTTPCookie& a, const NSHTTPCookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

bool isExpired(const NSHTTPCookie& cookie, double now) {
  // An expiry equal to now already counts as expired; a cookie with no expiry never expires here.
  return cookie.expiresDate && *cookie.expiresDate <= now;
}

}  // namespace

NSHTTPCookieStorage& NSHTTPCookieStorage::sharedHTTPCookieStorage() {
  static NSHTTPCookieStorage storage;
  return storage;
}

std::vector<NSHTTPCookie> NSHTTPCookieStorage::cookies() const {
  // The clock is read before the lock is taken, so the time spent holding it stays short.
  const double now = WallClock::now();
  std::lock_guard lock(mutex_);
  std::vector<NSHTTPCookie> result;
  for (const auto& cookie : cookies_) {
    if (!isExpired(cookie, now)) result.push_back(cookie);
  }
  return result;
}

std::vector<NSHTTPCookie> NSHTTPCookieStorage::cookiesForURL(const std::string& url) const {
  const auto parsed = requestURL(url);
  if (!parsed) return {};
  const double now = WallClock::now();
  std::vector<NSHTTPCookie> result;
  {
    std::lock_guard lock(mutex_);
    for (const auto& cookie : cookies_) {
      if (isExpired(cookie, now)) continue;
      const bool hostOk = cookie.hostOnly ? parsed->host == cookie.domain
                                          : domainMatches(parsed->host, cookie.domain);
      if (!hostOk || !pathMatches(parsed->path, cookie.path)) continue;
      if (cookie.secure && parsed->scheme != "https") continue;
      result.push_back(cookie);
    }
  }
  // Longer paths first; among equals the older cookie first (the jar keeps creation order).
  std::stable_sort(result.begin(), result.end(),
                   [](const auto& a, const auto& b) { return a.path.size() > b.path.size(); });
  return result;
}

std::string NSHTTPCookieStorage::cookieHeaderForURL(const std::string& url) const {
  std::string header;
  // The order follows cookiesForURL. Names and values are copied as stored.
  for (const auto& cookie : cookiesForURL(url)) {
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  return header;
}

void NSHTTPCookieStorage::setCookiesFromHeaders(const std::vector<std::string>& setCookieValues,
                                                const std::string& url) {
  const auto parsed = requestURL(url);
  if (!parsed) return;
  const double now = WallClock::now();
  for (const auto& value : setCookieValues) {
    // Each value is parsed on its own, and all of them against the same `now`. A value that is
    // refused is skipped, and the others are still stored.
    if (auto cookie = parseSetCookie(value, *parsed, now)) setCookie(*cookie);
  }
}

void NSHTTPCookieStorage::setCookie(const NSHTTPCookie& cookie) {
  NSHTTPCookie stored = cookie;
  // Cookies from any caller are normalised here: the domain is lower-cased, and a leading dot
  // makes it a domain cookie.
  stored.domain = lower(stored.domain);
  if (stored.domain.starts_with('.')) {
    stored.domain.erase(0, 1);
    stored.hostOnly = false;
  }
  // (Assigned as one character: g++ 12 misreads the inlined copy of a literal here.)
  if (stored.path.empty() || stored.path.front() != '/') stored.path.assign(1, '/');
  const double now = WallClock::now();
  std::lock_guard lock(mutex_);
  // Only this method adds entries, so each name/domain/path appears at most once and a single
  // match is enough.
  auto it = std::find_if(cookies_.begin(), cookies_.end(),
                         [&](const NSHTTPCookie& c) { return sameIdentity(c, stored); });
  // A cookie set already expired is how a server deletes one.
  if (isExpired(stored, now)) {
    if (it != cookies_.end()) cookies_.erase(it);
    return;
  }
  if (it != cookies_.end()) {
    *it = std::move(stored);  // keeps its place, so its creation order stays
  } else {
    cookies_.push_back(std::move(stored));
  }
}

void NSHTTPCookieStorage::deleteCookie(const NSHTTPCookie& cookie) {
  // The domain is normalised as setCookie does it, but the raw value is matched too, so
  // ".Example.COM" removes a stored "example.com". Name and path must match exactly.
  const std::string domain =
      lower(cookie.domain.starts_with('.') ? cookie.domain.substr(1) : cookie.domain);
  std::lock_guard lock(mutex_);
  // The domain as the jar holds it, or as a caller writes it (".example.com", any case).
  std::erase_if(cookies_, [&](const NSHTTPCookie& c) {
    return c.name == cookie.name && c.path == cookie.path &&
           (c.domain == cookie.domain || c.domain == domain);
  });
}

void NSHTTPCookieStorage::deleteAllCookies() {
  std::lock_guard lock(mutex_);
  cookies_.clear();
}

}  // namespace platform
