#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/net/HTTPTransport.h"

// How the SDK reaches the identity service: hosts by role and domain, request building and
// sending, reply decoding, and the SDK result dictionaries.
//
// Hosts are compiled in (reserved example domains). ORVOID_HOSTS, read once on first use, replaces
// any of them: a comma-separated list of NAME=HOST:PORT with the names auth, data, web (production)
// and auth-dev, data-dev, web-dev (development).
class OrvoIDService {
 public:
  enum class Role { Authorisation, Data, MemberWeb };

  // "host" or "host:port" of the role in the chosen domain.
  static std::string host(Role role, bool devMode);
  // "https://" followed by host().
  static std::string baseURL(Role role, bool devMode);
  // Replaces the hosts named in `text` (the ORVOID_HOSTS format); entries that do not parse are
  // reported on the console and skipped. Returns false when any entry was skipped. Tests call it
  // directly; the environment variable goes through it too.
  static bool applyHostsOverride(const std::string& text);
  // Back to the compiled-in hosts (tests).
  static void resetHosts();

  // The address the identity service has registered for the SDK's code grants ("redirect_uri" of
  // the scope check, the code request and the authorisation-code grant). Compiled in, like the
  // hosts, as a reserved example address.
  static constexpr const char* OrvoIDCodeRedirectURI = "https://app.orvoid.example";

  static constexpr const char* kFormContentType = "application/x-www-form-urlencoded; charset=UTF8";

  using Success = std::function<void(const std::string& body)>;
  using Failure = std::function<void(const platform::HTTPError& error)>;
  // Builds and starts one request with a new HTTP client: POST fields go into the form body
  // (ascending by name, escaped); `formContentType` sets the common content-type header. Redirects
  // are followed within the address's origin only; one to another origin fails the request in
  // transport before anything is sent there. Exactly one callback runs, once, on the main thread.
  static void send(const std::string& method, const std::string& url,
                   const std::map<std::string, std::string>& fields, bool formContentType,
                   Success success, Failure failure);

  // The time-outs every request gets: the HTTP client's own defaults unless a test shortens them.
  static void setTimeouts(double connectSeconds, double totalSeconds);
  static void resetTimeouts();

  // The reply decoded as JSON when its top level is an object or an array and it is nested no
  // deeper than platform::kJSONMaxDepth; no value otherwise
  // (empty body, other top level, malformed text).
  static std::optional<nlohmann::json> decode(const std::string& body);

  // {"status": "false", "description": text}.
  static nlohmann::json failureResult(const std::string& description);
  // The failure result with the localised "somtheing_went_wrong_internet".
  static nlohmann::json networkFailureResult();
  // The failure result with the localised "somtheing_went_wrong_data_missing".
  static nlohmann::json dataFailureResult();
  // The localised text of a key, no alternative text.
  static std::string localized(const std::string& key);

  // The description of a refused token reply: its "message" when that is a text, else the entry of
  // its "messages" object for the current language when that is a text, else "".
  static std::string refusedReplyMessage(const nlohmann::json& reply);
  // The printed form of a decoded reply for the debug text; "(null)" when there is none.
  static std::string printed(const nlohmann::json* reply);
  // A reply value as the text the SDK stores or passes on: a text as it is, a number as its JSON
  // text, anything else (absent, null, boolean, object, array) no value.
  static std::optional<std::string> textValue(const nlohmann::json& object, const std::string& key);
};
