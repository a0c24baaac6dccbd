// The session check and the token refreshes: the identity service's verdict on the stored parent
// token, the parent refresh when it has expired, the sign-out when it is invalid, and the child
// refresh unless the stored child expiry lies comfortably ahead.
//
// Replies that do not have the shape we read still end in exactly one callback:
//   - a reply whose top level is an array, not an object, is a data failure like an undecodable
//     one (there is nothing to read from it);
//   - a tokeninfo "error" whose code is neither 1403007 nor 1403002 (or missing, or unreadable)
//     is a failure of the check: the service refused the token for a reason we do not act on, so
//     the session cannot be confirmed, yet nothing is signed out or removed on a guess. The
//     description is the error's "message" when it is a text;
//   - an "error" with no "message" text is described as a reply we could not understand (the
//     localised data-missing text);
//   - a top-level "code" that is present but not a readable whole number counts as "not 200":
//     a reply we cannot read never passes as a success;
//   - an "expires_in" that is absent or unreadable counts as 0, so the next check refreshes again.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDService.h"
#include "identity_sdk/OrvoIDTokenSet.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/PercentEncoding.h"

namespace {

using nlohmann::json;
using Role = OrvoIDService::Role;

const std::string kSeparator(38, '=');
constexpr const char* kExpiryKey = "hlyrermeuy15221uceHFdiegqi";
constexpr double kValidityMarginSeconds = 600;
constexpr long long kTokenExpired = 1403007;
constexpr long long kTokenInvalid = 1403002;

// A completion that runs at most once, whichever of the run's paths reaches it; an empty one is
// never called.
class OnceCompletion {
 public:
  explicit OnceCompletion(OrvoIDAuthentication::DictionaryBlock block) : block_(std::move(block)) {}
  void operator()(const json& dictionary) {
    OrvoIDAuthentication::DictionaryBlock block;
    {
      std::lock_guard lock(mutex_);
      block = std::move(block_);
      block_ = nullptr;
    }
    if (block) block(dictionary);
  }

 private:
  std::mutex mutex_;
  OrvoIDAuthentication::DictionaryBlock block_;
};
using Completion = std::shared_ptr<OnceCompletion>;

template <class Block>
std::shared_ptr<Block> hold(Block block) {
  return std::make_shared<Block>(std::move(block));
}

// Calls the held block once and drops it, so a second call does nothing.
template <class Block, class... Args>
void callOnce(const std::shared_ptr<Block>& held, Args&&... args) {
  Block block = std::move(*held);
  *held = nullptr;
  if (block) block(std::forward<Args>(args)...);
}

std::string orNull(const std::optional<std::string>& text) {
  return text.value_or("(null)");
}

// A reply value read as a whole number: a number (truncated toward zero), or a text that starts
// with decimal digits (the service sends some numbers as texts). No value for anything else.
std::optional<long long> wholeNumber(const json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<unsigned long long>() >
            static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      return std::numeric_limits<long long>::max();
    }
    return value.get<long long>();
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    constexpr double kMax = static_cast<double>(std::numeric_limits<long long>::max());
    if (number >= kMax) return std::numeric_limits<long long>::max();
    if (number <= -kMax) return std::numeric_limits<long long>::min();
    return static_cast<long long>(number);
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    std::size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string::npos) return std::nullopt;
    if (text[start] == '+') ++start;
    long long number = 0;
    auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), number);
    if (error == std::errc::result_out_of_range) {
      return text[start] == '-' ? std::numeric_limits<long long>::min()
                                : std::numeric_limits<long long>::max();
    }
    if (error != std::errc()) return std::nullopt;
    return number;
  }
  return std::nullopt;
}

// The "code" of a token reply says the service refused it: present, and not a readable 200.
bool refusedByCode(const json& reply) {
  auto code = reply.find("code");
  return code != reply.end() && wholeNumber(*code) != 200;
}

// The result for a reply holding "error": its "message" when that is a text.
json errorResult(const json& error) {
  if (error.is_object()) {
    if (auto message = error.find("message"); message != error.end() && message->is_string()) {
      return OrvoIDService::failureResult(message->get<std::string>());
    }
  }
  return OrvoIDService::dataFailureResult();
}

// The stored child expiry as a number; no value when it is missing, does not decrypt or is no
// finite number.
std::optional<double> storedExpiry() {
  const std::string text = OrvoIDAuthentication::getPassForKey(kExpiryKey);
  const std::size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string::npos) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The expiry of a child token that lives `seconds` from now, written with six decimals.
std::string expiryText(long long seconds) {
  char text[400];  // the widest finite double written with "%lf" fits
  std::snprintf(text, sizeof text, "%lf",
                platform::WallClock::now() + static_cast<double>(seconds));
  return text;
}

