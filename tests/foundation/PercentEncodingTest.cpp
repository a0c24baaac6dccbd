/*
 * Tests the percent-encoding helpers. Form fields escape every byte outside letters, digits and
 * -._~ as uppercase %XX. Whole-address encoding also keeps URL delimiters, and its two variants
 * differ only in how they treat a '%' already in the text. Decoding gives nullopt for broken
 * escapes or bytes that are not valid UTF-8, and isValidUTF8 is checked on its own.
 */
#include <gtest/gtest.h>

#include "platform/foundation/PercentEncoding.h"

using platform::isValidUTF8;
using platform::percentDecodeUTF8;
using platform::percentEncodeFormField;
using platform::percentEncodeURL;
using platform::percentEncodeURLKeepingEscapes;

namespace {

// Each byte is escaped alone, so a three-byte character gives three escapes. Space becomes %20,
// not '+', and the explicit length keeps the NUL byte in the input.
TEST(PercentEncoding, FormFieldEscapesAllButUnreserved) {
  const std::pair<std::string, std::string> cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"p&ss=w+rd", "p%26ss%3Dw%2Brd"},
      {"a b,c:d/e?f", "a%20b%2Cc%3Ad%2Fe%3Ff"},
      {"#[]@!$'()*;%\"", "%23%5B%5D%40%21%24%27%28%29%2A%3B%25%22"},
      {"\xE0\xB8\x81", "%E0%B8%81"},
      {std::string("\0\n\x7F", 3), "%00%0A%7F"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percentEncodeFormField(in), out) << in;
}

TEST(PercentEncoding, WholeAddressKeepsTheURLsDelimiters) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://data.example.com/profile/me?access_token=a.b-c_d~e&format=json",
       "https://data.example.com/profile/me?access_token=a.b-c_d~e&format=json"},
      {"https://h/p?t=a+b/c=&x=[1]#frag@!$'()*,;", "https://h/p?t=a+b/c=&x=[1]#frag@!$'()*,;"},
      {"https://h/p?t=a b\"<>{}|\\^`", "https://h/p?t=a%20b%22%3C%3E%7B%7D%7C%5C%5E%60"},
      {"https://h/\xE0\xB8\x81", "https://h/%E0%B8%81"},
      {"https://h/\t\r\n", "https://h/%09%0D%0A"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(percentEncodeURL(in), out) << in;
    EXPECT_EQ(percentEncodeURLKeepingEscapes(in), out) << in;
  }
}

// Every '%' becomes %25, so decoding returns the input exactly: "a%41" becomes "a%2541", which
// decodes back to "a%41".
TEST(PercentEncoding, WholeAddressFromRawValuesEscapesEveryPercent) {
  // A client id or secret that holds "%41" must reach the service as "%41", not as "A".
  const std::pair<std::string, std::string> cases[] = {
      {"https://h/login?client_id=a%41&secret=100%",
       "https://h/login?client_id=a%2541&secret=100%25"},
      {"https://h/p?t=%2F%zz%4", "https://h/p?t=%252F%25zz%254"},
      {"%", "%25"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(percentEncodeURL(in), out) << in;
    EXPECT_EQ(percentDecodeUTF8(percentEncodeURL(in)), in) << in;
  }
}

// A '%' followed by two hex digits is kept; any other '%' is escaped. So "%2F" stays, "%zz"
// becomes "%25zz", "%4" becomes "%254", and a final "%" becomes "%25".
TEST(PercentEncoding, AddressAlreadyWrittenAsAURLKeepsItsEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://h/p?t=%2F%zz%4", "https://h/p?t=%2F%25zz%254"},
      {"/a%20b?q=%E0%B8%81#x%41", "/a%20b?q=%E0%B8%81#x%41"},
      {"/100%", "/100%25"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percentEncodeURLKeepingEscapes(in), out) << in;
}

TEST(PercentEncoding, DecodingRefusesBrokenEscapesAndBrokenUTF8) {
  // '+' stays '+' rather than becoming a space, and lowercase hex such as %2f is accepted.
  EXPECT_EQ(percentDecodeUTF8("a%20b+c%2f%E0%B8%81"), "a b+c/\xE0\xB8\x81");
  EXPECT_EQ(percentDecodeUTF8(""), "");
  // Refused inputs include a lone '%', a single digit, non-hex digits, and escapes that decode to
  // bytes isValidUTF8 rejects: cut short, overlong, or a surrogate.
  for (const char* bad : {"%", "%4", "%zz", "abc%G0", "%FF", "%E0%B8", "%C0%80", "%ED%A0%80"}) {
    EXPECT_FALSE(percentDecodeUTF8(bad).has_value()) << bad;
  }
}

TEST(PercentEncoding, UTF8Validity) {
  const std::pair<std::string, bool> cases[] = {
      {"ascii", true},
      {"\xC3\xA9", true},           // U+00E9
      {"\xE0\xB8\x81", true},       // Thai
      {"\xF0\x9F\x98\x80", true},   // outside the basic plane
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last one
      {"\x80", false},              // stray continuation
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong in three bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xF0\x9F\x98", false},      // four-byte form cut short
      {std::string("a\0b", 3), true},
  };
  // An embedded NUL byte still counts as valid UTF-8.
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(isValidUTF8(bytes), valid) << bytes;
}

}  // namespace
