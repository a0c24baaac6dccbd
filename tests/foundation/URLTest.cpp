/*
 * Checks NSURL::URLWithString, which accepts only absolute URLs and keeps the text unchanged as
 * absoluteString. It exposes the scheme, an optional host and an optional query. A query that is
 * present but empty differs from a missing one. queryItems splits the query on "&" and
 * percent-decodes each name and value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSURL.h"

using platform::NSURL;
using platform::NSURLQueryItem;

namespace {

TEST(URL, ParsesAbsoluteURLsIntoSchemeHostAndQuery) {
  struct Case {
    const char* text;
    const char* scheme;
    std::optional<std::string> host;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"https://links.halvane.example/a/b?x=1#frag", "https", "links.halvane.example", "x=1"},
      {"HTTPS://User:pw@Links.Halvane.Example:8443/?", "HTTPS", "Links.Halvane.Example", ""},
      // The "@" inside the user information does not make the first name the host.
      {"https://links.halvane.example@evil.example/", "https", "evil.example", std::nullopt},
      {"https://[::1]:8080/x", "https", "[::1]", std::nullopt},
      {"links.halvane.example://open?link=a#b?c", "links.halvane.example", "open", "link=a"},
      {"mailto:someone@example.com", "mailto", std::nullopt, std::nullopt},
      {"file:///tmp/x", "file", std::nullopt, std::nullopt},
      {"a+b-c.d:rest%20ed", "a+b-c.d", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = NSURL::URLWithString(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->query(), c.query);
  }
}

TEST(URL, RefusesTextsThatAreNoAbsoluteURL) {
  // Rejected forms: a missing, empty or digit-led scheme, a blank, a quote, angle brackets, a bad
  // or cut-short percent escape, a second "#", raw non-ASCII bytes and a control byte.
  for (const char* text : {"", "//links.halvane.example/x", "/path?x=1", "1http://x", "://x",
                           "https://a b", "https://x/\"q\"", "https://x/<p>", "https://x/%zz",
                           "https://x/%4", "https://x/a#b#c", "https://x/\xC3\xA9", "http:\x01"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(NSURL::URLWithString(text));
  }
}

TEST(URL, SplitsAndDecodesQueryItems) {
  struct Case {
    const char* text;
    std::vector<NSURLQueryItem> items;
  };
  // Escaped reserved characters decode inside a value. A piece with no "=" yields a name whose
  // value is nullopt.
  const Case cases[] = {
      {"x://h?link=https%3A%2F%2Fshop.example%2Fi%3Fid%3D4%262&b",
       {{"link", "https://shop.example/i?id=4&2"}, {"b", std::nullopt}}},
      // "+" is no blank here; empty pieces go; "=" after the first belongs to the value.
      {"x://h?&a=1+2&&e=&k=v=w&", {{"a", "1+2"}, {"e", ""}, {"k", "v=w"}}},
      {"x://h?%E0%B8%81=%E0%B8%82", {{"\xE0\xB8\x81", "\xE0\xB8\x82"}}},
      // An escape that is no UTF-8 drops its piece only.
      {"x://h?bad=%FF&ok=1", {{"ok", "1"}}},
      {"x://h#a=1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = NSURL::URLWithString(c.text);
    ASSERT_TRUE(url);
    // A fragment is never searched for items, so the last case yields none.
    EXPECT_EQ(url->queryItems(), c.items);
  }
}

}  // namespace
