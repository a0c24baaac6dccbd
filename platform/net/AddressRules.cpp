#include "platform/net/AddressRules.h"

#include <curl/curl.h>

#include <cctype>

#include "platform/net/CurlLibrary.h"

namespace platform {

namespace {

std::string lowercased(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::optional<Origin> readAddress(const std::string& address, const char* base) {
  const CurlLibrary* lib = CurlLibrary::shared();
  if (!lib) return std::nullopt;
  CURLU* url = lib->url();
  if (!url) return std::nullopt;
  // As libcurl takes a redirect's target: blanks and other bytes that need escaping are allowed.
  const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  bool ok = !base || lib->url_set(url, CURLUPART_URL, base, flags) == CURLUE_OK;
  ok = ok && lib->url_set(url, CURLUPART_URL, address.c_str(), flags) == CURLUE_OK;
  Origin origin;
  const auto part = [&](CURLUPart which, unsigned int getFlags, std::string& into) {
    char* text = nullptr;
    if (lib->url_get(url, which, &text, getFlags) != CURLUE_OK || !text) return false;
    into = text;
    lib->free(text);
    return true;
  };
  ok = ok && part(CURLUPART_SCHEME, 0, origin.scheme) && part(CURLUPART_HOST, 0, origin.host) &&
       part(CURLUPART_PORT, CURLU_DEFAULT_PORT, origin.port);
  lib->url_cleanup(url);
  if (!ok) return std::nullopt;
  origin.scheme = lowercased(std::move(origin.scheme));
  origin.host = lowercased(std::move(origin.host));
  return origin;
}

RedirectVerdict judgeRedirectWithinOrigin(const Origin& origin, bool startedSecure,
                                          const std::string& location, const char* current) {
  const auto target = readAddress(location, current);
  if (target && *target == origin) return RedirectVerdict::Follow;
  return startedSecure && target && target->scheme != "https" ? RedirectVerdict::Insecure
                                                              : RedirectVerdict::OtherOrigin;
}

}  // namespace platform
