#include "identity_sdk/OrvoIDService.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/QVLanguage.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Description.h"
#include "platform/foundation/JSONLimits.h"
#include "platform/net/HTTPClient.h"
#include "platform/uikit/UIDevice.h"

namespace {

struct HostEntry {
  const char* name;
  OrvoIDService::Role role;
  bool dev;
  const char* compiledIn;
};

// Reserved example domains: nothing real answers there, so a build that is not pointed at a
// service (ORVOID_HOSTS) fails its requests instead of reaching somebody's server.
constexpr std::array<HostEntry, 6> kHosts = {{
    {"auth", OrvoIDService::Role::Authorisation, false, "auth.orvoid.example"},
    {"data", OrvoIDService::Role::Data, false, "data.orvoid.example"},
    {"web", OrvoIDService::Role::MemberWeb, false, "member.orvoid.example"},
    {"auth-dev", OrvoIDService::Role::Authorisation, true, "auth.dev.orvoid.example"},
    {"data-dev", OrvoIDService::Role::Data, true, "data.dev.orvoid.example"},
    {"web-dev", OrvoIDService::Role::MemberWeb, true, "member.dev.orvoid.example"},
}};

std::mutex hostsMutex;

std::mutex timeoutsMutex;
std::optional<std::pair<double, double>> timeoutOverride;
std::array<std::string, kHosts.size()>& currentHosts() {
  static std::array<std::string, kHosts.size()> hosts = [] {
    std::array<std::string, kHosts.size()> h;
    for (std::size_t i = 0; i < kHosts.size(); ++i) h[i] = kHosts[i].compiledIn;
    return h;
  }();
  return hosts;
}

void readEnvironmentOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const char* text = std::getenv("ORVOID_HOSTS"); text && *text) {
      OrvoIDService::applyHostsOverride(text);
    }
  });
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// "HOST:PORT" with a non-empty host and a port from 1 to 65535.
bool validHostPort(const std::string& value) {
  auto colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == value.size()) return false;
  std::string host = value.substr(0, colon), port = value.substr(colon + 1);
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  long n = std::strtol(port.c_str(), nullptr, 10);
  if (n < 1 || n > 65535) return false;
  return host.find_first_of("/?#@ ") == std::string::npos;
}

}  // namespace

