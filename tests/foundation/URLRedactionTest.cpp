/*
 * Checks the two ways redactedURL hides secrets in address text. Parameters in the query or
 * fragment whose names mark a credential have their values replaced by "<redacted>". Values
 * registered with holdSensitiveValue are replaced wherever they appear, raw or percent-encoded. A
 * registered value is keyed by a holder's address and a slot name and counts until the holder is
 * released. redactedErrorUserInfo applies the same rewriting to the failing-address entries of an
 * error's user info. The registry is process-wide, so each test releases its holders before it
 * ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/SensitiveValues.h"
#include "platform/foundation/URLRedaction.h"

namespace {

using platform::holdSensitiveValue;
using platform::redactedErrorUserInfo;
using platform::redactedURL;
using platform::releaseSensitiveValues;
using platform::sensitiveValues;

TEST(URLRedaction, CredentialValuesGoAndEverythingElseStays) {
  // Names match without regard to case, as Refresh_Token does, and fragments are covered too. An
  // empty value is still marked. A name with no "=" has nothing to hide, and "codes" does not
  // match "code", so names match whole. Path segments are never treated as parameters.
  const std::pair<std::string, std::string> cases[] = {
      {"https://data.example/profile/me?access_token=c%2Bhild.tok&format=json",
       "https://data.example/profile/me?access_token=<redacted>&format=json"},
      {"https://h/x?Refresh_Token=r&client_secret=s&password=p&code=c&state=keep",
       "https://h/x?Refresh_Token=<redacted>&client_secret=<redacted>&password=<redacted>&"
       "code=<redacted>&state=keep"},
      {"https://h/cb#access_token=t&expires_in=60",
       "https://h/cb#access_token=<redacted>&expires_in=60"},
      {"https://h/x?access_token=&a=1", "https://h/x?access_token=<redacted>&a=1"},
      {"https://h/x?token&&codes=1", "https://h/x?token&&codes=1"},  // no value to hide
      {"https://h/path/token/abc", "https://h/path/token/abc"},      // paths are not parameters
      {"", ""},
  };
  // Streaming the input into the failure message shows which case failed.
  for (const auto& [in, out] : cases) EXPECT_EQ(redactedURL(in), out) << in;
}

TEST(URLRedaction, ErrorUserInfoRedactsOnlyTheFailingAddresses) {
  // Only the two failing-URL keys are rewritten. Another string and a number are copied through as
  // they are.
  const nlohmann::json userInfo = {
      {"NSErrorFailingURLStringKey", "https://h/p?access_token=SECRET1"},
      {"NSErrorFailingURLKey", "https://h/p?access_token=SECRET2"},
      {"NSLocalizedDescription", "The network connection was lost."},
      {"statusCode", 500}};
  const auto shown = redactedErrorUserInfo(userInfo);
  EXPECT_EQ(shown["NSErrorFailingURLStringKey"], "https://h/p?access_token=<redacted>");
  EXPECT_EQ(shown["NSErrorFailingURLKey"], "https://h/p?access_token=<redacted>");
  EXPECT_EQ(shown["NSLocalizedDescription"], userInfo["NSLocalizedDescription"]);
  EXPECT_EQ(shown["statusCode"], 500);
  // Input that is not an object comes back unchanged.
  EXPECT_EQ(redactedErrorUserInfo(nlohmann::json::array({1})), nlohmann::json::array({1}));
}

// A client's own secrets go wherever they stand: under a name that says nothing, in a path, past
// a "&" or "#" of their own that would cut them into parameters, raw or percent-encoded.
TEST(URLRedaction, HeldValuesGoWhereverTheyStand) {
  // Only the variable's address is used, as the key that groups the values held below.
  const int holder = 0;
  holdSensitiveValue(&holder, "secret", std::string("s3cr&LEAKPART#FRAGLEAK"));
  holdSensitiveValue(&holder, "token", std::string("Tok+en/42_xyz"));
  holdSensitiveValue(&holder, "blanks", std::string("secret with blanks"));
  holdSensitiveValue(&holder, "percent", std::string("t%41-token-b"));
  holdSensitiveValue(&holder, "short", std::string("abc1234"));  // too short to be held
  // The first case shows a held value replaced as one piece even across its own "&" and "#". Later
  // cases cover percent-encoded forms with either hex case, "+" and "%20" for blanks, a held value
  // that itself contains a percent escape, and two copies back to back becoming one marker. A
  // value that was too short to hold, or only a prefix of a held one, stays.
  const std::pair<std::string, std::string> cases[] = {
      {"orvo-orvoid://?app_id=332&secret_id=s3cr&LEAKPART#FRAGLEAK&url_scheme=x",
       "orvo-orvoid://?app_id=332&secret_id=<redacted>&url_scheme=x"},
      {"https://h/x?state=s3cr%26LEAKPART%23FRAGLEAK&a=1", "https://h/x?state=<redacted>&a=1"},
      {"https://h/p/Tok%2ben%2F42_xyz/q#Tok+en/42_xyz", "https://h/p/<redacted>/q#<redacted>"},
      {"https://h/x?s=secret+with+blanks&t=secret%20with%20blanks",
       "https://h/x?s=<redacted>&t=<redacted>"},
      {"https://h/t%41-token-b/t%2541-token-b", "https://h/<redacted>/<redacted>"},
      {"https://h/Tok+en/42_xyzTok+en/42_xyz?access_token=x",
       "https://h/<redacted>?access_token=<redacted>"},
      {"https://h/abc1234?q=abc1234", "https://h/abc1234?q=abc1234"},
      {"https://h/Tok+en/42_xy", "https://h/Tok+en/42_xy"},  // only part of a value
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redactedURL(in), out) << in;
  // Error user info is rewritten against the same held values as plain addresses.
  const auto shown = redactedErrorUserInfo(
      {{"NSErrorFailingURLStringKey", "https://h/p/Tok%2Ben%2F42_xyz"}, {"statusCode", 500}});
  EXPECT_EQ(shown["NSErrorFailingURLStringKey"], "https://h/p/<redacted>");

  // Once let go, a value is text like any other again.
  releaseSensitiveValues(&holder);
  // After release, text that was redacted above passes through unchanged.
  EXPECT_EQ(redactedURL("https://h/p/Tok%2ben%2F42_xyz?state=s3cr%26LEAKPART"),
            "https://h/p/Tok%2ben%2F42_xyz?state=s3cr%26LEAKPART");
}

TEST(SensitiveValues, EachSlotHoldsItsLatestValueUntilItsHolderLetsGo) {
  const int first = 0, second = 0;
  holdSensitiveValue(&first, "access", std::string("access-one"));
  holdSensitiveValue(&first, "access", std::string("access-two"));  // replaces access-one
  holdSensitiveValue(&first, "refresh", std::string("refresh-token"));
  holdSensitiveValue(&second, "access", std::string("access-two"));  // the same value twice
  holdSensitiveValue(&second, "secret", std::string("a-longer-client-secret"));
  // A slot keeps only its latest value, and a value held in two slots is listed once. The expected
  // list runs longest first.
  EXPECT_EQ(sensitiveValues(),
            (std::vector<std::string>{"a-longer-client-secret", "refresh-token", "access-two"}));
  // Passing nullopt empties a slot. A value too short to hold also empties the slot rather than
  // keeping the older value.
  holdSensitiveValue(&first, "refresh", std::nullopt);
  holdSensitiveValue(&second, "secret", std::string("short"));  // too short: the slot empties
  EXPECT_EQ(sensitiveValues(), (std::vector<std::string>{"access-two"}));
  releaseSensitiveValues(&first);
  // access-two is still listed because the second holder's slot also holds it.
  EXPECT_EQ(sensitiveValues(), (std::vector<std::string>{"access-two"}));
  releaseSensitiveValues(&second);
  EXPECT_TRUE(sensitiveValues().empty());

  // Holders on other threads while addresses are redacted here (a data race shows under the
  // thread sanitizer); what each holder held last is what stays.
  std::vector<int> holders(4);
  // Four threads each overwrite their own slot 200 times while this thread redacts addresses at
  // the same time.
  std::vector<std::thread> threads;
  for (auto& holder : holders) {
    threads.emplace_back([&holder] {
      for (int i = 0; i < 200; ++i) {
        holdSensitiveValue(&holder, "token", "token-value-" + std::to_string(i));
      }
    });
  }
  for (int i = 0; i < 200; ++i) redactedURL("https://h/token-value-" + std::to_string(i));
  for (auto& thread : threads) thread.join();
  // Every holder's last value is token-value-199, so it is the one entry left.
  EXPECT_EQ(sensitiveValues(), std::vector<std::string>{"token-value-199"});
  // Only the value still held is redacted. token-value-198 was replaced in every slot, so it stays
  // as plain text.
  EXPECT_EQ(redactedURL("https://h/token-value-199/token-value-198"),
            "https://h/<redacted>/token-value-198");
  // Releasing the holders leaves the process-wide registry empty for the tests after this one.
  for (auto& holder : holders) releaseSensitiveValues(&holder);
}

}  // namespace
