/*
 * Checks how OrvoIDAuthentication keeps tokens and other values in NSUserDefaults. storePass
 * writes each value as padded base64 text that differs from the plain value, getPassForKey reads
 * it back, and each write reaches the file at once. Absent or non-text, non-number values leave an
 * entry as it was, and unreadable entries read as empty. removeALLToken clears the four token keys
 * and all cookies, and OrvoIDTokenSet stages several writes that take effect together on commit.
 * The fixture removes all six keys before each test.
 */
#include <gtest/gtest.h>

#include <regex>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDTokenSet.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/net/NSHTTPCookieStorage.h"

namespace {

using Sdk = OrvoIDAuthentication;

platform::NSUserDefaults& defaults() {
  return platform::NSUserDefaults::standardUserDefaults();
}

class TokenStore : public ::testing::Test {
 protected:
  // Removing the keys and synchronising means no test starts with a value saved in memory or in
  // the file.
  void SetUp() override {
    for (const char* key : {"accessToken1st", "refreshToken1st", "accessToken2st",
                            "refreshToken2st", "username", "hlyrermeuy15221uceHFdiegqi"}) {
      defaults().removeObjectForKey(key);
    }
    defaults().synchronize();
  }
};

TEST_F(TokenStore, RoundTripsTextsAsPureBase64) {
  // The values cover empty text, ASCII, multibyte UTF-8 and a value longer than a few base64
  // blocks.
  const std::string values[] = {"", "token-0123456789", "สวัสดีครับ", std::string(40, 'x')};
  const std::regex base64("^[A-Za-z0-9+/]*={0,2}$");
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    Sdk::storePass(value, "username");
    auto stored = defaults().stringForKey("username");
    ASSERT_TRUE(stored);
    // For the empty value the comparison is against "x", so an empty stored text is allowed there.
    EXPECT_NE(*stored, value.empty() ? "x" : value);
    EXPECT_TRUE(std::regex_match(*stored, base64)) << *stored;
    // A length that is a multiple of 4 shows the base64 text is padded.
    EXPECT_EQ(stored->size() % 4, 0u);
    EXPECT_EQ(Sdk::getPassForKey("username"), value);
  }
}

TEST_F(TokenStore, WritesReachTheFileAtOnce) {
  Sdk::storePass(std::string("persisted"), "accessToken2st");
  // A second defaults object read from the same file already sees the write, with no synchronize
  // call in between. The delete below is checked the same way.
  platform::NSUserDefaults fromDisk(defaults().filePath());
  auto stored = fromDisk.stringForKey("accessToken2st");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *defaults().stringForKey("accessToken2st"));

  Sdk::deletePassforKey("accessToken2st");
  platform::NSUserDefaults afterDelete(defaults().filePath());
  EXPECT_FALSE(afterDelete.objectForKey("accessToken2st"));
}

TEST_F(TokenStore, AbsentValueKeepsTheOldEntry) {
  Sdk::storePass(std::string("kept"), "refreshToken2st");
  auto before = defaults().stringForKey("refreshToken2st");
  // An absent value changes nothing; it does not delete the entry.
  Sdk::storePass(std::optional<std::string>(), "refreshToken2st");
  EXPECT_EQ(defaults().stringForKey("refreshToken2st"), before);
  EXPECT_EQ(Sdk::getRefreshToken(), "kept");
}

TEST_F(TokenStore, ReplyValuesOfOtherTypesStoreNothing) {
  Sdk::storePass(std::string("old"), "accessToken2st");
  const nlohmann::json nonTexts[] = {nullptr, true, nlohmann::json::object(),
                                     nlohmann::json::array({1})};
  for (const auto& v : nonTexts) {
    // Null, boolean, object and array values, and a null pointer, all leave "old" in place. A
    // number is stored as its decimal text, and a string is stored as is.
    Sdk::storePass(&v, "accessToken2st");
    EXPECT_EQ(Sdk::getAccessToken(), "old") << v.dump();
  }
  Sdk::storePass(static_cast<const nlohmann::json*>(nullptr), "accessToken2st");
  EXPECT_EQ(Sdk::getAccessToken(), "old");
  nlohmann::json number = 12345;
  Sdk::storePass(&number, "accessToken2st");
  EXPECT_EQ(Sdk::getAccessToken(), "12345");
  nlohmann::json text = "new";
  Sdk::storePass(&text, "accessToken2st");
  EXPECT_EQ(Sdk::getAccessToken(), "new");
}