bool OrvoIDService::applyHostsOverride(const std::string& text) {
  bool allTaken = true;
  std::stringstream entries(text);
  std::string entry;
  while (std::getline(entries, entry, ',')) {
    entry = trim(entry);
    if (entry.empty()) continue;
    auto eq = entry.find('=');
    std::string name = eq == std::string::npos ? entry : trim(entry.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : trim(entry.substr(eq + 1));
    bool taken = false;
    if (validHostPort(value)) {
      std::lock_guard lock(hostsMutex);
      for (std::size_t i = 0; i < kHosts.size(); ++i) {
        if (name == kHosts[i].name) {
          currentHosts()[i] = value;
          taken = true;
        }
      }
    }
    if (!taken) {
      platform::NSLog("ORVOID_HOSTS: ignored \"" + entry +
                      "\" (expected NAME=HOST:PORT with NAME one of auth, data, web, auth-dev, "
                      "data-dev, web-dev)");
      allTaken = false;
    }
  }
  return allTaken;
}

void OrvoIDService::resetHosts() {
  readEnvironmentOnce();  // a later first use must not bring the environment back
  std::lock_guard lock(hostsMutex);
  for (std::size_t i = 0; i < kHosts.size(); ++i) currentHosts()[i] = kHosts[i].compiledIn;
}

std::string OrvoIDService::host(Role role, bool devMode) {
  readEnvironmentOnce();
  std::lock_guard lock(hostsMutex);
  for (std::size_t i = 0; i < kHosts.size(); ++i) {
    if (kHosts[i].role == role && kHosts[i].dev == devMode) return currentHosts()[i];
  }
  return {};
}

std::string OrvoIDService::baseURL(Role role, bool devMode) {
  return "https://" + host(role, devMode);
}

void OrvoIDService::send(const std::string& method, const std::string& url,
                         const std::map<std::string, std::string>& fields, bool formContentType,
                         Success success, Failure failure) {
  // A new client per request; it keeps itself alive until its callback has run.
  auto client = platform::HTTPClient::client();
  auto request = client->requestWithMethod(method, url, fields);
  if (formContentType) request.setValue(kFormContentType, "Content-Type");
  // A redirect may move a request within the service's own origin, never to another: a 307 or
  // 308 would carry the whole body (client secret, tokens) along, and the other host's reply
  // would be taken as the service's.
  request.redirectsStayOnOrigin = true;
  {
    std::lock_guard lock(timeoutsMutex);
    if (timeoutOverride) {
      request.connectTimeoutSeconds = timeoutOverride->first;
      request.totalTimeoutSeconds = timeoutOverride->second;
    }
  }
  client->run(std::move(request), std::move(success), std::move(failure));
}

void OrvoIDService::setTimeouts(double connectSeconds, double totalSeconds) {
  std::lock_guard lock(timeoutsMutex);
  timeoutOverride = std::make_pair(connectSeconds, totalSeconds);
}

void OrvoIDService::resetTimeouts() {
  std::lock_guard lock(timeoutsMutex);
  timeoutOverride.reset();
}

std::optional<nlohmann::json> OrvoIDService::decode(const std::string& body) {
  // A reply nested past the limit is refused before anything is built from it: printing, copying
  // and freeing the value would recurse as deep as it is nested.
  auto parsed = platform::parseJSONWithinLimits(body);
  if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return std::nullopt;
  return parsed;
}

nlohmann::json OrvoIDService::failureResult(const std::string& description) {
  return nlohmann::json{{"status", "false"}, {"description", description}};
}

nlohmann::json OrvoIDService::networkFailureResult() {
  return failureResult(localized("somtheing_went_wrong_internet"));
}

nlohmann::json OrvoIDService::dataFailureResult() {
  return failureResult(localized("somtheing_went_wrong_data_missing"));
}

std::string OrvoIDService::localized(const std::string& key) {
  return QVLanguage::get(key, std::nullopt);
}

std::string OrvoIDService::refusedReplyMessage(const nlohmann::json& reply) {
  if (!reply.is_object()) return "";
  if (auto it = reply.find("message"); it != reply.end() && it->is_string()) {
    return it->get<std::string>();
  }
  if (auto it = reply.find("messages"); it != reply.end() && it->is_object()) {
    auto language = QVLanguage::sharedInstance().currentLanguage();
    if (language) {
      if (auto entry = it->find(*language); entry != it->end() && entry->is_string()) {
        return entry->get<std::string>();
      }
    }
  }
  return "";
}

std::string OrvoIDService::printed(const nlohmann::json* reply) {
  return reply ? platform::describe(*reply) : "(null)";
}

std::optional<std::string> OrvoIDService::textValue(const nlohmann::json& object,
                                                    const std::string& key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

std::string OrvoIDAuthentication::getExtras() const {
  auto& device = platform::UIDevice::currentDevice();
  // The whole-number part of the version's leading decimal number ("11.2.1" gives 11).
  // Read digit by digit rather than through strtod: a version text such as "nan" or "1e400" must
  // not turn into an out-of-range conversion.
  std::string version = device.systemVersion();
  long long major = 0;
  for (std::size_t i = version.find_first_not_of(" \t");
       i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) {
    major = std::min<long long>(major * 10 + (version[i] - '0'), INT32_MAX);
  }
  std::string os = "iOS" + std::to_string(major);

  std::string label;
  if (platform::UIScreen::mainScreen().bounds().size.height == 568) {
    label = "iPhone5";
  } else if (device.userInterfaceIdiom() != platform::UIUserInterfaceIdiom::Phone) {
    label = "iPad";
  } else {
    label = "iPhone4";
  }
  std::string udid = device.identifierForVendor().value_or("(null)");
  // Written without quotation marks around the values: the service takes the text as it is.
  return "{\"os\":" + os + ",\"model\":" + label + ",\"device\":" + device.model() +
         ",\"udid\":" + udid + "}";
}
