/*
 * Checks request conventions that need no network: the device-description text from getExtras, the
 * built-in service hosts and their override string, which reply bodies decode, and how a refused
 * reply's message is chosen. The device, screen and host settings are process-wide, so the tests
 * that change them put the defaults back at the end.
 */
#include <gtest/gtest.h>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDService.h"
#include "platform/uikit/UIDevice.h"

namespace {

// Each case sets the device and screen, and expected is the exact text getExtras must return. Its
// values are unquoted, so the comparison is by text, not as JSON.
struct ExtrasCase {
  const char* name;
  const char* version;
  double height;
  platform::UIUserInterfaceIdiom idiom;
  const char* model;
  std::optional<std::string> vendor;
  const char* expected;
};

TEST(Extras, DescribesTheDevice) {
  using I = platform::UIUserInterfaceIdiom;
  // os is "iOS" followed by the whole-number part of the version: "11.2.1" gives iOS11, "nan"
  // gives 0, and an out-of-range value gives 2147483647. model is iPhone5 only at height 568, even
  // on a tablet, and iPad only for a tablet at other heights; every other phone height gives
  // iPhone4. An absent vendor id reads "(null)".
  const ExtrasCase cases[] = {
      {"4-inch upright", "11.2.1", 568, I::Phone, "iPhone", "ABC-1",
       R"({"os":iOS11,"model":iPhone5,"device":iPhone,"udid":ABC-1})"},
      {"4-inch landscape", "10.3.3", 320, I::Phone, "iPhone", "ABC-1",
       R"({"os":iOS10,"model":iPhone4,"device":iPhone,"udid":ABC-1})"},
      {"larger phone", "12", 667, I::Phone, "iPhone", "ABC-1",
       R"({"os":iOS12,"model":iPhone4,"device":iPhone,"udid":ABC-1})"},
      {"3.5-inch", "9.0", 480, I::Phone, "iPhone", "X",
       R"({"os":iOS9,"model":iPhone4,"device":iPhone,"udid":X})"},
      {"tablet", "13.1", 1024, I::Pad, "iPad", "T",
       R"({"os":iOS13,"model":iPad,"device":iPad,"udid":T})"},
      {"tablet at 568", "13.1", 568, I::Pad, "iPad", "T",
       R"({"os":iOS13,"model":iPhone5,"device":iPad,"udid":T})"},
      {"no vendor id", "8.4", 667, I::Phone, "iPod touch", std::nullopt,
       R"({"os":iOS8,"model":iPhone4,"device":iPod touch,"udid":(null)})"},
      {"version not a number", "nan", 667, I::Phone, "iPhone", "X",
       R"({"os":iOS0,"model":iPhone4,"device":iPhone,"udid":X})"},
      {"version out of range", "99999999999999999999.1", 667, I::Phone, "iPhone", "X",
       R"({"os":iOS2147483647,"model":iPhone4,"device":iPhone,"udid":X})"},
  };
  auto& device = platform::UIDevice::currentDevice();
  auto& screen = platform::UIScreen::mainScreen();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device.setSystemVersion(c.version);
    device.setUserInterfaceIdiom(c.idiom);
    device.setModel(c.model);
    device.setIdentifierForVendor(c.vendor);
    // The width stays 320, and only the height varies between cases.
    screen.setBounds(platform::CGRectMake(0, 0, 320, c.height));
    EXPECT_EQ(OrvoIDAuthentication::sharedInstance()->getExtras(), c.expected);
  }
  device.resetToDefaults();
  screen.setBounds(platform::CGRectMake(0, 0, 375, 667));
}

TEST(Hosts, CompiledInDomainsAndOverride) {
  using R = OrvoIDService::Role;
  // Clearing overrides first keeps an earlier test's override out of the built-in values.
  OrvoIDService::resetHosts();
  EXPECT_EQ(OrvoIDService::baseURL(R::Authorisation, false), "https://auth.orvoid.example");
  EXPECT_EQ(OrvoIDService::baseURL(R::Data, true), "https://data.dev.orvoid.example");
  EXPECT_EQ(OrvoIDService::host(R::MemberWeb, false), "member.orvoid.example");

  // Entries are role=host:port separated by commas, and a space after a comma is accepted. "auth"
  // sets only the production authorisation host, and "web-dev" sets the development member web
  // host.
  EXPECT_TRUE(OrvoIDService::applyHostsOverride("auth=127.0.0.1:8443, web-dev=localhost:9000"));
  EXPECT_EQ(OrvoIDService::host(R::Authorisation, false), "127.0.0.1:8443");
  EXPECT_EQ(OrvoIDService::host(R::Authorisation, true), "auth.dev.orvoid.example");
  EXPECT_EQ(OrvoIDService::host(R::MemberWeb, true), "localhost:9000");

  // Entries that do not parse are skipped; the good ones still apply.
  const char* bad[] = {"auth",     "auth=",        "auth=host", "auth=host:", "auth=:80",
                       "auth=h:0", "auth=h:65536", "auth=h:8x", "nope=h:1",   "auth=a/b:1"};
  for (const char* entry : bad) {
    EXPECT_FALSE(OrvoIDService::applyHostsOverride(std::string(entry) + ",data=d:1")) << entry;
    EXPECT_EQ(OrvoIDService::host(R::Authorisation, false), "127.0.0.1:8443") << entry;
    EXPECT_EQ(OrvoIDService::host(R::Data, false), "d:1");
  }
  OrvoIDService::resetHosts();
}

TEST(Replies, DecodeOnlyObjectsAndArrays) {
  EXPECT_TRUE(OrvoIDService::decode(R"({"a":1})"));
  EXPECT_TRUE(OrvoIDService::decode("[1,2]"));
  // Empty text, whitespace, bare JSON scalars, broken JSON and HTML are all rejected.
  for (const char* body : {"", "  ", "\"text\"", "42", "null", "{bad", "<html></html>"}) {
    EXPECT_FALSE(OrvoIDService::decode(body)) << body;
  }
}

TEST(Replies, RefusedReplyMessageTakesMessageThenMessagesForTheLanguage) {
  OrvoIDAuthentication::setLanguage("en");
  using J = nlohmann::json;
  // A string "message" wins. A non-string message is ignored in favour of messages["en"]. A
  // missing language entry, a non-object messages value or a non-object reply each give "".
  const std::pair<J, std::string> cases[] = {
      {J{{"message", "plain"}, {"messages", {{"en", "per-language"}}}}, "plain"},
      {J{{"messages", {{"en", "english"}, {"th", "thai"}}}}, "english"},
      {J{{"message", 5}, {"messages", {{"en", "english"}}}}, "english"},
      {J{{"messages", {{"th", "thai"}}}}, ""},
      {J{{"messages", "not an object"}}, ""},
      {J::array(), ""},
  };
  for (const auto& [reply, expected] : cases) {
    EXPECT_EQ(OrvoIDService::refusedReplyMessage(reply), expected) << reply.dump();
  }
}

}  // namespace
