/*
 * Holds the development configuration as an ordered list of key and text pairs, built once on
 * first use and never changed. makeTable builds the list and derives every endpoint from one host
 * constant. configurationTable keeps the list in a function-local static, which C++ initialises
 * once even under concurrent first calls. configurationValue searches that list.
 */
#include "app/ConfigurationTable.h"

#include <algorithm>

namespace {

// The hosts below are our development deployment's, on reserved example domains.
constexpr const char* kAPIHost = "api-dev.halvane.example";

std::vector<ConfigurationEntry> makeTable() {
  // Made a std::string so the + below builds std::string values; two const char* pointers cannot
  // be added.
  const std::string api = kAPIHost;
  // Lookups take the first exact match in this order, so a repeated key would be hidden behind its
  // first entry.
  return {
      {"ENV_NAME", "DEV"},
      {"SERVER_URL", "http://" + api},
      {"API_TIMEOUT", "20000"},
      {"APP_NAME", "Halvane-Dev"},
      {"ANDROID_KEYSTORE_FILE", "dev_release.keystore"},
      {"ANDROID_KEY_ALIAS", "dev-alias"},
      {"ANDROID_APP_ID", "com.orvotelco.halvane.dev"},
      {"IOS_PROVISION_PROFILE", "Orvo_Halvane_V2_Dev_Distribution.mobileprovision"},
      {"IOS_CERTIFICATE", "Orvo_Certificate_Distribution.p12"},
      {"IOS_APP_ID", "com.orvotelco.halvane.dev"},
      {"IOS_EXPORT_OPTIONS_PLIST", "exportOptions-dev.plist"},
      {"IOS_SCHEME", "Halvane-Dev"},
      {"IOS_CONFIGURATION", "RELEASE"},
      {"GA_TRACKER_ID_IOS", "UA-482913756-1"},
      {"GA_TRACKER_ID_ANDROID", "UA-573920461-1"},
      {"GA_TRACKER_INTERVAL", "20"},
      {"GOOGLESERVICE_INFO_PLIST", "GoogleService-Info-dev.plist.enc"},
      {"TESTFAIRY_APP_TOKEN", "c4a91d7e2b08f6c35d1e9a74b20c8f5e3d6a1b97"},
      {"ANDROID_ORVO_CLIENT_ID", "331"},
      {"ANDROID_ORVO_CLIENT_SECRET", "7ba4f32953ef66b3aaef84e201fa8456"},
      {"IOS_ORVO_CLIENT_ID", "332"},
      {"IOS_ORVO_CLIENT_SECRET", "e36d1ba527d10196118007bce050dc92"},
      {"ORVO_CLIENT_FLOW", "A"},
      {"HALVANE_AUTH_TOKEN", "0f9ff92a66df363952b1c1d3e5a000585ce0c3a3d8f463d5a6c7560d"},
      {"APP_DEEPLINK_URL", "links.halvane.example"},
      {"GOOGLE_MAPS_API_KEY", "Kq5bEt2Pl9ThFx0Wp5XnAz1Zi0CcTp9BpJw2Gc7"},
      {"DEEPLINK_BASE_URL", "www.halvane.example/"},
      {"API_MAX_RETRIES", "1"},
      {"OMISE_PUBLIC_KEY_ENCRYPTED", "Ux4PbN2kQm8Zt1LwVc7Ry3HdEa9JgFs6Ko0TnYi="},
      {"OMISE_VAULT_URL", "https://vault.payments.example"},
      {"BROADCAST_TOPIC", "ALLUSERS_DEV"},
      {"SUBSCRIBER_ENDPOINT", "http://" + api + "/halvane-subscriber-dev"},
      {"CONTENT_ENDPOINT", "http://" + api + "/halvane-content-dev"},
      {"PAYMENT_ENDPOINT", "http://" + api + "/halvane-payment-dev"},
      {"NOTIFICATION_ENDPOINT", "http://" + api + "/halvane-notifications-dev"},
      {"USER_ENDPOINT", "https://" + api + "/halvane-user-dev"},
      {"MSISDN_ENDPOINT", "http://" + api + "/halvane-user-dev"},
      {"OTP_ENDPOINT", "http://widgets.orvotelco.example/msisdn_service/rest/"},
      {"NEW_RELIC_TOKEN", "QF7c2e18b0d4a6f35e9c01b7d28a4f6e3c5b9d0a12"},
  };
}

}  // namespace

const std::vector<ConfigurationEntry>& configurationTable() {
  // Built on the first call only; later calls get the same object, which lives until the process
  // exits.
  static const std::vector<ConfigurationEntry> table = makeTable();
  return table;
}

// A linear search over the table; the text that is found is copied into the result.
std::optional<std::string> configurationValue(const std::string& key) {
  const auto& table = configurationTable();
  // The comparison is exact: "ENV_NAME" gives "DEV", while "env_name" gives no value.
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const ConfigurationEntry& e) { return e.first == key; });
  // An unknown key, the empty key included, gives std::nullopt rather than an empty text, so
  // callers can tell a missing key from an empty value.
  if (it == table.end()) return std::nullopt;
  return it->second;
}
