// Sign-in without the web page: the password grant under the service's own (parent) client, the
// scope check under the app's client, a separate code request when the scope check brings no
// code, and the code exchange that turns the code into the app's tokens and stores both
// generations.
//
// Which blocks a run reports to. `loginAllUser` and `registerNewUser` keep their blocks as the
// instance's held blocks, as they should, but each run reports its own outcome to its own blocks:
// a sign-in started while another one waits does not receive the first one's outcome as well as
// its own, and the first caller still hears how its sign-in ended. A run's own outcome reaches its
// blocks once. The blocks stay held after the run has ended, and a step called on its own
// afterwards (`checkScope`, `requestCode`, `exchangeCodeConsent`) reports its outcome to them,
// once. A report through the held blocks while the run still waits counts as the run's outcome, so
// the run's own, coming later, does not make its caller hear twice. A step reports to the blocks
// held when it is called, and a block that is not set is not called: such a step still runs to
// its end (a code exchange still stores the tokens), it just tells nobody.
//
// Every run ends with exactly one outcome: a reply the chain cannot go on with ends it with the
// data failure result. That covers a password grant reply without an "access_token" text, a
// reply whose top level is not an object, a code request reply with neither "error" nor "code",
// and a "code" that is neither text nor number. A step that finds no parent access token to send
// ends at once, before any request, with the "access_token_not_found" result, as the exchange
// does.
//
// Threads: an entry point runs its first steps (the first loading block included) on the caller's
// thread; replies and everything they run arrive on the main thread.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDOncePair.h"
#include "identity_sdk/OrvoIDService.h"
#include "identity_sdk/OrvoIDTokenSet.h"

namespace {

using nlohmann::json;
using FinishedBlock = OrvoIDAuthentication::FinishedBlock;
using FailedBlock = OrvoIDAuthentication::FailedBlock;
using State = OrvoIDAuthentication::State;
// Every request holds its instance until its reply has been handled.
using Sdk = std::shared_ptr<OrvoIDAuthentication>;

constexpr const char* kTokenPath = "/rest/oauth2app/token";
constexpr const char* kCheckScopePath = "/rest/oauth2app/checkscope";
constexpr const char* kCodePath = "/rest/oauth2app/auth";

// One run of the chain: where its outcome goes (at most one of the two, once) and the loading
// block it runs between steps (none on the registration road).
struct Chain {
  std::function<void()> finished;
  std::function<void(const json&)> failed;
  FinishedBlock loading;

  void load() const {
    if (loading) loading();
  }
  void finish() const { finished(); }
  void fail(const json& result) const { failed(result); }
};

// A chain that reports to the blocks the instance holds now.
Chain heldChain(const Sdk& sdk) {
  auto once = std::make_shared<OrvoIDOncePair>(sdk->finishedBlock(), sdk->failedBlock());
  return {[once] { once->finish(); }, [once](const json& result) { once->fail(result); },
          sdk->loadBlock()};
}

// The blocks a caller gave `loginAllUser` or `registerNewUser`. The run's own outcome reaches them
// unless the run has answered already; a report through the held blocks always does, and counts
// as the run's answer. Safe to report from any thread.
class RunBlocks {
 public:
  RunBlocks(FinishedBlock success, FailedBlock failure)
      : success_(std::move(success)), failure_(std::move(failure)) {}

  void finishRun() {
    if (answer(false) && success_) success_();
  }
  void failRun(const json& result) {
    if (answer(false) && failure_) failure_(result);
  }
  void finishHeld() {
    if (answer(true) && success_) success_();
  }
  void failHeld(const json& result) {
    if (answer(true) && failure_) failure_(result);
  }

 private:
  // Whether a report goes through; after any report the run has answered.
  bool answer(bool held) {
    std::lock_guard lock(mutex_);
    const bool goesThrough = held || !answered_;
    answered_ = true;
    return goesThrough;
  }

