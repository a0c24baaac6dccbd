#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/Description.h"
#include "platform/foundation/JSONLimits.h"

namespace platform {
namespace {

std::string nestedArrays(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JSONLimits, NestingIsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    bool within;
  } cases[] = {
      {nestedArrays(256), true},
      {nestedArrays(257), false},
      {"{\"a\":" + nestedArrays(255) + "}", true},
      {"{\"a\":" + nestedArrays(256) + "}", false},
      // Brackets and escaped quotes inside strings do not count.
      {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
      {"[\"\\\\\"" + nestedArrays(256) + "]", false},
      // Depth, not the number of containers.
      {"[" + std::string(5000, '[') + std::string(5000, ']') + "]", false},
      {"[[],[],[]]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(jsonNestingWithin(c.text), c.within);
  }
}

TEST(JSONLimits, ParsingRefusesTooDeepTextsAndKeepsTheRest) {
  EXPECT_TRUE(parseJSONWithinLimits(nestedArrays(100000)).is_discarded());
  EXPECT_TRUE(parseJSONWithinLimits(nestedArrays(257, "1")).is_discarded());
  EXPECT_TRUE(parseJSONWithinLimits("{\"a\": ").is_discarded());
  const auto atTheLimit = parseJSONWithinLimits(nestedArrays(256, "1"));
  ASSERT_FALSE(atTheLimit.is_discarded());
  // A value at the limit can be copied, printed and written out again.
  const nlohmann::json copy = atTheLimit;
  EXPECT_EQ(copy, atTheLimit);
  EXPECT_EQ(copy.dump(), nestedArrays(256, "1"));
  EXPECT_NE(describe(copy).find("1"), std::string::npos);
  EXPECT_EQ(parseJSONWithinLimits("{\"k\": [1, {\"v\": \"]]]\"}]}"),
            (nlohmann::json{{"k", {1, {{"v", "]]]"}}}}}));
}

// The parser stops at a NUL byte: a value followed by one and anything else must not read as the
// value alone. Blanks after a value are JSON.
TEST(JSONLimits, ParsingRefusesAnythingButBlanksAfterTheValue) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool json;
  } cases[] = {
      {"{\"a\":1}", true},
      {"{\"a\":1} \t\r\n", true},
      {"{\"a\":1}\0"s, false},
      {"{\"a\":1}\0garbage"s, false},
      {"{\"a\":1}\n\0{\"b\":2}"s, false},
      {"[1]\0]"s, false},
      {"\0{}"s, false},
      {"{\"a\":\"x\0y\"}"s, false},
      {"{\"a\":1} x", false},
      {"{\"a\":1}{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(!parseJSONWithinLimits(c.text).is_discarded(), c.json);
  }
}

}  // namespace
}  // namespace platform
