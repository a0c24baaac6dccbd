/*
 * Tests the strings-table parser and NSBundle's folder-backed lookups. parseStringsTable is
 * checked for what it accepts and for error messages that name the line where parsing failed. The
 * BundleFolder fixture writes a fresh temporary folder holding a valid table, a broken table, an
 * Info.json and a script file. Each fixture test opens that folder with bundleWithPath, so text
 * lookups, resource paths and the info dictionary come from real files. The main-bundle test
 * changes process-wide state and puts it back before it ends.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/Console.h"
#include "platform/foundation/NSBundle.h"
#include "tests/support/TestEnvironment.h"

using platform::NSBundle;
using platform::parseStringsTable;

namespace {

using Table = std::map<std::string, std::string>;

// When parsing fails, this records a failed expectation carrying the parser's message and returns
// an empty table, so the caller's EXPECT_EQ still runs and shows the difference.
Table parseOrFail(const std::string& text) {
  std::string error;
  auto table = parseStringsTable(text, &error);
  EXPECT_TRUE(table.has_value()) << error;
  return table.value_or(Table{});
}

TEST(StringsTable, ReadsEntriesEscapesAndComments) {
  const std::string text =
      "\xEF\xBB\xBF/* Thai and English texts\n   of the sign-in screens */\n"
      "\"cancel_th\" = "
      "\"\xE0\xB8\xA2\xE0\xB8\x81\xE0\xB9\x80\xE0\xB8\xA5\xE0\xB8\xB4\xE0\xB8\x81\";\n"
      "// a line comment with \"quotes\" = \"inside\";\n"
      "\"cancel_en\"=\"Cancel\"; \"yes_en\" = \"Yes\" ;\n"
      "\"quote\" = \"She said \\\"hi\\\" \\\\o/\";\n"
      "\"controls\" = \"a\\nb\\tc\\rd\\'\";\n"
      "\"unicode\" = \"\\u0e01 \\U00e9 \\ud83d\\ude00\";\n"
      "\"with // and /* inside\" = \"kept */ as text\";\n"
      "\"multi\" = \"line one\nline two\";\n"
      "\"dup\" = \"first\"; \"dup\" = \"second\";\n"
      "\"\" = \"empty key\";\n";
  const Table expected = {
      {"cancel_th", "\xE0\xB8\xA2\xE0\xB8\x81\xE0\xB9\x80\xE0\xB8\xA5\xE0\xB8\xB4\xE0\xB8\x81"},
      {"cancel_en", "Cancel"},
      {"yes_en", "Yes"},
      {"quote", "She said \"hi\" \\o/"},
      {"controls", "a\nb\tc\rd'"},
      {"unicode", "\xE0\xB8\x81 \xC3\xA9 \xF0\x9F\x98\x80"},
      {"with // and /* inside", "kept */ as text"},
      {"multi", "line one\nline two"},
      {"dup", "second"},
      {"", "empty key"},
  };
  EXPECT_EQ(parseOrFail(text), expected);
  // Empty text and text made only of comments both parse to an empty table rather than failing.
  EXPECT_EQ(parseOrFail(""), Table{});
  EXPECT_EQ(parseOrFail("  // only a comment\n/* and another */\n"), Table{});
}

TEST(StringsTable, MalformedTextNamesTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"a\" = \"b\";\n\"c\" \"d\";", "line 2: expected '=' after key"},
      {"\"a\" = \"b\";\n\n\"c\" = \"d\"\n\"e\" = \"f\";", "line 4: expected ';' after value"},
      {"\"a\" = b;", "line 1: expected a quoted value"},
      {"a = \"b\";", "line 1: expected a quoted key"},
      {"\"a\" = \"b\";\n\"c\" = \"never\nclosed;\n", "line 2: unterminated value"},
      {"\"a\" = \"b\";\n/* open\ncomment\n", "line 2: unterminated comment"},
      {"\n\n\"a\" = \"\\q\";", "line 3: unknown escape '\\q'"},
      {"\"a\" = \"\\u12\";", "line 1: expected four hex digits after \\u"},
      {"\"a\" = \"\\ud83d\";", "line 1: \\u escape of a high surrogate without its low half"},
      {"\"a\" = \"\\udc00\";", "line 1: \\u escape of a lone low surrogate"},
      {"\n\"a\" = \"\xC3(\";", "line 2: the value is not valid UTF-8"},
      {"\"a\" = ", "line 1: expected a quoted value"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(parseStringsTable(text, &error).has_value());
    EXPECT_EQ(error, message);
  }
}

class BundleFolder : public ::testing::Test {
 protected:
  BundleFolder() {
    std::filesystem::create_directories(dir_.path() + "/Main.storyboard.d");
    write("Localizable.strings", "\"cancel_en\" = \"Cancel\";\n\"empty_en\" = \"\";\n");
    write("Broken.strings", "\"ok\" = \"fine\";\n\"bad\" = ;\n");
    write("Info.json", R"({"CFBundleURLTypes": [{"CFBundleURLSchemes": ["halvane"]}]})");
    write("main.jsbundle", "// script");
  }
  // Binary mode writes the bytes unchanged. The temporary stream is closed at the end of the
  // statement, so the file is complete before anything reads it.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() + "/" + name, std::ios::binary) << text;
  }
  testsupport::TempDir dir_;
};

