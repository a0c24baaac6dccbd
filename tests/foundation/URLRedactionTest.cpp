#include <gtest/gtest.h>

#include "platform/foundation/URLRedaction.h"

namespace {

using platform::redactedErrorUserInfo;
using platform::redactedURL;

TEST(URLRedaction, CredentialValuesGoAndEverythingElseStays) {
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
  for (const auto& [in, out] : cases) EXPECT_EQ(redactedURL(in), out) << in;
}

TEST(URLRedaction, ErrorUserInfoRedactsOnlyTheFailingAddresses) {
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
  EXPECT_EQ(redactedErrorUserInfo(nlohmann::json::array({1})), nlohmann::json::array({1}));
}

}  // namespace
