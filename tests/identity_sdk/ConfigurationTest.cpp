/*
 * Checks how the process-wide OrvoIDAuthentication instance takes its credentials and how
 * QVLanguage picks, saves and looks up the display language. initWithClientID prints either the
 * first missing credential or a banner to the console, but stores the values either way, and each
 * call starts a new debug text object. The shared instance, its delegate and the saved
 * "QVLanguage" entry in NSUserDefaults are shared by every test here, so each test sets the state
 * it reads before checking it. First use of QVLanguage is tested in child processes, so the child
 * does not see state left by earlier tests.
 */
#include <gtest/gtest.h>

#include <thread>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/QVLanguage.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/NSUserDefaults.h"

namespace {

// The banner for a complete credential pair is framed by this 34-character rule, once above and
// once below.
const std::string kRule(34, '=');

// An id or secret of std::nullopt means absent and "" means empty. console holds the exact lines
// expected for that pair.
struct ConfigCase {
  const char* name;
  std::optional<std::string> id;
  std::optional<std::string> secret;
  std::vector<std::string> console;
};

TEST(Configuration, ConsoleLinesReportTheFirstGapOrTheBanner) {
  // The id is checked before the secret. With both empty, only the clientID line appears, and the
  // three-line banner appears only when both values are non-empty.
  const ConfigCase cases[] = {
      {"both empty", "", "", {"clientID == nil"}},
      {"absent id", std::nullopt, "secret", {"clientID == nil"}},
      {"empty secret", "app", "", {"clientSecret == nil"}},
      {"absent secret", "app", std::nullopt, {"clientSecret == nil"}},
      {"both present", "app", "secret", {kRule, "====    OrvoID SDK V3.2.2", kRule}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps lines() to what this one initWithClientID call printed.
    platform::ConsoleCapture console(true);
    OrvoIDAuthentication::sharedInstance()->initWithClientID(c.id, c.secret);
    EXPECT_EQ(console.lines(), c.console);
    // The values stay set whatever the checks found.
    EXPECT_EQ(OrvoIDAuthentication::getAppID(), c.id);
    EXPECT_EQ(OrvoIDAuthentication::getSecretKey(), c.secret);
    // The parent client values are the same for every case, so they do not depend on the id or
    // secret passed in.
    EXPECT_EQ(OrvoIDAuthentication::getClientIDParent(), "9");
    EXPECT_EQ(OrvoIDAuthentication::getClientSecretParent(), "5e21e308ca19b4d09b498726a9f734d5");
  }
}

TEST(Configuration, ReconfiguringReplacesCredentialsAndStartsANewDebugText) {
  platform::ConsoleCapture console(true);
  auto sdk = OrvoIDAuthentication::sharedInstance();
  sdk->initWithClientID("first", "one");
  // The ASSERT ends the test before the dereference below if no debug text exists after init.
  auto firstLog = OrvoIDAuthentication::getLogAllOutput();
  ASSERT_TRUE(firstLog);
  firstLog->append("entry");
  // Appending through the earlier handle changes what a fresh getLogAllOutput call reads, so the
  // handle refers to the live object.
  EXPECT_EQ(OrvoIDAuthentication::getLogAllOutput()->str(), "entry");  // the live text

  // A second init swaps in a new, empty text object. firstLog still holds the old one, which is
  // why the pointers differ.
  sdk->initWithClientID("second", "two");
  EXPECT_EQ(OrvoIDAuthentication::getAppID(), "second");
  EXPECT_EQ(OrvoIDAuthentication::getSecretKey(), "two");
  EXPECT_EQ(OrvoIDAuthentication::getLogAllOutput()->str(), "");
  EXPECT_NE(OrvoIDAuthentication::getLogAllOutput(), firstLog);
}

TEST(Configuration, FreshInstanceHasDefaultsAndNoParentClient) {
  // This is a directly built instance, not the shared one, so configuration left by other tests
  // cannot reach it.
  OrvoIDAuthentication fresh;
  EXPECT_FALSE(fresh.hideCancelButton());
  EXPECT_FALSE(fresh.isDevMode());
  EXPECT_FALSE(fresh.state().clientIDParent.has_value());
  EXPECT_FALSE(fresh.state().logAllOutput);
  EXPECT_FALSE(fresh.delegate());
}

TEST(Configuration, SharedInstanceIsOneObjectAcrossThreads) {
  // Each thread writes only its own slot. After the joins, every slot must hold the same pointer
  // that a later call returns.
  std::shared_ptr<OrvoIDAuthentication> seen[8];
  std::vector<std::thread> threads;
  for (auto& slot : seen)
    threads.emplace_back([&slot] { slot = OrvoIDAuthentication::sharedInstance(); });
  for (auto& t : threads) t.join();
  for (auto& s : seen) EXPECT_EQ(s, OrvoIDAuthentication::sharedInstance());
}

class Recorder : public OrvoIDAuthenticationDelegate {
 public:
  void loginSuccess(const nlohmann::json&) override {}
  void loginPageError(const std::string&) override {}
  void cancelLoginOrvoIDView() override {}
};

TEST(Configuration, DelegateIsNotRetained) {
  auto sdk = OrvoIDAuthentication::sharedInstance();
  auto delegate = std::make_shared<Recorder>();
  // After the test drops its only owner, delegate() reads empty, so the SDK holds the delegate
  // without keeping it alive.
  sdk->setDelegate(delegate);
  EXPECT_EQ(sdk->delegate(), delegate);
  delegate.reset();
  EXPECT_FALSE(sdk->delegate());
}

TEST(Language, SdkSetterTakesTheTextAsGivenAndSavesNothing) {
  // The saved language is set to "th" first, so the check below can show that the SDK setter
  // leaves it unchanged.
  QVLanguage::setLanguage("th");
  // "de" is kept as given, with no fallback to "en", and it is not written to the defaults.
  OrvoIDAuthentication::setLanguage("de");
  EXPECT_EQ(OrvoIDAuthentication::getCurrentLanguage(), "de");
  EXPECT_EQ(platform::NSUserDefaults::standardUserDefaults().stringForKey("QVLanguage"), "th");
  // A language the strings table lacks gives the composed key itself.
  EXPECT_EQ(QVLanguage::get("cancel", std::nullopt), "cancel_de");
  // When the language has no entry for the key, a supplied default text is returned in place of
  // the composed key.
  EXPECT_EQ(QVLanguage::get("cancel", std::string("Close")), "Close");
}

TEST(Language, OwnSetterNormalisesAndSaves) {
  // The comparison is case-sensitive. Only "th" and "en" are kept, and "TH", "EN", empty and
  // absent all become "en".
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"th", "th"}, {"en", "en"}, {"TH", "en"}, {"EN", "en"}, {"", "en"}, {std::nullopt, "en"}};
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given.value_or("(absent)"));
    QVLanguage::setLanguage(given);
    EXPECT_EQ(QVLanguage::sharedInstance().currentLanguage(), expected);
    EXPECT_EQ(platform::NSUserDefaults::standardUserDefaults().stringForKey("QVLanguage"),
              expected);
  }
}