// A stored token, or a single space in its place when none is stored: the service then answers
// that the token is invalid, instead of us sending a request with an empty value.
std::string storedOrSpace(const std::string& key) {
  std::string token = OrvoIDAuthentication::getPassForKey(key);
  return token.empty() ? std::string(" ") : token;
}

std::map<std::string, std::string> refreshFields(const std::string& refreshToken,
                                                 const std::string& clientID,
                                                 const std::string& clientSecret,
                                                 const std::string& extras) {
  return {{"client_id", clientID},
          {"client_secret", clientSecret},
          {"extras", extras},
          {"grant_type", "refresh_token"},
          {"refresh_token", refreshToken}};
}

std::string tokenURL(bool devMode) {
  return OrvoIDService::baseURL(Role::Authorisation, devMode) + "/rest/oauth2app/token";
}

const json* findKey(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The child step of the session check: nothing to do while the stored expiry lies more than the
// margin ahead, else a refresh of the app's tokens with the stored child refresh token.
void childStep(const std::shared_ptr<OrvoIDAuthentication>& sdk, const Completion& completion) {
  if (auto expiry = storedExpiry();
      expiry && *expiry - kValidityMarginSeconds > platform::WallClock::now()) {
    (*completion)(json{{"status", "true"}, {"description", "Access Token is valid"}});
    return;
  }

  const std::string refreshToken = OrvoIDAuthentication::getPassForKey("refreshToken2st");
  if (refreshToken.empty()) {
    json result = OrvoIDService::failureResult(OrvoIDService::localized("access_token_not_found"));
    sdk->removeALLToken();
    (*completion)(result);
    return;
  }

  const auto state = sdk->state();
  const auto fields = refreshFields(refreshToken, state.clientID.value_or(""),
                                    state.clientSecret.value_or(""), sdk->getExtras());
  json printedFields(fields);
  auto debug = sdk->debugText();
  debug->append(kSeparator);
  debug->append("clientIDParent : " + orNull(state.clientIDParent));
  debug->append("clientID : " + orNull(state.clientID));
  debug->append("parameters : " + OrvoIDService::printed(&printedFields));

  OrvoIDService::send(
      "POST", tokenURL(sdk->isDevMode()), fields, true,
      [sdk, completion](const std::string& body) {
        auto reply = OrvoIDService::decode(body);
        // The instance's debug text as it is now: a configuration made while the request was
        // under way started a new one, and the reply belongs in what the host can read.
        auto debug = sdk->debugText();
        debug->append("refreshAccessToken::response : " +
                      OrvoIDService::printed(reply ? &*reply : nullptr));
        debug->append(kSeparator);
        if (!reply || !reply->is_object()) {
          (*completion)(OrvoIDService::dataFailureResult());
          return;
        }
        // "code" before "error": a refused reply is described by its own message.
        if (refusedByCode(*reply)) {
          (*completion)(OrvoIDService::failureResult(OrvoIDService::refusedReplyMessage(*reply)));
          return;
        }
        if (const json* error = findKey(*reply, "error")) {
          (*completion)(errorResult(*error));
          return;
        }
        // The renewed tokens and their expiry in one save.
        const json* expiresIn = findKey(*reply, "expires_in");
        OrvoIDTokenSet()
            .store(findKey(*reply, "access_token"), "accessToken2st")
            .store(findKey(*reply, "refresh_token"), "refreshToken2st")
            .store(expiryText(expiresIn ? wholeNumber(*expiresIn).value_or(0) : 0), kExpiryKey)
            .commit();
        (*completion)(*reply);
      },
      [completion](const platform::HTTPError& error) { (*completion)(error.userInfo); });
}

}  // namespace

void OrvoIDAuthentication::checkParentToken(DictionaryBlock valid, DictionaryBlock expired,
                                            DictionaryBlock invalid, DictionaryBlock failed) {
  // The token goes into the address as stored; escaping the whole address afterwards only touches
  // what may not stand in a URL, so the single space that stands in for a missing token is sent
  // as %20 rather than making the request unsendable.
  const std::string url = platform::percentEncodeURL(
      OrvoIDService::baseURL(Role::Authorisation, isDevMode()) +
      "/rest/oauth2app/tokeninfo?access_token=" + storedOrSpace("accessToken1st"));

  auto onValid = hold(std::move(valid));
  auto onExpired = hold(std::move(expired));
  auto onInvalid = hold(std::move(invalid));
  auto onFailed = hold(std::move(failed));
  // Held by the reply handler (see the class comment).
  auto self = shared_from_this();

  OrvoIDService::send(
      "GET", url, {}, true,
      [self, onValid, onExpired, onInvalid, onFailed](const std::string& body) {
        auto reply = OrvoIDService::decode(body);
        // Appended to the debug text the instance has when the reply arrives (see the child step).
        auto debug = self->debugText();
        debug->append("checkParentToken::response : " +
                      OrvoIDService::printed(reply ? &*reply : nullptr));
        debug->append(kSeparator);
        if (!reply || !reply->is_object()) {
          callOnce(onFailed, OrvoIDService::dataFailureResult());
          return;
        }
        const json* error = findKey(*reply, "error");
        if (!error) {
          callOnce(onValid, *reply);
          return;
        }
        std::optional<long long> code;
        if (const json* value = error->is_object() ? findKey(*error, "code") : nullptr) {
          code = wholeNumber(*value);
        }
        if (code == kTokenExpired) {
          callOnce(onExpired, *reply);
        } else if (code == kTokenInvalid) {
          callOnce(onInvalid, *reply);
        } else {
          callOnce(onFailed, errorResult(*error));
        }
      },
      [onFailed](const platform::HTTPError& error) { callOnce(onFailed, error.userInfo); });
}

