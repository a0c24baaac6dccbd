// The token exchange (the identity service's parent tokens for the app's own tokens) and the
// profile fetch.
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDService.h"
#include "identity_sdk/OrvoIDTokenSet.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Description.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/URLRedaction.h"

namespace {

using nlohmann::json;

const std::string kRule38(38, '=');
constexpr const char* kExpiryKey = "hlyrermeuy15221uceHFdiegqi";

// How an absent value prints in the console and the debug text.
std::string orNull(const std::optional<std::string>& text) {
  return text.value_or("(null)");
}

// A caller that passes an empty callback gets nothing called instead of a crash.
template <class Block>
Block orNothing(Block block) {
  if (block) return block;
  return [](const json&) {};
}

// Whether the parent token counts as missing: absent, or one of the texts a bridge writes for an
// absent value.
bool isMissingToken(const std::optional<std::string>& token) {
  return !token || *token == "null" || *token == "(null)" || *token == "<null>";
}

// The failure of a refused reply: the "message" of its "error" object. An "error" without a
// message text tells the caller nothing usable, so it reads as a reply we could not understand.
json refusalResult(const json& error) {
  if (error.is_object()) {
    if (auto message = error.find("message"); message != error.end() && message->is_string()) {
      return OrvoIDService::failureResult(message->get<std::string>());
    }
  }
  return OrvoIDService::dataFailureResult();
}

// A reply value read as a whole number: a number (truncated toward zero, clamped to the range) or
// a text whose leading characters are decimal digits, as the service sometimes sends numbers as
// text; anything else is 0.
long long wholeNumber(const json& value) {
  double number = 0;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    number = std::strtod(text.c_str(), nullptr);
  } else {
    return 0;
  }
  if (!std::isfinite(number)) return 0;
  constexpr double kMax = static_cast<double>(std::numeric_limits<long long>::max());
  if (number >= kMax) return std::numeric_limits<long long>::max();
  if (number <= -kMax) return std::numeric_limits<long long>::min();
  return static_cast<long long>(number);
}

long long wholeNumberAt(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? 0 : wholeNumber(*it);
}

// Why a body does not decode, for the console.
std::string parseErrorText(const std::string& body) {
  struct Probe : nlohmann::json_sax<json> {
    std::string error;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
      error = e.what();
      return false;
    }
  } probe;
  if (json::sax_parse(body, &probe, json::input_format_t::json, true, false)) {
    return "the reply's top level is not an object";
  }
  return probe.error;
}

// The printed form of a transport failure, for the console. The failing address names the
// request, but the console is no place for the token in its query: token values show redacted.
std::string describeError(const platform::HTTPError& error) {
  return "Error Domain=NSURLErrorDomain Code=" + std::to_string(error.code) +
         " UserInfo=" + platform::describe(platform::redactedErrorUserInfo(error.userInfo));
}

// The expiry of a child access token that lives `seconds` from now, as "%lf" text.
std::string expiryText(long long seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%lf",
                platform::WallClock::now() + static_cast<double>(seconds));
  return text;
}

}  // namespace

void OrvoIDAuthentication::setParentTokenByAccessToken(
    const std::optional<std::string>& accessToken, const std::optional<std::string>& refreshToken) {
  updateState([&](State& s) {
    s.accessToken1st = accessToken;
    s.refresh1st = refreshToken;
  });
}

