#include <gtest/gtest.h>

#include "platform/foundation/Description.h"

using nlohmann::json;
using platform::describe;

namespace {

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
  EXPECT_EQ(describe("plain text, as is"), "plain text, as is");
  EXPECT_EQ(describe(json(42)), "42");
  EXPECT_EQ(describe(json(-7)), "-7");
  EXPECT_EQ(describe(json(nullptr)), "<null>");
  EXPECT_EQ(describe(json::object()), "{\n}");
  EXPECT_EQ(describe(json::array({"a b"})), "(\n    \"a b\"\n)");
}

}  // namespace
