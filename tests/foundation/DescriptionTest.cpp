/*
 * Checks describe, which renders JSON values as text: objects in braces as sorted "key = value;"
 * lines, arrays in parentheses with items separated by commas, four spaces of indent per level.
 * Strings are quoted only when their content needs it. The last test builds very deep and very
 * wide values with wrapped and checks that the depth cut and byte cap keep the output bounded.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Description.h"

using nlohmann::json;
using platform::describe;

namespace {

// Keys come out sorted. Quoting depends on content: abc123 and the URL stay bare, while "r-1",
// "profile email", the empty string and keys holding '_' are quoted. true and false print as 1 and
// 0, and null prints as <null>.
TEST(Description, TokenReplyListsKeysInOrderWithQuotingByContent) {
  const json reply = json::parse(R"({
    "refresh_token": "r-1",
    "access_token": "abc123",
    "expires_in": 3600,
    "scope": "profile email",
    "redirect": "https://example.com/cb",
    "empty": "",
    "ratio": 0.5,
    "ok": true,
    "no": false,
    "nothing": null
  })");
  EXPECT_EQ(describe(reply),
            "{\n"
            "    \"access_token\" = abc123;\n"
            "    empty = \"\";\n"
            "    \"expires_in\" = 3600;\n"
            "    no = 0;\n"
            "    nothing = <null>;\n"
            "    ok = 1;\n"
            "    ratio = 0.5;\n"
            "    redirect = https://example.com/cb;\n"
            "    \"refresh_token\" = \"r-1\";\n"
            "    scope = \"profile email\";\n"
            "}");
}

// Empty containers still take an opening and a closing line at the same indent. Array items end
// with ',' except the last, while object entries all end with ';'.
TEST(Description, NestedContainersIndentByFourPerLevel) {
  const json value = {
      {"profile", {{"name", "Somchai"}, {"phones", {"0812345678", "0898765432"}}}},
      {"list", json::array({json::object(), json::array(), json::array({1, json::array({2})})})},
  };
  EXPECT_EQ(describe(value),
            "{\n"
            "    list = (\n"
            "        {\n"
            "        },\n"
            "        (\n"
            "        ),\n"
            "        (\n"
            "            1,\n"
            "            (\n"
            "                2\n"
            "            )\n"
            "        )\n"
            "    );\n"
            "    profile = {\n"
            "        name = Somchai;\n"
            "        phones = (\n"
            "            0812345678,\n"
            "            0898765432\n"
            "        );\n"
            "    };\n"
            "}");
}

TEST(Description, EscapesInsideQuotedTexts) {
  const json value = {{"message", "say \"hi\"\\\nnext\tline"},
                      {"thai", "\xE0\xB8\x81\xE0\xB8\x82"}};
  EXPECT_EQ(describe(value),
            "{\n"
            "    message = \"say \\\"hi\\\"\\\\\\nnext\\tline\";\n"
            "    thai = \"\xE0\xB8\x81\xE0\xB8\x82\";\n"
            "}");
}

TEST(Description, ValuesOnTheirOwn) {
  // A string on its own is returned unquoted, unlike "a b" inside an array below.
  EXPECT_EQ(describe("plain text, as is"), "plain text, as is");
  EXPECT_EQ(describe(json(42)), "42");
  EXPECT_EQ(describe(json(-7)), "-7");
  EXPECT_EQ(describe(json(nullptr)), "<null>");
  EXPECT_EQ(describe(json::object()), "{\n}");
  EXPECT_EQ(describe(json::array({"a b"})), "(\n    \"a b\"\n)");
}

}  // namespace

// Adds one array level around inner. Callers pass std::move(deep), so each level costs constant
// time instead of a copy of the whole value.
nlohmann::json wrapped(nlohmann::json inner) {
  nlohmann::json outer = nlohmann::json::array();
  outer.push_back(std::move(inner));  // moved, not copied: copying recurses as deep as the value
  return outer;
}

// Values nested deeper than any parsed input may be do not make the description recurse with
// them, and the text stops growing at its limit however much indenting a value asks for.
TEST(Description, StaysBoundedForDeepOrSprawlingValues) {
  nlohmann::json deep = nlohmann::json::array();
  // That gives 29,999 levels, far past the depth describe prints, so deeper content shows as
  // "(...)". The bound allows 256 levels, each with two lines of at most 256*4 indent plus 4
  // bytes: 2 * 256 * 1028 = 526,336 bytes.
  for (int level = 1; level < 30000; ++level) deep = wrapped(std::move(deep));
  const std::string text = platform::describe(deep);
  EXPECT_NE(text.find("(...)"), std::string::npos);
  EXPECT_LT(text.size(), 2u * 256 * (256 * 4 + 4));

  // Each empty array at level 255 costs an indented line pair: about 2 KB of text for 3 bytes.
  nlohmann::json wide = nlohmann::json::array();
  for (int i = 0; i < 20000; ++i) wide.push_back(nlohmann::json::array());
  // The 20,000 arrays end up at level 255, within the depth limit. At about 2 KB each, that is
  // roughly 40 MB uncapped, so only kDescriptionMaxBytes and the cut marker keep the output small.
  for (int level = 1; level < 255; ++level) wide = wrapped(std::move(wide));
  const std::string sprawling = platform::describe(wide);
  EXPECT_LE(sprawling.size(),
            platform::kDescriptionMaxBytes + std::string(platform::kDescriptionCut).size());
  EXPECT_TRUE(sprawling.ends_with(platform::kDescriptionCut));
}