  std::mutex mutex_;
  bool answered_ = false;
  // Never changed after construction, so they are called outside the lock.
  const FinishedBlock success_;
  const FailedBlock failure_;
};

// Makes the run's blocks the held ones and returns the chain that reports the run's own outcome.
Chain holdBlocks(const Sdk& sdk, FinishedBlock success, FailedBlock failure,
                 FinishedBlock loading) {
  auto blocks = std::make_shared<RunBlocks>(std::move(success), std::move(failure));
  sdk->setFinishedBlock([blocks] { blocks->finishHeld(); });
  sdk->setFailedBlock([blocks](const json& result) { blocks->failHeld(result); });
  return {[blocks] { blocks->finishRun(); },
          [blocks](const json& result) { blocks->failRun(result); }, std::move(loading)};
}

json tokenNotFound() {
  return OrvoIDService::failureResult(OrvoIDService::localized("access_token_not_found"));
}

bool has(const json& reply, const char* key) {
  return reply.find(key) != reply.end();
}

void appendDebug(const Sdk& sdk, const char* label, const json& reply) {
  // The instance's debug text as it is now: a configuration made while the request was under way
  // started a new one, and the reply belongs in what the host can read.
  auto debug = sdk->debugText();
  debug->append(label);
  debug->append(OrvoIDService::printed(&reply));
  debug->append("\n\n");
}

std::string authURL(const Sdk& sdk, const char* path) {
  return OrvoIDService::baseURL(OrvoIDService::Role::Authorisation, sdk->isDevMode()) + path;
}

// Sends one POST of the chain. An object reply goes to `handle`; a transport failure gives the
// network failure result and a body that is not a JSON object the data failure result to `fail`.
// Exactly one of the two runs, once, on the main thread.
void post(const Sdk& sdk, const char* path, const std::map<std::string, std::string>& fields,
          std::function<void(const json&)> handle, std::function<void(const json&)> fail) {
  OrvoIDService::send(
      "POST", authURL(sdk, path), fields, true,
      [handle, fail](const std::string& body) {
        auto reply = OrvoIDService::decode(body);
        if (!reply || !reply->is_object()) {
          fail(OrvoIDService::dataFailureResult());
          return;
        }
        handle(*reply);
      },
      [fail](const platform::HTTPError&) { fail(OrvoIDService::networkFailureResult()); });
}

// The code exchange's four tokens, in one save. The child pair comes from the reply, the parent
// pair from memory as it stands when the reply comes; an absent value keeps what its key held.
void storeExchangedTokens(const json& reply, const State& state) {
  auto at = [&reply](const char* key) -> const json* {
    auto it = reply.find(key);
    return it == reply.end() ? nullptr : &*it;
  };
  OrvoIDTokenSet()
      .store(at("access_token"), "accessToken2st")
      .store(at("refresh_token"), "refreshToken2st")
      .store(state.accessToken1st, "accessToken1st")
      .store(state.refresh1st, "refreshToken1st")
      .commit();
}

// The code exchange. `stored` gets the whole reply once the tokens are stored; `fail` the value
// of the reply's "error", the data failure result or the network failure result.
void sendCodeExchange(const Sdk& sdk, const std::string& code,
                      std::function<void(const json&)> stored,
                      std::function<void(const json&)> fail) {
  const State state = sdk->state();
  const std::map<std::string, std::string> fields = {
      {"client_id", state.clientID.value_or("")},
      {"client_secret", state.clientSecret.value_or("")},
      {"code", code},
      {"extras", sdk->getExtras()},
      {"grant_type", "authorization_code"},
      {"redirect_uri", OrvoIDService::OrvoIDCodeRedirectURI},
  };
  post(
      sdk, kTokenPath, fields,
      [sdk, stored, fail](const json& reply) {
        appendDebug(sdk, "API exchangeCode", reply);
        if (auto error = reply.find("error"); error != reply.end()) {
          fail(*error);
          return;
        }
        storeExchangedTokens(reply, sdk->state());
        stored(reply);
      },
      fail);
}

// The code exchange as a step of the chain. A code the reply gave that is neither text nor number
// cannot be sent: the run ends with the data failure result.
void exchangeInChain(const Sdk& sdk, const Chain& chain, const std::optional<std::string>& code) {
  if (!code) {
    chain.fail(OrvoIDService::dataFailureResult());
    return;
  }
  sendCodeExchange(
      sdk, *code, [chain](const json&) { chain.finish(); },
      [chain](const json& result) { chain.fail(result); });
}

// The fields the scope check and the code request share, under the app's client.
std::map<std::string, std::string> codeFields(const Sdk& sdk, const std::string& accessToken) {
  const State state = sdk->state();
  return {
      {"access_token", accessToken},
      {"client_id", state.clientID.value_or("")},
      {"client_secret", state.clientSecret.value_or("")},
      {"extras", sdk->getExtras()},
      {"grant_type", "password"},
      {"redirect_uri", OrvoIDService::OrvoIDCodeRedirectURI},
      {"response_type", "code"},
      {"scope", "email"},
      {"state", "1"},
  };
}

// The code request. Returns whether it was sent.
bool sendCodeRequest(const Sdk& sdk, const Chain& chain) {
  const State state = sdk->state();
  if (!state.accessToken1st) {
    chain.fail(tokenNotFound());
    return false;
  }
  const auto fields = codeFields(sdk, *state.accessToken1st);
  post(
      sdk, kCodePath, fields,
      [sdk, chain](const json& reply) {
        appendDebug(sdk, "API requestCode", reply);
        if (auto error = reply.find("error"); error != reply.end()) {
          chain.fail(*error);
          return;
        }
        if (!has(reply, "code")) {
          // Neither a refusal nor a code: the service told us nothing we can go on with, and the
          // caller must still hear that the sign-in ended.
          chain.fail(OrvoIDService::dataFailureResult());
          return;
        }
        exchangeInChain(sdk, chain, OrvoIDService::textValue(reply, "code"));
      },
      [chain](const json& result) { chain.fail(result); });
  return true;
}

// The scope check, with the password when one is given. On the password road (`loading` runs) the
// loading block runs once the next request has been sent.
void sendScopeCheck(const Sdk& sdk, const Chain& chain,
                    const std::optional<std::string>& accessToken,
                    const std::optional<std::string>& password) {
  if (!accessToken) {
    chain.fail(tokenNotFound());
    return;
  }
  auto fields = codeFields(sdk, *accessToken);
  if (password) fields["password"] = *password;
  post(
      sdk, kCheckScopePath, fields,
      [sdk, chain](const json& reply) {
        appendDebug(sdk, "API CheckScope", reply);
        if (has(reply, "error")) {
          chain.fail(reply);
          return;
        }
        if (has(reply, "code")) {
          sdk->debugText()->append("has code \n\n");
          auto code = OrvoIDService::textValue(reply, "code");
          exchangeInChain(sdk, chain, code);
          if (!code) return;  // the run has ended
        } else {
          sdk->debugText()->append("not has code \n\n");
          if (!sendCodeRequest(sdk, chain)) return;
        }
        chain.load();
      },
      [chain](const json& result) { chain.fail(result); });
}

}  // namespace