void OrvoIDAuthentication::getClientCredentialsPofile(
    const std::optional<std::string>& accessToken, const std::optional<std::string>& refreshToken,
    DictionaryBlock completed, FailedBlock failed) {
  completed = orNothing(std::move(completed));
  failed = orNothing(std::move(failed));

  if (isMissingToken(accessToken)) {
    failed(OrvoIDService::failureResult(OrvoIDService::localized("access_token_not_found")));
    return;
  }

  // Held by the reply handler: the reply works on this instance (see the class comment).
  auto self = shared_from_this();
  State started;
  updateState([&](State& s) {
    s.accessToken1st = accessToken;
    s.refresh1st = refreshToken;
    s.accessToken2st.reset();
    s.refresh2st.reset();
    started = s;
  });

  const std::map<std::string, std::string> fields = {
      {"access_token", *accessToken},
      {"client_id", started.clientID.value_or("")},
      {"client_secret", started.clientSecret.value_or("")},
      {"grant_type", "client_credentials"},
  };
  json printedFields = json::object();
  for (const auto& [name, value] : fields) printedFields[name] = value;

  auto debug = debugText();
  debug->append(kRule38);
  debug->append("clientIDParent : " + orNull(started.clientIDParent));
  debug->append("clientID : " + orNull(started.clientID));
  debug->append("parameters : " + OrvoIDService::printed(&printedFields));

  const std::string url = OrvoIDService::baseURL(OrvoIDService::Role::Authorisation, isDevMode()) +
                          "/rest/oauth2app/token";

  OrvoIDService::send(
      "POST", url, fields, true,
      [self, completed, failed](const std::string& body) mutable {
        auto onCompleted = std::move(completed);
        auto onFailed = std::move(failed);
        auto reply = OrvoIDService::decode(body);
        // The instance's debug text as it is now: a configuration made while the request was
        // under way started a new one, and the reply belongs in what the host can read.
        auto debug = self->debugText();
        debug->append("Request client_credentials::response : " +
                      OrvoIDService::printed(reply ? &*reply : nullptr));
        debug->append(kRule38);

        if (!reply || !reply->is_object()) {
          platform::NSLog(kRule38);
          platform::NSLog("Request client_credentials::response : " + body);
          onFailed(OrvoIDService::dataFailureResult());
          return;
        }
        if (auto error = reply->find("error"); error != reply->end()) {
          onFailed(refusalResult(*error));
          return;
        }

        auto childAccess = OrvoIDService::textValue(*reply, "access_token");
        auto childRefresh = OrvoIDService::textValue(*reply, "refresh_token");
        State exchanged;
        self->updateState([&](State& s) {
          s.accessToken2st = childAccess;
          s.refresh2st = childRefresh;
          exchanged = s;
        });
        // The parent tokens stored are the ones in memory now: a later exchange started while this
        // one waited has replaced them.
        // Both generations and the expiry in one save: a reader or a crash never meets a mix of
        // this sign-in's tokens and an earlier one's.
        OrvoIDTokenSet()
            .store(exchanged.accessToken2st, "accessToken2st")
            .store(exchanged.refresh2st, "refreshToken2st")
            .store(exchanged.accessToken1st, "accessToken1st")
            .store(exchanged.refresh1st, "refreshToken1st")
            .store(expiryText(wholeNumberAt(*reply, "expires_in")), kExpiryKey)
            .commit();

        self->getProfileSucess(std::move(onCompleted), [onFailed](const json&) {
          onFailed(OrvoIDService::networkFailureResult());
        });
      },
      [failed](const platform::HTTPError& error) mutable {
        auto onFailed = std::move(failed);
        json result = OrvoIDService::networkFailureResult();
        result["code"] = error.code;
        onFailed(result);
      });
}

void OrvoIDAuthentication::getProfileSucess(DictionaryBlock success, FailedBlock failed) {
  success = orNothing(std::move(success));
  failed = orNothing(std::move(failed));

  // The token goes in as it is; escaping the whole address afterwards keeps its delimiters.
  const std::string url =
      platform::percentEncodeURL(OrvoIDService::baseURL(OrvoIDService::Role::Data, isDevMode()) +
                                 "/profile/me?access_token=" + getAccessToken() + "&format=json");

  OrvoIDService::send(
      "GET", url, {}, false,
      [success, failed](const std::string& body) mutable {
        auto onSuccess = std::move(success);
        auto onFailed = std::move(failed);
        auto reply = OrvoIDService::decode(body);
        if (!reply || !reply->is_object()) {
          platform::NSLog("getProfile1 failure  Error: " + parseErrorText(body));
          platform::NSLog(kRule38);
          platform::NSLog("Request client_credentials::response : " + body);
          onFailed(OrvoIDService::dataFailureResult());
          return;
        }
        if (auto error = reply->find("error"); error != reply->end()) {
          onFailed(refusalResult(*error));
          return;
        }
        if (auto code = reply->find("code"); code != reply->end() && wholeNumber(*code) != 200) {
          onFailed(OrvoIDService::failureResult(OrvoIDService::refusedReplyMessage(*reply)));
          return;
        }
        onSuccess(*reply);
      },
      [failed](const platform::HTTPError& error) mutable {
        auto onFailed = std::move(failed);
        platform::NSLog("getProfile2 failure  Error: " + describeError(error));
        onFailed(OrvoIDService::networkFailureResult());
      });
}