void OrvoIDAuthentication::refreshAccessToken(DictionaryBlock completion) {
  auto done = std::make_shared<OnceCompletion>(std::move(completion));
  // Every step of the run is held by the one before it, so the instance lives until the run has
  // answered (see the class comment).
  auto self = shared_from_this();

  auto onValid = [self, done](const json&) { childStep(self, done); };

  auto onExpired = [self, done](const json&) {
    const auto state = self->state();
    self->refreshAccessToken(
        storedOrSpace("refreshToken1st"), state.clientIDParent, state.clientSecretParent,
        [self, done](const std::optional<std::string>& accessToken) {
          // Only the parent access token is renewed; the parent refresh token stays as stored.
          storePass(accessToken, "accessToken1st");
          self->updateState([&](State& s) { s.accessToken1st = accessToken; });
          childStep(self, done);
        },
        [done](const json& result) { (*done)(result); });
  };

  auto onInvalid = [self, done](const json&) {
    // The sign-out runs on by itself; the caller learns at once that the session is gone.
    self->logoutSuccess([] {}, [](const json&) {});
    (*done)(json{{"status", "false"}, {"description", "OrvoID App has been logged out."}});
  };

  auto onFailed = [done](const json& result) { (*done)(result); };

  checkParentToken(onValid, onExpired, onInvalid, onFailed);
}

void OrvoIDAuthentication::refreshAccessToken(const std::optional<std::string>& refreshToken,
                                              const std::optional<std::string>& appID,
                                              const std::optional<std::string>& secret,
                                              TextBlock completed, FailedBlock failed) {
  const auto fields = refreshFields(refreshToken.value_or(""), appID.value_or(""),
                                    secret.value_or(""), getExtras());
  auto onCompleted = hold(std::move(completed));
  auto onFailed = hold(std::move(failed));
  // Held by the reply handler (see the class comment).
  auto self = shared_from_this();

  OrvoIDService::send(
      "POST", tokenURL(isDevMode()), fields, true,
      [self, onCompleted, onFailed](const std::string& body) {
        auto reply = OrvoIDService::decode(body);
        if (!reply) {
          callOnce(onFailed, OrvoIDService::dataFailureResult());
          return;
        }
        // Appended to the debug text the instance has when the reply arrives (see the child step).
        self->debugText()->append(OrvoIDService::printed(&*reply));
        if (!reply->is_object()) {
          callOnce(onFailed, OrvoIDService::dataFailureResult());
          return;
        }
        // "error" before "code" here, unlike the session check's child step.
        if (const json* error = findKey(*reply, "error")) {
          callOnce(onFailed, errorResult(*error));
          return;
        }
        if (refusedByCode(*reply)) {
          callOnce(onFailed,
                   OrvoIDService::failureResult(OrvoIDService::refusedReplyMessage(*reply)));
          return;
        }
        // Only the access token goes on; storing it is the caller's business.
        callOnce(onCompleted, OrvoIDService::textValue(*reply, "access_token"));
      },
      [onFailed](const platform::HTTPError&) {
        callOnce(onFailed, OrvoIDService::networkFailureResult());
      });
}

void OrvoIDAuthentication::refreshAccessToken() {
  const std::string refreshToken = getPassForKey("refreshToken2st");
  if (refreshToken.empty()) {
    removeALLToken();
    return;
  }
  const auto state = this->state();
  const auto fields = refreshFields(refreshToken, state.clientID.value_or(""),
                                    state.clientSecret.value_or(""), getExtras());
  // Reports nothing: a failed silent refresh leaves the store as it was.
  OrvoIDService::send(
      "POST", tokenURL(isDevMode()), fields, true,
      [](const std::string& body) {
        auto reply = OrvoIDService::decode(body);
        if (!reply || !reply->is_object() || reply->contains("error")) return;
        OrvoIDTokenSet()
            .store(findKey(*reply, "access_token"), "accessToken2st")
            .store(findKey(*reply, "refresh_token"), "refreshToken2st")
            .commit();
      },
      [](const platform::HTTPError&) {});
}