void OrvoIDAuthentication::loginAllUser(const std::optional<std::string>& username,
                                        const std::optional<std::string>& password,
                                        FinishedBlock loading, FinishedBlock success,
                                        FailedBlock failure) {
  auto self = shared_from_this();
  updateState([&](State& s) { s.password_ = password; });
  setLoadBlock(loading);
  const Chain chain = holdBlocks(self, std::move(success), std::move(failure), std::move(loading));

  debugText()->append("loading...");
  chain.load();

  const State state = this->state();
  const std::map<std::string, std::string> fields = {
      {"client_id", state.clientIDParent.value_or("")},
      {"client_secret", state.clientSecretParent.value_or("")},
      {"extras", getExtras()},
      {"grant_type", "password"},
      {"password", password.value_or("")},
      {"scope", "email"},
      {"state", "1"},
      {"username", username.value_or("")},
  };
  // The name is kept whatever the service answers.
  storePass(username, "username");

  post(
      self, kTokenPath, fields,
      [self, chain](const json& reply) {
        if (has(reply, "error")) {
          chain.fail(reply);
          return;
        }
        appendDebug(self, "API loginAll", reply);
        auto accessToken = OrvoIDService::textValue(reply, "access_token");
        if (!accessToken) {
          // Nothing to present to the scope check: the reply is of no use, and what memory
          // holds from earlier stays as it was.
          chain.fail(OrvoIDService::dataFailureResult());
          return;
        }
        State granted;
        self->updateState([&](State& s) {
          s.accessToken1st = accessToken;
          s.refresh1st = OrvoIDService::textValue(reply, "refresh_token");
          s.userVersion = OrvoIDService::textValue(reply, "user_ver");
          s.migrationURL = OrvoIDService::textValue(reply, "migration_url");
          granted = s;
        });
        chain.load();
        sendScopeCheck(self, chain, granted.accessToken1st, granted.password_);
      },
      [chain](const json& result) { chain.fail(result); });
}

void OrvoIDAuthentication::registerNewUser(const nlohmann::json& tokens, FinishedBlock success,
                                           FailedBlock fail) {
  auto self = shared_from_this();
  const Chain chain = holdBlocks(self, std::move(success), std::move(fail), nullptr);
  auto accessToken = OrvoIDService::textValue(tokens, "access_token");
  if (!accessToken) {
    chain.fail(tokenNotFound());
    return;
  }
  updateState([&](State& s) {
    s.accessToken1st = accessToken;
    s.refresh1st = OrvoIDService::textValue(tokens, "refresh_token");
    // Built in place: assigning the literal trips a false -Wrestrict report of g++ 12.
    s.userVersion.emplace(1, '2');
  });
  sendScopeCheck(self, chain, accessToken, std::nullopt);
}

void OrvoIDAuthentication::checkScope() {
  // The password road's scope check; without a password in memory (after a sign-out) it goes as
  // the registration road's, and then runs no loading block either.
  const State state = this->state();
  auto self = shared_from_this();
  Chain chain = heldChain(self);
  if (!state.password_) chain.loading = nullptr;
  sendScopeCheck(self, chain, state.accessToken1st, state.password_);
}

void OrvoIDAuthentication::requestCode() {
  auto self = shared_from_this();
  sendCodeRequest(self, heldChain(self));
}

void OrvoIDAuthentication::exchangeCodeConsent(const std::optional<std::string>& code) {
  auto self = shared_from_this();
  exchangeInChain(self, heldChain(self), code);
}

void OrvoIDAuthentication::newExchangeCodeConsent(const std::optional<std::string>& code,
                                                  CodeCompletion completion) {
  if (!completion) completion = [](bool, const json&) {};
  if (!code) {
    completion(false, OrvoIDService::dataFailureResult());
    return;
  }
  sendCodeExchange(
      shared_from_this(), *code, [completion](const json& reply) { completion(true, reply); },
      [completion](const json& result) { completion(false, result); });
}