TEST_F(BundleFolder, LooksUpTextsWithTheirFallbacks) {
  auto bundle = NSBundle::bundleWithPath(dir_.path());
  ASSERT_NE(bundle, nullptr);
  // A stored value wins over the fallback. With no table named, the lookup reads
  // Localizable.strings.
  EXPECT_EQ(bundle->localizedStringForKey("cancel_en", std::nullopt), "Cancel");
  EXPECT_EQ(bundle->localizedStringForKey("cancel_en", "Other", "Localizable"), "Cancel");
  // A stored empty string comes back as is; it is not treated as a missing key.
  EXPECT_EQ(bundle->localizedStringForKey("empty_en", std::nullopt), "");
  // For a missing key, a null or empty fallback gives the key itself, and any other fallback is
  // returned. An unknown table behaves like a missing key.
  EXPECT_EQ(bundle->localizedStringForKey("cancel_de", std::nullopt), "cancel_de");
  EXPECT_EQ(bundle->localizedStringForKey("cancel_de", ""), "cancel_de");
  EXPECT_EQ(bundle->localizedStringForKey("cancel_de", "Abbrechen"), "Abbrechen");
  EXPECT_EQ(bundle->localizedStringForKey("cancel_en", std::nullopt, "NoSuchTable"), "cancel_en");
}

// The broken table acts as empty, so both lookups fall back. The parse error is logged only once
// across the two calls, with the file name and the parser's line message.
TEST_F(BundleFolder, BrokenTableLogsOnceAndCountsAsEmpty) {
  auto bundle = NSBundle::bundleWithPath(dir_.path());
  platform::ConsoleCapture console(true);
  EXPECT_EQ(bundle->localizedStringForKey("ok", std::nullopt, "Broken"), "ok");
  EXPECT_EQ(bundle->localizedStringForKey("ok", "fallback", "Broken"), "fallback");
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_NE(console.lines()[0].find("Broken.strings: line 2: expected a quoted value"),
            std::string::npos)
      << console.lines()[0];
}

TEST_F(BundleFolder, FindsResourcesAndInfo) {
  auto bundle = NSBundle::bundleWithPath(dir_.path());
  // The path joins name and extension with a dot. Folders match as well as files, and the
  // extension must match exactly, so "js" does not find "main.jsbundle".
  EXPECT_EQ(bundle->pathForResource("main", "jsbundle"), dir_.path() + "/main.jsbundle");
  EXPECT_EQ(bundle->pathForResource("Main.storyboard", "d"), dir_.path() + "/Main.storyboard.d");
  EXPECT_EQ(bundle->pathForResource("Info", "json"), dir_.path() + "/Info.json");
  EXPECT_FALSE(bundle->pathForResource("main", "js").has_value());
  EXPECT_EQ(bundle->infoDictionary()["CFBundleURLTypes"][0]["CFBundleURLSchemes"][0], "halvane");

  // Rewriting the file changes the next result, so infoDictionary reads Info.json again on each
  // call. Text that does not parse gives an empty object.
  write("Info.json", "{ not json");
  EXPECT_EQ(bundle->infoDictionary(), nlohmann::json::object());
  // Nested far past any real info: refused before a value is built, never a stack overflow.
  write("Info.json", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
  EXPECT_EQ(bundle->infoDictionary(), nlohmann::json::object());
  // A bundle with no Info.json also gives an empty object.
  EXPECT_EQ(NSBundle::bundleWithPath(dir_.path() + "/Main.storyboard.d")->infoDictionary(),
            nlohmann::json::object());
}

// A missing path and a path to a regular file both give nullptr.
TEST_F(BundleFolder, OnlyExistingFoldersAreBundles) {
  EXPECT_EQ(NSBundle::bundleWithPath(dir_.path() + "/missing"), nullptr);
  EXPECT_EQ(NSBundle::bundleWithPath(dir_.path() + "/main.jsbundle"), nullptr);
}

TEST(MainBundle, DefaultsToTheAppFolderNextToTheExecutableAndCanBeMoved) {
  // The default main bundle is a fixed .app folder beside the executable, whose path is found
  // through /proc/self/exe.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(NSBundle::mainBundle()->bundlePath(),
            std::filesystem::path(exe).parent_path().string() + "/Halvane.app");

  testsupport::TempDir dir;
  NSBundle::setMainBundlePath(dir.path());
  EXPECT_EQ(NSBundle::mainBundle()->bundlePath(), dir.path());
  // The main bundle path is process-wide, so it is set back to the default for later tests.
  NSBundle::setMainBundlePath(std::filesystem::path(exe).parent_path().string() + "/Halvane.app");
}

}  // namespace