TEST_F(TokenStore, MissingOrUndecryptableEntriesReadAsEmpty) {
  EXPECT_EQ(Sdk::getAccessToken(), "");
  EXPECT_FALSE(Sdk::checkHasLogin());
  // These are, in turn, text that is not base64, base64 text that does not decrypt, and a value
  // that is not text. Each reads as "", and checkHasLogin stays false until a real token is
  // stored.
  const nlohmann::json broken[] = {"not base64 at all!", "AAAA", 42};
  for (const auto& value : broken) {
    defaults().setObject(value, "accessToken2st");
    EXPECT_EQ(Sdk::getAccessToken(), "") << value.dump();
    EXPECT_FALSE(Sdk::checkHasLogin());
  }
  Sdk::storePass(std::string("t"), "accessToken2st");
  EXPECT_TRUE(Sdk::checkHasLogin());
}

TEST_F(TokenStore, RemoveAllTokenClearsTokensAndCookiesOnly) {
  for (const char* key : {"accessToken1st", "refreshToken1st", "accessToken2st", "refreshToken2st",
                          "username", "hlyrermeuy15221uceHFdiegqi"}) {
    Sdk::storePass(std::string("v-") + key, key);
  }
  auto& cookies = platform::NSHTTPCookieStorage::sharedHTTPCookieStorage();
  // Cookies from two unrelated domains are both removed, so the clearing is not limited to the
  // service's domain.
  cookies.setCookiesFromHeaders({"session=abc; Path=/"}, "https://member.orvoid.example/login");
  cookies.setCookiesFromHeaders({"other=1"}, "https://elsewhere.example/");
  ASSERT_EQ(cookies.cookies().size(), 2u);
  auto sdk = Sdk::sharedInstance();
  // The in-memory token is set only to show that removeALLToken changes the saved entries and
  // leaves this state alone.
  sdk->updateState([](Sdk::State& s) { s.accessToken2st = "in-memory"; });

  sdk->removeALLToken();

  EXPECT_FALSE(Sdk::checkHasLogin());
  for (const char* key :
       {"accessToken1st", "refreshToken1st", "accessToken2st", "refreshToken2st"}) {
    EXPECT_FALSE(defaults().objectForKey(key)) << key;
  }
  // username and the last key keep their values, since only the four token keys are removed.
  EXPECT_EQ(Sdk::getUserName(), "v-username");
  EXPECT_EQ(Sdk::getPassForKey("hlyrermeuy15221uceHFdiegqi"), "v-hlyrermeuy15221uceHFdiegqi");
  EXPECT_TRUE(cookies.cookies().empty());
  EXPECT_EQ(sdk->state().accessToken2st, "in-memory");
}

}  // namespace

namespace {

// A token set changes nothing until it commits, then everything in one save, encrypted as
// storePass encrypts: what the file holds matches the staged steps, the later step for a key.
TEST_F(TokenStore, ATokenSetLandsWholeInOneCommit) {
  Sdk::storePass(std::string("old-parent"), "accessToken1st");
  Sdk::storePass(std::string("old-name"), "username");
  const nlohmann::json number = 3600;
  const nlohmann::json object = {{"x", 1}};
  OrvoIDTokenSet set;
  set.store(std::string("child"), "accessToken2st")
      .store(std::optional<std::string>(), "username")  // absent: the old name stays
      .store(&number, "hlyrermeuy15221uceHFdiegqi")
      .store(&object, "refreshToken2st")  // neither text nor number: nothing
      .remove("accessToken1st")
      .remove("refreshToken1st")
      .store(std::string("again"), "refreshToken1st");
  // Before commit nothing has changed: the child token is not saved and the parent token has not
  // been removed.
  EXPECT_EQ(Sdk::getAccessToken(), "");
  EXPECT_EQ(Sdk::getPassForKey("accessToken1st"), "old-parent");

  ASSERT_TRUE(set.commit());
  platform::NSUserDefaults fromDisk(defaults().filePath());
  EXPECT_EQ(fromDisk.stringForKey("accessToken2st"), defaults().stringForKey("accessToken2st"));
  EXPECT_EQ(Sdk::getAccessToken(), "child");
  EXPECT_EQ(Sdk::getUserName(), "old-name");
  // A JSON number is saved as its decimal text, the same as storePass does.
  EXPECT_EQ(Sdk::getPassForKey("hlyrermeuy15221uceHFdiegqi"), "3600");
  // The object value staged nothing, and the fixture had already cleared this key, so it is
  // absent.
  EXPECT_FALSE(fromDisk.objectForKey("refreshToken2st"));
  EXPECT_FALSE(fromDisk.objectForKey("accessToken1st"));
  EXPECT_EQ(Sdk::getPassForKey("refreshToken1st"), "again");
}

}  // namespace