TEST(Language, LooksUpEveryKeyTheSdkUsesInBothLanguages) {
  // For each language, a key must give non-empty text that is not key_language, the text a missing
  // entry produces.
  const char* keys[] = {"somtheing_went_wrong_internet",
                        "somtheing_went_wrong_data_missing",
                        "access_token_not_found",
                        "you_havent_logged_in",
                        "login_with_orvoid",
                        "cancel",
                        "would_you_like_to_install",
                        "no",
                        "yes"};
  for (const char* language : {"th", "en"}) {
    QVLanguage::setLanguage(language);
    for (const char* key : keys) {
      SCOPED_TRACE(std::string(key) + "_" + language);
      std::string text = QVLanguage::get(key, std::nullopt);
      EXPECT_FALSE(text.empty());
      EXPECT_NE(text, std::string(key) + "_" + language);
    }
  }
  QVLanguage::setLanguage("en");
  EXPECT_EQ(QVLanguage::get("cancel", std::nullopt), "Cancel");
  QVLanguage::setLanguage("th");
  EXPECT_EQ(QVLanguage::get("cancel", std::nullopt), "ยกเลิก");
}

// The class initialisation runs once per process, so each case runs in a child process.
class FirstUse : public ::testing::Test {
 protected:
  // The threadsafe style re-runs the test binary for each EXPECT_EXIT, so the child's use of
  // QVLanguage is its first in that process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FirstUse, RestoresTheSavedLanguageOrStartsInThai) {
  // With no saved entry, the first use starts in "th" and writes "th" back. Exit code 0 means both
  // held.
  EXPECT_EXIT(
      {
        auto& defaults = platform::NSUserDefaults::standardUserDefaults();
        defaults.removeObjectForKey("QVLanguage");
        defaults.synchronize();
        bool ok = QVLanguage::sharedInstance().currentLanguage() == "th" &&
                  defaults.stringForKey("QVLanguage") == "th";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // A saved "en" is restored on first use, and the SDK getter reads that same language.
  EXPECT_EXIT(
      {
        auto& defaults = platform::NSUserDefaults::standardUserDefaults();
        defaults.setObject("en", "QVLanguage");
        defaults.synchronize();
        std::exit(OrvoIDAuthentication::getCurrentLanguage() == "en" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
