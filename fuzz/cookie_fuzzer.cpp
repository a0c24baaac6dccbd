// Set-Cookie headers as a server sends them, and the Cookie header the next request carries.
// The input is the address of the reply on its first line, then one Set-Cookie value per line.
// Also checks that no line break or NUL from a reply reaches a request's Cookie header, and that
// what the reply sets belongs to the host a transfer to its address goes to.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/net/AddressRules.h"
#include "platform/net/NSHTTPCookieStorage.h"

namespace {

void checkHeader(const platform::NSHTTPCookieStorage& storage, const std::string& url) {
  const std::string header = storage.cookieHeaderForURL(url);
  if (header.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    fuzzsupport::fail("a line break reached a Cookie header");
  }
  (void)storage.cookiesForURL(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto lines = fuzzsupport::split(data, size, '\n');
  const std::string url = lines.front();
  std::vector<std::string> values(lines.begin() + 1, lines.end());

  platform::NSHTTPCookieStorage storage;
  storage.setCookiesFromHeaders(values, url);
  checkHeader(storage, url);
  const auto target = platform::readRequestTarget(url);
  for (const auto& cookie : storage.cookies()) {
    if (!target) fuzzsupport::fail("an address no transfer can read set a cookie");
    if (cookie.hostOnly && cookie.domain != target->origin.host) {
      fuzzsupport::fail("a cookie was kept for a host the reply did not come from");
    }
  }
  for (const char* other :
       {"https://member.orvoid.example/", "http://member.orvoid.example/a/b",
        "https://sub.member.orvoid.example/path?q", "https://127.0.0.1:8443/"}) {
    checkHeader(storage, other);
  }
  for (const auto& cookie : storage.cookies()) storage.deleteCookie(cookie);
  if (!storage.cookies().empty()) fuzzsupport::fail("a cookie could not be deleted");
  return 0;
}
