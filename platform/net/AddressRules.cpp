/*
 * Reads addresses with libcurl's own URL parser, reached through CurlLibrary::shared(), and
 * reduces each to an Origin of lowercased scheme, lowercased host and port. readAddress parses
 * into a throwaway handle, optionally resolved against a base, and frees it before returning.
 * RequestAddress::read keeps its parsed handle and owns it until destruction, so the transfer runs
 * on the very parse that was judged. judgeRedirectWithinOrigin compares a redirect target's Origin
 * with the transfer's, schemesAllowed yields libcurl's protocol list, and readRequestTarget pairs
 * the origin with the escaped path from that same parse.
 */
#include "platform/net/AddressRules.h"

#include <cctype>
#include <utility>

#include "platform/net/CurlLibrary.h"

namespace platform {

namespace {

// Each byte goes through unsigned char first, so bytes above 127 never reach tolower as negative
// values.
std::string lowercased(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Scheme, host and port of a parsed address; none without a scheme or a host.
std::optional<Origin> originOf(const CurlLibrary& lib, CURLU* url) {
  // On an error code, or when libcurl hands back no text, `into` is left untouched; otherwise the
  // text is copied and libcurl's string is released with its own free.
  const auto part = [&](CURLUPart which, unsigned int flags, std::string& into) {
    char* text = nullptr;
    const CURLUcode code = lib.url_get(url, which, &text, flags);
    if (code != CURLUE_OK || !text) return code;
    into = text;
    lib.free(text);
    return CURLUE_OK;
  };
  Origin origin;
  if (part(CURLUPART_SCHEME, 0, origin.scheme) != CURLUE_OK ||
      part(CURLUPART_HOST, 0, origin.host) != CURLUE_OK || origin.host.empty()) {
    return std::nullopt;
  }
  // A scheme without a default port, named without one, has no port to write.
  const CURLUcode port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT, origin.port);
  // CURLUE_NO_PORT is accepted and leaves port empty, as for a scheme with no known default port
  // and none named.
  if (port != CURLUE_OK && port != CURLUE_NO_PORT) return std::nullopt;
  origin.scheme = lowercased(std::move(origin.scheme));
  origin.host = lowercased(std::move(origin.host));
  return origin;
}

}  // namespace

std::optional<Origin> readAddress(const std::string& address, const char* base) {
  const CurlLibrary* lib = CurlLibrary::shared();
  if (!lib) return std::nullopt;
  CURLU* url = lib->url();
  if (!url) return std::nullopt;
  // As libcurl takes a redirect's target: blanks and other bytes that need escaping are allowed.
  const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  // With no base, ok starts true; otherwise a relative address in the second set resolves against
  // the base, while an absolute one replaces it.
  bool ok = !base || lib->url_set(url, CURLUPART_URL, base, flags) == CURLUE_OK;
  ok = ok && lib->url_set(url, CURLUPART_URL, address.c_str(), flags) == CURLUE_OK;
  auto origin = ok ? originOf(*lib, url) : std::nullopt;
  // Freed on every path once the handle exists, whether or not parsing succeeded.
  lib->url_cleanup(url);
  return origin;
}

std::optional<RequestAddress> RequestAddress::read(const std::string& address) {
  // Dereferences the shared library unchecked; readRequestTarget checks it is loaded before
  // calling here.
  const CurlLibrary& lib = *CurlLibrary::shared();
  CURLU* url = lib.url();
  if (!url) return std::nullopt;
  // The flags libcurl itself parses a request's address with, less its guessing of a scheme.
  auto origin =
      lib.url_set(url, CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK
          ? originOf(lib, url)
          : std::nullopt;
  // Only the failure path frees the handle; on success the new RequestAddress owns it.
  if (!origin) {
    lib.url_cleanup(url);
    return std::nullopt;
  }
  return RequestAddress(url, std::move(*origin));
}

std::string RequestAddress::path() const {
  const CurlLibrary& lib = *CurlLibrary::shared();
  char* text = nullptr;
  // Escaped as libcurl escapes the path it sends.
  if (lib.url_get(handle_, CURLUPART_PATH, &text, CURLU_URLENCODE) != CURLUE_OK || !text) {
    // Any failure, or no text, yields "/".
    return "/";
  }
  std::string path = text;
  lib.free(text);
  return path;
}

// The source's handle is nulled so its destructor frees nothing.
RequestAddress::RequestAddress(RequestAddress&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), origin_(std::move(other.origin_)) {}

// Swapping hands this object's former handle to `other`, whose destructor frees it.
RequestAddress& RequestAddress::operator=(RequestAddress&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(origin_, other.origin_);
  return *this;
}

RequestAddress::~RequestAddress() {
  if (handle_) CurlLibrary::shared()->url_cleanup(handle_);
}

// Example: "https" gives "https" whatever the flag; "http" gives "http,https" with the flag and
// "http" without it.
const char* schemesAllowed(const std::string& scheme, bool mayGoOnToHTTPS) {
  if (scheme == "https") return "https";
  return mayGoOnToHTTPS ? "http,https" : "http";
}

RedirectVerdict judgeRedirectWithinOrigin(const Origin& origin, const std::string& location,
                                          const char* current) {
  const auto target = readAddress(location, current);
  if (!target) return RedirectVerdict::Unreadable;
  if (*target == origin) return RedirectVerdict::Follow;
  return origin.scheme == "https" && target->scheme != "https" ? RedirectVerdict::Insecure
                                                               : RedirectVerdict::OtherOrigin;
}

std::optional<RequestTarget> readRequestTarget(const std::string& address) {
  if (!CurlLibrary::shared()) return std::nullopt;
  const auto read = RequestAddress::read(address);
  if (!read) return std::nullopt;
  return RequestTarget{read->origin(), read->path()};
}

}  // namespace platform
