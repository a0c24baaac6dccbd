#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/net/AddressRules.h"

namespace nettest {
namespace {

using platform::Origin;

// An address is read as libcurl connects to it, and never by guessing a scheme: what cannot be
// read as `scheme://host…` has no origin at all.
TEST(AddressRules, AnAddressIsReadAsLibcurlConnectsWithoutGuessingAScheme) {
  const struct {
    const char* address;
    const char* base;
    std::optional<Origin> origin;
  } rows[] = {
      {"https://Member.Example/login", nullptr, Origin{"https", "member.example", "443"}},
      {"HTTPS://member.example:0443/login", nullptr, Origin{"https", "member.example", "443"}},
      {"http://member.example/login", nullptr, Origin{"http", "member.example", "80"}},
      {"https:/member.example/login", nullptr, Origin{"https", "member.example", "443"}},
      {"orvoid://callback?code=1", nullptr, Origin{"orvoid", "callback", ""}},
      {"https:8443/member/login", nullptr, std::nullopt},
      {"HTTPS:8443/member/login", nullptr, std::nullopt},
      {"Https:member@127.0.0.1:8443/member/login", nullptr, std::nullopt},
      {"member.example/login", nullptr, std::nullopt},
      {"file:///etc/hostname", nullptr, std::nullopt},
      // Against the address of the page or reply it came from.
      {"/there", "https://member.example:8443/here", Origin{"https", "member.example", "8443"}},
      {"//other.example/x", "https://member.example/here", Origin{"https", "other.example", "443"}},
      {"a b", "https://member.example/dir/", Origin{"https", "member.example", "443"}},
      {"https:8443/member/login", "https://member.example/here", std::nullopt},
      {"http:8080/member/login", "http://member.example/here", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.address) + (row.base ? std::string(" against ") + row.base : ""));
    const auto origin = platform::readAddress(row.address, row.base);
    ASSERT_EQ(origin.has_value(), row.origin.has_value());
    if (origin) {
      EXPECT_EQ(origin->scheme, row.origin->scheme);
      EXPECT_EQ(origin->host, row.origin->host);
      EXPECT_EQ(origin->port, row.origin->port);
    }
  }
}

}  // namespace
}  // namespace nettest
