/*
 * Checks the built-in configuration table and the lookups made on it. It tests the number and
 * order of entries, that keys are unique and upper-case, and that values are non-empty. It checks
 * that lookup is exact, that deployment values have their expected forms and relations, and that
 * the app bundle's Info dictionary and resources agree with the table.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "app/ConfigurationTable.h"
#include "platform/foundation/NSBundle.h"

namespace {

// set::insert returns false for a key it already holds, which flags duplicates.
TEST(ConfigurationTable, HoldsThirtyNineDistinctNonEmptyTextsInItsOrder) {
  const auto& table = configurationTable();
  ASSERT_EQ(table.size(), 39u);
  std::set<std::string> keys;
  for (const auto& [key, value] : table) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(keys.insert(key).second) << "duplicate key";
    // regex_match must match the whole key, so keys must start with an upper-case letter and
    // contain only upper-case letters, digits and '_'.
    EXPECT_TRUE(std::regex_match(key, std::regex("[A-Z][A-Z0-9_]*")));
    EXPECT_FALSE(value.empty());
  }
  EXPECT_EQ(table.front().first, "ENV_NAME");
  EXPECT_EQ(table[24].first, "APP_DEEPLINK_URL");
  EXPECT_EQ(table.back().first, "NEW_RELIC_TOKEN");
}

TEST(ConfigurationTable, LookupIsExactAndCaseSensitive) {
  EXPECT_EQ(configurationValue("ENV_NAME"), "DEV");
  EXPECT_EQ(configurationValue("API_TIMEOUT"), "20000");
  // Near misses that differ in case, are truncated, have a leading or trailing space, are empty or
  // are unknown must all find nothing.
  for (const char* missing : {"env_name", "ENV_NAM", "ENV_NAME ", " ENV_NAME", "", "NOPE"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(configurationValue(missing), std::nullopt);
  }
  for (const auto& [key, value] : configurationTable()) EXPECT_EQ(configurationValue(key), value);
}

TEST(ConfigurationTable, DeploymentValuesHaveTheirForms) {
  // Absent keys read as "<missing>", which fails the pattern with a readable value instead of
  // throwing.
  auto v = [](const char* key) { return configurationValue(key).value_or("<missing>"); };
  const std::pair<const char*, const char*> forms[] = {
      {"SERVER_URL", R"(http://[a-z0-9.-]+\.example)"},
      {"GA_TRACKER_ID_IOS", R"([A-Z]{2}-[0-9]{9}-1)"},
      {"GA_TRACKER_ID_ANDROID", R"([A-Z]{2}-[0-9]{9}-1)"},
      {"TESTFAIRY_APP_TOKEN", "[0-9a-f]{40}"},
      {"ANDROID_ORVO_CLIENT_SECRET", "[0-9a-f]{32}"},
      {"IOS_ORVO_CLIENT_SECRET", "[0-9a-f]{32}"},
      {"HALVANE_AUTH_TOKEN", "[0-9a-f]{56}"},
      {"APP_DEEPLINK_URL", R"([a-z0-9.-]+\.example)"},
      {"GOOGLE_MAPS_API_KEY", "[A-Za-z0-9]{39}"},
      {"DEEPLINK_BASE_URL", R"([a-z0-9.-]+\.example/)"},
      {"OMISE_PUBLIC_KEY_ENCRYPTED", "[A-Za-z0-9+/]{39}="},
      {"OMISE_VAULT_URL", R"(https://[a-z0-9.-]+\.example)"},
      {"OTP_ENDPOINT", R"(http://[a-z0-9.-]+\.example/msisdn_service/rest/)"},
      {"NEW_RELIC_TOKEN", "[A-Z]{2}[0-9a-f]{40}"},
  };
  for (const auto& [key, form] : forms) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(std::regex_match(v(key), std::regex(form))) << v(key);
  }
  EXPECT_NE(v("GA_TRACKER_ID_IOS"), v("GA_TRACKER_ID_ANDROID"));
  EXPECT_EQ(v("IOS_APP_ID"), v("ANDROID_APP_ID"));
  EXPECT_EQ(v("IOS_SCHEME"), v("APP_NAME"));
  // One development API host behind the server address and the six endpoints.
  const std::string host = v("SERVER_URL").substr(std::string("http://").size());
  const std::pair<const char*, const char*> endpoints[] = {
      {"SUBSCRIBER_ENDPOINT", "http://@/halvane-subscriber-dev"},
      {"CONTENT_ENDPOINT", "http://@/halvane-content-dev"},
      {"PAYMENT_ENDPOINT", "http://@/halvane-payment-dev"},
      {"NOTIFICATION_ENDPOINT", "http://@/halvane-notifications-dev"},
      {"USER_ENDPOINT", "https://@/halvane-user-dev"},
      {"MSISDN_ENDPOINT", "http://@/halvane-user-dev"},
  };
  for (const auto& [key, pattern] : endpoints) {
    std::string expected = pattern;
    expected.replace(expected.find('@'), 1, host);
    EXPECT_EQ(v(key), expected) << key;
  }
}

TEST(ConfigurationTable, AppInfoRegistersTheDeepLinkSchemeAndTheBundleHoldsItsResources) {
  // HALVANE_APP_BUNDLE is the path of the built app bundle.
  auto bundle = platform::NSBundle::bundleWithPath(HALVANE_APP_BUNDLE);
  ASSERT_TRUE(bundle);
  auto info = bundle->infoDictionary();
  ASSERT_TRUE(info["CFBundleURLTypes"].is_array());
  ASSERT_FALSE(info["CFBundleURLTypes"].empty());
  // The first URL type must list exactly one scheme: the deep-link value from the table.
  EXPECT_EQ(info["CFBundleURLTypes"][0]["CFBundleURLSchemes"],
            nlohmann::json::array({configurationValue("APP_DEEPLINK_URL").value()}));
  EXPECT_EQ(info["CFBundleIdentifier"], configurationValue("IOS_APP_ID").value());
  EXPECT_TRUE(bundle->pathForResource("main", "jsbundle"));
  EXPECT_TRUE(bundle->pathForResource("OrvoIDResource", "bundle"));
}

}  // namespace
