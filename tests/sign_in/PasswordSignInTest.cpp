// The password and authorisation-code sign-in against the stand-in service: the chain of
// requests, the blocks it runs, what it stores, and the web sign-in controller's code hand-over.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "identity_sdk/OrvoIDService.h"
#include "platform/foundation/RunLoop.h"
#include "platform/hud/ProgressOverlay.h"
#include "tests/sign_in/SignInFixture.h"

namespace signin {
namespace {

using identitystub::StubReply;
using identitystub::TokenModel;
using nlohmann::json;
using platform::ProgressOverlay;
using Form = std::map<std::string, std::string>;

// Failure text for a request that fails in transport or with an HTTP error status, such as a 503
// reply, a dropped connection or an unreachable host. The code hand-over also gives it to the
// delegate when the profile request fails.
constexpr const char* kInternet =
    "Something went wrong. Please check your internet connection and try again.";
// Failure text for a reply the chain cannot read: a body that is not JSON, a JSON array, an access
// token that is not text, or a scope-check code of no usable type.
constexpr const char* kDataMissing =
    "Something went wrong. Some data is missing, please try again.";
// Failure text for a step that ends before sending anything because it has no parent access token,
// from memory or from the tokens it was given.
constexpr const char* kTokenNotFound = "Access token not found.";
// The token endpoint serves both the password grant and the code exchange, so `step` tells them
// apart by their `grant_type`.
constexpr const char* kTokenPath = "/rest/oauth2app/token";
constexpr const char* kCheckScopePath = "/rest/oauth2app/checkscope";
constexpr const char* kCodePath = "/rest/oauth2app/auth";
// An expiry an earlier sign-in left; nothing here may change it.
constexpr const char* kEarlierExpiry = "1699999999.000000";

// Reads the persistent store. The tests treat a key that holds nothing as reading "", which is
// what `storedTokens` is compared against.
std::string stored(const std::string& key) {
  return OrvoIDAuthentication::getPassForKey(key);
}

// The instance is shared, so its memory, held blocks and store carry over between tests and loop
// cases unless `resetChain` clears them.
std::shared_ptr<OrvoIDAuthentication> sdk() {
  return OrvoIDAuthentication::sharedInstance();
}

// One request as the chain sent it: its path and, for the token endpoint, its grant.
std::string step(const identitystub::RecordedRequest& request) {
  // Other endpoints are told apart by path alone. A token request gets its grant appended, e.g.
  // "/rest/oauth2app/token password".
  if (request.path != kTokenPath) return request.path;
  auto form = request.form();
  return std::string(kTokenPath) + " " + form["grant_type"];
}

// Step labels in the form `step` produces, so they can be compared with a run's `steps`.
const std::string kPasswordGrant = std::string(kTokenPath) + " password";
const std::string kCodeGrant = std::string(kTokenPath) + " authorization_code";

// Everything one run of the chain did that a caller can see.
struct ChainRun {
  // How often each block was called. `outcomes` adds the two ending blocks, so a test can demand
  // exactly one ending per run.
  int loads = 0, finished = 0, failed = 0;
  // The result given to the most recent failure-block call.
  json failure;
  // Every request the stub recorded since requests were last cleared, labelled by `step`.
  std::vector<std::string> steps;
  int outcomes() const { return finished + failed; }
};

class PasswordSignInTest : public SignInTest {
 protected:
  // Every test starts from the same store and memory and with no held blocks.
  void SetUp() override {
    SignInTest::SetUp();
    resetChain();
  }

  // What one run of the chain may leave behind, set back: the stand-in's scripts and records, the
  // store (with an expiry of an earlier sign-in), the memory, the held blocks and the debug text.
  static void resetChain() {
    // Scripts for one endpoint are consumed in order, so a reply left over from an earlier case
    // would be taken by the next request.
    stub_->clearScripts();
    stub_->clearRequests();
    sdk()->initWithClientID(TokenModel::kAppClientId, TokenModel::kAppClientSecret);
    // Removing the name lets each test check that its own run wrote `username`.
    sdk()->removeALLToken();
    OrvoIDAuthentication::deletePassforKey("username");
    // Seeds an expiry so that tests can prove no path writes one: `stored(kExpiryKey)` must still
    // equal it afterwards.
    OrvoIDAuthentication::storePass(std::optional<std::string>(kEarlierExpiry), kExpiryKey);
    sdk()->updateState([](OrvoIDAuthentication::State& s) {
      s.accessToken1st.reset();
      s.refresh1st.reset();
      s.accessToken2st.reset();
      s.refresh2st.reset();
      s.password_.reset();
      s.userVersion.reset();
      s.migrationURL.reset();
    });
    // Held blocks from an earlier run may capture locals of a finished test by reference. They
    // must not be reachable from the next run.
    sdk()->setLoadBlock(nullptr);
    sdk()->setFinishedBlock(nullptr);
    sdk()->setFailedBlock(nullptr);
  }

  // Runs `start` with counting blocks and pumps until the run has an outcome, then a little
  // longer so that a second outcome or a late loading block would show.
  template <class Start>
  ChainRun run(const Start& start) {
    // Shared ownership keeps the counters alive for blocks called after `run` returns, as when a
    // test later calls the held blocks directly.
    auto counts = std::make_shared<ChainRun>();
    start([counts] { ++counts->loads; }, [counts] { ++counts->finished; },
          [counts](const json& result) {
            ++counts->failed;
            counts->failure = result;
          });
    // `EXPECT` rather than `ASSERT`, so the counts are still returned and checked even when the
    // run never ends.
    EXPECT_TRUE(pumpUntil([&] { return counts->outcomes() > 0; })) << "the chain never ended";
    // Pumps further after the first outcome, so a duplicate outcome or a late loading call is
    // still counted.
    settle();
    // Collects every recorded request, so callers must clear requests before a run whose steps
    // they compare.
    for (const auto& request : stub_->requests()) counts->steps.push_back(step(request));
    // Returns a copy. Later calls to the held blocks change the shared counters, not this value.
    return *counts;
  }

  ChainRun login(const std::string& username, const std::string& password) {
    // Capturing by reference is enough because `run` calls `start` before it returns.
    return run([&](auto loading, auto success, auto failure) {
      sdk()->loginAllUser(username, password, loading, success, failure);
    });
  }

  ChainRun registration(const json& tokens) {
    // The loading block is dropped here because `registerNewUser` takes none.
    return run([&](auto, auto success, auto failure) {
      sdk()->registerNewUser(tokens, success, failure);
    });
  }

  // The four tokens stored by the code exchange ("" where none is stored).
  static std::vector<std::string> storedTokens() {
    // Order: parent access, parent refresh, child access, child refresh.
    return {stored("accessToken1st"), stored("refreshToken1st"), stored("accessToken2st"),
            stored("refreshToken2st")};
  }

  // The tokens of a completed sign-in of the member: both generations, each issued by the stand-in
  // to the right client for that member, the parent pair as memory holds it.
  static void expectSignedIn(const std::string& member) {
    auto state = sdk()->state();
    // `value_or("-")` makes an empty memory fail the check even when the store is empty too (""
    // differs from "-").
    EXPECT_EQ(stored("accessToken1st"), state.accessToken1st.value_or("-"));
    EXPECT_EQ(stored("refreshToken1st"), state.refresh1st.value_or("-"));
    // The stub's token table shows which client and member each stored token was issued to. The
    // parent pair belongs to the parent client.
    auto parent = stub_->tokens().lookup(stored("accessToken1st"));
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->clientId, TokenModel::kParentClientId);
    EXPECT_EQ(parent->username, member);
    // The child access token must be issued to the app client, the one set by `initWithClientID`
    // in `resetChain`.
    auto child = stub_->tokens().lookup(stored("accessToken2st"));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->clientId, TokenModel::kAppClientId);
    EXPECT_EQ(child->username, member);
    auto childRefresh = stub_->tokens().lookup(stored("refreshToken2st"));
    ASSERT_TRUE(childRefresh);
    EXPECT_TRUE(childRefresh->isRefreshToken);
  }
};

TEST_F(PasswordSignInTest, ChainOfReplies) {
  const json scopeRefused = {{"error", {{"code", 1403002}, {"message", "Scope refused"}}}};
  const json codeRefused = {{"error", {{"code", 1403011}, {"message", "Consent refused"}}}};
  const json dataFailure = {{"status", "false"}, {"description", kDataMissing}};
  const json networkFailure = {{"status", "false"}, {"description", kInternet}};
  // A scope-check reply with no `code`. It sends the chain on to the code request, which adds one
  // request to the path.
  const StubReply noCode = StubReply::json({{"scope", "email"}});
  // A reply the stand-in did not script is the service's own answer.
  struct Case {
    const char* name;
    // An unset reply means the stub answers as the service would, e.g. the grant succeeds only for
    // the right password.
    std::optional<StubReply> grant, scope, code, exchange;
    std::string password;
    std::vector<std::string> steps;
    int loads;
    bool finished;
    json failure;  // what the failure block gets (when not finished)
  };
  // The password the stub accepts for this member.
  const std::string right = "Passw0rd!";
  const std::vector<std::string> upToGrant = {kPasswordGrant};
  const std::vector<std::string> upToScope = {kPasswordGrant, kCheckScopePath};
  const std::vector<std::string> upToCode = {kPasswordGrant, kCheckScopePath, kCodePath};
  // The scope check brings the code, so the exchange follows it at once. In `viaCode` the code
  // request sits in between.
  const std::vector<std::string> direct = {kPasswordGrant, kCheckScopePath, kCodeGrant};
  const std::vector<std::string> viaCode = {kPasswordGrant, kCheckScopePath, kCodePath, kCodeGrant};
  // Each row gives the replies, the password, the expected steps, the loading calls and the
  // outcome. Loading is called three times on every run that reaches past the scope check, with or
  // without the extra code request. Errors reach the failure block differently at each step: the
  // whole reply at the grant and scope check, only the `error` value at the code request and
  // exchange, and an `error` text as it is.
  const std::vector<Case> cases = {
      {"the scope check brings the code", {}, {}, {}, {}, right, direct, 3, true, {}},
      {"the code comes from the code request", {}, noCode, {}, {}, right, viaCode, 3, true, {}},
      {"wrong password: the whole reply",
       {},
       {},
       {},
       {},
       "wrong",
       upToGrant,
       1,
       false,
       {{"error", {{"code", 1401002}, {"message", "Invalid username or password"}}}}},
      {"grant without an access token text",
       StubReply::json({{"access_token", {{"a", 1}}}, {"refresh_token", "R"}}),
       {},
       {},
       {},
       right,
       upToGrant,
       1,
       false,
       dataFailure},
      {"grant reply is an array",
       StubReply::json(json::array({"access_token"})),
       {},
       {},
       {},
       right,
       upToGrant,
       1,
       false,
       dataFailure},
      {"grant reply is not JSON",
       StubReply::text("<html>"),
       {},
       {},
       {},
       right,
       upToGrant,
       1,
       false,
       dataFailure},
      {"grant refused with an HTTP error status",
       StubReply::json({{"error", "busy"}}, 503),
       {},
       {},
       {},
       right,
       upToGrant,
       1,
       false,
       networkFailure},
      {"scope check refused: the whole reply",
       {},
       StubReply::json(scopeRefused),
       {},
       {},
       right,
       upToScope,
       2,
       false,
       scopeRefused},
      {"scope check code of no usable type",
       {},
       StubReply::json({{"code", nullptr}}),
       {},
       {},
       right,
       upToScope,
       2,
       false,
       dataFailure},
      {"scope check connection dropped",
       {},
       StubReply::dropped(),
       {},
       {},
       right,
       upToScope,
       2,
       false,
       networkFailure},
      {"code request refused: only the error value",
       {},
       noCode,
       StubReply::json(codeRefused),
       {},
       right,
       upToCode,
       3,
       false,
       codeRefused["error"]},
      {"code request with neither error nor code",
       {},
       noCode,
       StubReply::json({{"state", "1"}}),
       {},
       right,
       upToCode,
       3,
       false,
       dataFailure},
      {"code request connection dropped",
       {},
       noCode,
       StubReply::dropped(),
       {},
       right,
       upToCode,
       3,
       false,
       networkFailure},
      {"code the service does not know: only the error value",
       {},
       StubReply::json({{"code", "not-a-code"}}),
       {},
       {},
       right,
       direct,
       3,
       false,
       {{"code", 1403010}, {"message", "Invalid authorization code"}}},
      {"an error that is a text is passed on as it is",
       {},
       StubReply::json({{"code", 12345}}),
       {},
       StubReply::json({{"error", "invalid_grant"}}),
       right,
       direct,
       3,
       false,
       "invalid_grant"},
      {"exchange reply is not JSON",
       {},
       {},
       {},
       StubReply::text("oops"),
       right,
       direct,
       3,
       false,
       dataFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The instance is shared, so each case starts from the reset store, memory and scripts.
    resetChain();
    // Replies scripted for one endpoint are used in order: the password grant's comes first.
    if (c.grant) {
      stub_->script("POST", kTokenPath, *c.grant);
    } else if (c.exchange) {
      // With only the exchange scripted, a single token-endpoint script would be consumed by the
      // grant. A real grant reply from issued parent tokens therefore goes first, leaving the
      // exchange's script second.
      auto member = stub_->tokens().issueParentTokens("somchai");
      stub_->script("POST", kTokenPath,
                    StubReply::json({{"access_token", member.accessToken},
                                     {"refresh_token", member.refreshToken}}));
    }
    if (c.exchange) stub_->script("POST", kTokenPath, *c.exchange);
    // Scope-check and code-request replies use their own paths, so their scripts need no ordering
    // against the token endpoint's.
    if (c.scope) stub_->script("POST", kCheckScopePath, *c.scope);
    if (c.code) stub_->script("POST", kCodePath, *c.code);

    ChainRun out = login("somchai", c.password);

    EXPECT_EQ(out.steps, c.steps);
    EXPECT_EQ(out.loads, c.loads);
    EXPECT_EQ(out.outcomes(), 1);
    EXPECT_EQ(out.finished, c.finished ? 1 : 0);
    if (!c.finished) {
      EXPECT_EQ(out.failure, c.failure);
    }
    // The name is stored whatever the outcome, and no expiry is ever written.
    EXPECT_EQ(stored("username"), "somchai");
    // Even a successful exchange leaves the earlier expiry in place.
    EXPECT_EQ(stored(kExpiryKey), kEarlierExpiry);
    if (c.finished) {
      expectSignedIn("somchai");
    } else {
      // A failed run stores none of the four tokens, not even the parent pair from a grant that
      // succeeded.
      EXPECT_EQ(storedTokens(), std::vector<std::string>(4, ""));
    }
  }
}

TEST_F(PasswordSignInTest, RequestsCarryTheirFieldsAndTheDebugTextFollowsTheChain) {
  // Escaped in the body, intact at the service (which does not know that password).
  ChainRun out = login("somchai", "Pa&ss=w0rd +");
  // The stub does not accept that password, so the chain stops after the grant.
  ASSERT_EQ(out.steps, (std::vector<std::string>{kPasswordGrant}));
  // `form()` decodes the body, so `&`, `=`, `+` and the space must come back as sent.
  EXPECT_EQ(stub_->requests()[0].form()["password"], "Pa&ss=w0rd +");

  resetChain();
  // A scope reply without a code forces the longer path: grant, scope check, code request,
  // exchange.
  stub_->script("POST", kCheckScopePath, StubReply::json({{"scope", "email"}}));
  out = login("somchai", "Passw0rd!");
  ASSERT_EQ(out.finished, 1);
  auto requests = stub_->requests();
  ASSERT_EQ(requests.size(), 4u);
  // The extras value is read back from the SDK because every request must carry the same one.
  const std::string extras = sdk()->getExtras();
  const auto state = sdk()->state();
  // The parent access token from memory is what the later requests must carry.
  const std::string parentAccess = state.accessToken1st.value_or("-");
  const std::string redirect = TokenModel::kCodeRedirectURI;
  EXPECT_EQ(redirect, OrvoIDService::OrvoIDCodeRedirectURI);
  // Forms of the grant, the scope check and the code request. The scope check carries the password
  // and the code request does not; otherwise their fields are identical.
  const std::vector<Form> expected = {
      {{"client_id", "9"},
       {"client_secret", TokenModel::kParentClientSecret},
       {"extras", extras},
       {"grant_type", "password"},
       {"password", "Passw0rd!"},
       {"scope", "email"},
       {"state", "1"},
       {"username", "somchai"}},
      {{"access_token", parentAccess},
       {"client_id", TokenModel::kAppClientId},
       {"client_secret", TokenModel::kAppClientSecret},
       {"extras", extras},
       {"grant_type", "password"},
       {"password", "Passw0rd!"},
       {"redirect_uri", redirect},
       {"response_type", "code"},
       {"scope", "email"},
       {"state", "1"}},
      {{"access_token", parentAccess},
       {"client_id", TokenModel::kAppClientId},
       {"client_secret", TokenModel::kAppClientSecret},
       {"extras", extras},
       {"grant_type", "password"},
       {"redirect_uri", redirect},
       {"response_type", "code"},
       {"scope", "email"},
       {"state", "1"}},
  };
  // Only the first three requests are compared whole, because the exchange's code is issued by the
  // stub and is not known beforehand.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(requests[i].path);
    EXPECT_EQ(requests[i].form(), expected[i]);
    EXPECT_EQ(requests[i].header("Content-Type"), OrvoIDService::kFormContentType);
  }
  // The code exchange sends the code the code request's reply gave.
  auto exchangeForm = requests[3].form();
  // Six fields exactly: no access token and no password are sent with the exchange.
  EXPECT_EQ(exchangeForm.size(), 6u);
  EXPECT_EQ(exchangeForm["client_id"], TokenModel::kAppClientId);
  EXPECT_EQ(exchangeForm["client_secret"], TokenModel::kAppClientSecret);
  EXPECT_FALSE(exchangeForm["code"].empty());
  EXPECT_EQ(exchangeForm["extras"], extras);
  EXPECT_EQ(exchangeForm["grant_type"], "authorization_code");
  EXPECT_EQ(exchangeForm["redirect_uri"], redirect);
  // Pairs in ascending order of name.
  EXPECT_EQ(requests[3].body.rfind("client_id=332&client_secret=", 0), 0u) << requests[3].body;

  // The member's account data, in memory only.
  EXPECT_EQ(OrvoIDAuthentication::getUserVersion(), TokenModel::kUserVersion);
  EXPECT_EQ(OrvoIDAuthentication::getMigrationURL(), TokenModel::kMigrationURL);
  // The password is kept in memory state after a successful run.
  EXPECT_EQ(state.password_, "Passw0rd!");

  const std::string debug = OrvoIDAuthentication::getLogAllOutput()->str();
  // Marks must appear in this order. "not has code" follows the scope check because its reply had
  // no code.
  const std::vector<std::string> marks = {"loading...",     "API loginAll",      "\n\n",
                                          "API CheckScope", "not has code \n\n", "API requestCode",
                                          "\n\n",           "API exchangeCode",  "\n\n"};
  std::size_t at = 0;
  for (const auto& mark : marks) {
    SCOPED_TRACE(mark);
    auto found = debug.find(mark, at);
    ASSERT_NE(found, std::string::npos) << debug;
    // Each search starts past the previous match, so one "\n\n" cannot satisfy two of the three
    // separator marks.
    at = found + mark.size();
  }
  // The text ends with the exchange's separator, so nothing was written after the last step.
  EXPECT_EQ(debug.substr(debug.size() - 2), "\n\n");
}

TEST_F(PasswordSignInTest, RefusedGrantAddsOnlyLoadingToTheDebugText) {
  ChainRun out = login("alice", "not-wonderland");
  EXPECT_EQ(out.failed, 1);
  // A refused grant leaves only the loading mark, with no "API loginAll" entry.
  EXPECT_EQ(OrvoIDAuthentication::getLogAllOutput()->str(), "loading...");
  EXPECT_EQ(stored("username"), "alice");
  // No account data is set when the grant fails.
  EXPECT_EQ(OrvoIDAuthentication::getUserVersion(), std::nullopt);
}

TEST_F(PasswordSignInTest, RegistrationRoad) {
  auto parent = stub_->tokens().issueParentTokens("alice");
  int loads = 0;
  // Held directly on the instance, because `registration` passes no loading block.
  sdk()->setLoadBlock([&loads] { ++loads; });
  ChainRun out = registration({{"access_token", parent.accessToken},
                               {"refresh_token", parent.refreshToken},
                               {"expires_in", 3600}});
  // Registration starts at the scope check: there is no password grant, because the parent tokens
  // are given.
  EXPECT_EQ(out.steps, (std::vector<std::string>{kCheckScopePath, kCodePath, kCodeGrant}));
  EXPECT_EQ(out.finished, 1);
  EXPECT_EQ(out.outcomes(), 1);
  EXPECT_EQ(loads, 0);  // the held loading block is never run on this road
  auto scope = stub_->requestsTo("POST", kCheckScopePath);
  ASSERT_EQ(scope.size(), 1u);
  // This road has no password, so the scope check sends none, only the given access token.
  EXPECT_EQ(scope[0].form().count("password"), 0u);
  EXPECT_EQ(scope[0].form()["access_token"], parent.accessToken);
  EXPECT_EQ(OrvoIDAuthentication::getUserVersion(), "2");
  EXPECT_EQ(OrvoIDAuthentication::getLogAllOutput()->str().find("loading..."), std::string::npos);
  // The given parent pair is stored as it is.
  EXPECT_EQ(storedTokens()[0], parent.accessToken);
  EXPECT_EQ(storedTokens()[1], parent.refreshToken);
  expectSignedIn("alice");
  // No name is stored on this road.
  EXPECT_EQ(stored("username"), "");
  EXPECT_EQ(stored(kExpiryKey), kEarlierExpiry);

  // Tokens without an access token text end the road at once, before anything is sent.
  for (const json& tokens : {json{{"refresh_token", "R"}}, json{{"access_token", nullptr}},
                             json::array({"access_token"}), json("text")}) {
    SCOPED_TRACE(tokens.dump());
    stub_->clearRequests();
    int failed = 0, finished = 0;
    json failure;
    sdk()->registerNewUser(
        tokens, [&finished] { ++finished; },
        [&](const json& result) {
          ++failed;
          failure = result;
        });
    // The failure comes synchronously, before `registerNewUser` returns.
    EXPECT_EQ(failed, 1);  // before the call returned
    // Pumping afterwards shows that no second outcome follows.
    settle();
    EXPECT_EQ(failed + finished, 1);
    EXPECT_EQ(failure, (json{{"status", "false"}, {"description", kTokenNotFound}}));
    EXPECT_EQ(stub_->requestCount(), 0u);
  }
}

TEST_F(PasswordSignInTest, CodeExchangeKeepsStoredValuesTheReplyLacks) {
  // Seeds old values so the test can show which of them the exchange replaces.
  for (const char* key :
       {"accessToken2st", "refreshToken2st", "accessToken1st", "refreshToken1st"}) {
    OrvoIDAuthentication::storePass(std::optional<std::string>(std::string("old-") + key), key);
  }
  // A reply without a refresh token and with the access token as a number still succeeds.
  stub_->script("POST", kTokenPath, StubReply::json({{"access_token", 4711}, {"code", 200}}));
  // Only an access token is given for the parent; the stored parent refresh token is left as it
  // was.
  sdk()->setParentTokenByAccessToken("P-new", std::nullopt);
  int calls = 0;
  bool received = false;
  json reply;
  // This variant reports through its completion, with a success flag and the reply dictionary.
  sdk()->newExchangeCodeConsent("C1", [&](bool flag, const json& dictionary) {
    ++calls;
    received = flag;
    reply = dictionary;
  });
  ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
  settle();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(received);
  // The completion receives the reply unchanged, with the access token still a number.
  EXPECT_EQ(reply, (json{{"access_token", 4711}, {"code", 200}}));
  // The numeric access token is stored as its text "4711". The missing refresh token leaves
  // "old-refreshToken2st". The parent access becomes "P-new" while its refresh stays old.
  EXPECT_EQ(storedTokens(), (std::vector<std::string>{"P-new", "old-refreshToken1st", "4711",
                                                      "old-refreshToken2st"}));
  EXPECT_EQ(stored(kExpiryKey), kEarlierExpiry);
}

TEST_F(PasswordSignInTest, NewExchangeReportsOnlyThroughItsCompletion) {
  int heldFailures = 0, heldSuccesses = 0;
  // Counting held blocks prove that this variant never calls them.
  sdk()->setFinishedBlock([&] { ++heldSuccesses; });
  sdk()->setFailedBlock([&](const json&) { ++heldFailures; });
  struct Case {
    const char* name;
    std::optional<StubReply> reply;  // none: the service is unreachable
    // With no code, nothing is sent at all.
    std::optional<std::string> code;
    json result;
  };
  // An unreachable host gives the internet text. A refusal gives only the `error` value. An empty
  // text body and a missing code both give the data-missing text.
  const Case cases[] = {
      {"unreachable", std::nullopt, "C1", {{"status", "false"}, {"description", kInternet}}},
      {"refused",
       StubReply::json({{"error", {{"code", 1}, {"message", "m"}}}}),
       "C1",
       {{"code", 1}, {"message", "m"}}},
      {"not JSON", StubReply::text(""), "C1", {{"status", "false"}, {"description", kDataMissing}}},
      {"no code",
       StubReply::json({}),
       std::nullopt,
       {{"status", "false"}, {"description", kDataMissing}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub_->clearRequests();
    if (c.reply) {
      stub_->script("POST", kTokenPath, *c.reply);
    } else {
      // Nothing listens on port 1 of the loopback address.
      ASSERT_TRUE(OrvoIDService::applyHostsOverride("auth=127.0.0.1:1"));
    }
    int calls = 0;
    bool received = true;
    json result;
    sdk()->newExchangeCodeConsent(c.code, [&](bool flag, const json& dictionary) {
      ++calls;
      received = flag;
      result = dictionary;
    });
    EXPECT_TRUE(pumpUntil([&] { return calls > 0; }));
    settle();
    // Points the host back at the stub so the following cases and tests reach it again.
    ASSERT_TRUE(OrvoIDService::applyHostsOverride(stub_->hostsOverride()));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(received);
    EXPECT_EQ(result, c.result);
    // No failure stores a token.
    EXPECT_EQ(storedTokens(), std::vector<std::string>(4, ""));
    // A request is recorded only when a reply was scripted and a code was given. An unreachable
    // host never reaches the stub, so nothing is recorded.
    EXPECT_EQ(stub_->requestCount(), c.reply && c.code ? 1u : 0u);
  }
  // No case reached the held blocks.
  EXPECT_EQ(heldFailures + heldSuccesses, 0);
}

TEST_F(PasswordSignInTest, StepsCalledOnTheirOwn) {
  // No block held: the exchange still stores the tokens and calls nothing.
  auto parent = stub_->tokens().issueParentTokens("somchai");
  // The exchange needs the parent pair in memory.
  sdk()->setParentTokenByAccessToken(parent.accessToken, parent.refreshToken);
  sdk()->exchangeCodeConsent(stub_->tokens().issueCode("somchai", TokenModel::kAppClientId));
  // No block is held, so the only sign that the exchange ended is the stored child token.
  ASSERT_TRUE(pumpUntil([] { return !stored("accessToken2st").empty(); }));
  expectSignedIn("somchai");

  // With blocks held, each step reports to them once.
  stub_->clearRequests();
  // Blocks are held through the setters instead of being passed to a sign-in call.
  ChainRun out = run([](auto loading, auto success, auto failure) {
    sdk()->setLoadBlock(loading);
    sdk()->setFinishedBlock(success);
    sdk()->setFailedBlock(failure);
    // The code request alone continues into the exchange, and it calls no loading block.
    sdk()->requestCode();
  });
  EXPECT_EQ(out.steps, (std::vector<std::string>{kCodePath, kCodeGrant}));
  EXPECT_EQ(out.finished, 1);
  EXPECT_EQ(out.loads, 0);

  // No parent token in memory: the step ends at once, nothing is sent.
  sdk()->setParentTokenByAccessToken(std::nullopt, std::nullopt);
  // Member pointers let the same checks run for both steps.
  for (auto call : {&OrvoIDAuthentication::checkScope, &OrvoIDAuthentication::requestCode}) {
    stub_->clearRequests();
    out = run([call](auto loading, auto success, auto failure) {
      sdk()->setLoadBlock(loading);
      sdk()->setFinishedBlock(success);
      sdk()->setFailedBlock(failure);
      (sdk().get()->*call)();
    });
    EXPECT_EQ(out.failed, 1);
    EXPECT_EQ(out.failure, (json{{"status", "false"}, {"description", kTokenNotFound}}));
    EXPECT_TRUE(out.steps.empty());
  }
}

TEST_F(PasswordSignInTest, OverlappingSignInsEachHearTheirOwnOutcomeOnce) {
  // The first sign-in's grant is slow; the second one starts while it waits and replaces the
  // held blocks. Each caller hears exactly its own outcome.
  stub_->script("POST", kTokenPath, [] {
    auto reply = StubReply::json({{"error", {{"code", 1}, {"message", "slow"}}}});
    reply.delaySeconds = 0.3;
    return reply;
  }());
  int firstFinished = 0, firstFailed = 0;
  sdk()->loginAllUser(
      "alice", "x", nullptr, [&] { ++firstFinished; }, [&](const json&) { ++firstFailed; });
  // The first grant has reached the service (and taken the slow reply) before the second starts.
  ASSERT_TRUE(pumpUntil([] { return stub_->requestCount() == 1; }));
  auto second = std::make_shared<ChainRun>();
  // The only token script was taken by the first grant, so this grant gets the stub's own answer
  // for the right password.
  sdk()->loginAllUser(
      "somchai", "Passw0rd!", nullptr, [second] { ++second->finished; },
      [second](const json&) { ++second->failed; });
  // Waits for both callers. The first only fails once its delayed reply arrives.
  ASSERT_TRUE(pumpUntil([&] { return second->outcomes() > 0 && firstFailed + firstFinished > 0; }));
  settle();
  EXPECT_EQ(second->finished, 1);
  EXPECT_EQ(second->outcomes(), 1);
  // The first caller hears its refusal even though its blocks are no longer the held ones.
  EXPECT_EQ(firstFailed, 1);
  EXPECT_EQ(firstFinished, 0);
  // The held blocks are the second run's, which has answered: what reaches them now goes to its
  // caller, each time, and never to the first caller.
  sdk()->finishedBlock()();
  sdk()->failedBlock()(json::object());
  EXPECT_EQ(second->finished, 2);
  EXPECT_EQ(second->failed, 1);
  EXPECT_EQ(firstFailed + firstFinished, 1);
}

// The blocks a run leaves in the instance are still the caller's: a step called on its own after
// the run has ended reports its outcome to them, once.
TEST_F(PasswordSignInTest, AStepAfterARunReportsToTheBlocksTheRunLeft) {
  // Shared so the blocks left in the instance keep valid counters after the run ends.
  auto counts = std::make_shared<ChainRun>();
  sdk()->loginAllUser(
      "somchai", "wrong", [counts] { ++counts->loads; }, [counts] { ++counts->finished; },
      [counts](const json& result) {
        ++counts->failed;
        counts->failure = result;
      });
  ASSERT_TRUE(pumpUntil([&] { return counts->outcomes() > 0; }));
  settle();
  ASSERT_EQ(counts->failed, 1);  // the wrong password

  auto parent = stub_->tokens().issueParentTokens("somchai");
  // The later steps need a parent pair in memory; the failed run left none.
  sdk()->setParentTokenByAccessToken(parent.accessToken, parent.refreshToken);
  struct Step {
    const char* name;
    std::function<void()> call;
    int finished, failed;  // the counts once the step has reported
    json failure;
  };
  // Counts are cumulative across rows: the refused code adds a second failure, the accepted one
  // the first success, and the code request with its exchange the second success.
  const std::vector<Step> steps = {
      {"a code the service refuses",
       [] { sdk()->exchangeCodeConsent(std::string("not-a-code")); },
       0,
       2,
       {{"code", 1403010}, {"message", "Invalid authorization code"}}},
      {"a code the service accepts",
       [] {
         sdk()->exchangeCodeConsent(stub_->tokens().issueCode("somchai", TokenModel::kAppClientId));
       },
       1,
       2,
       {}},
      {"the code request, then its code exchanged", [] { sdk()->requestCode(); }, 2, 2, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Each row waits for a new outcome past the count before it.
    const int before = counts->outcomes();
    step.call();
    EXPECT_TRUE(pumpUntil([&] { return counts->outcomes() > before; }));
    settle();
    EXPECT_EQ(counts->finished, step.finished);
    EXPECT_EQ(counts->failed, step.failed);
    // A null `failure` means the row expects no particular failure value.
    if (!step.failure.is_null()) {
      EXPECT_EQ(counts->failure, step.failure);
    }
  }
  expectSignedIn("somchai");
  EXPECT_EQ(counts->loads, 1) << "the run's first loading block only; no step ran one";
}

// ---- The web sign-in controller's code hand-over ------------------------------------------

using CodeHandOverTest = PasswordSignInTest;

TEST_F(CodeHandOverTest, AcceptedCodeStoresTheTokensAndReportsTheProfile) {
  auto parent = stub_->tokens().issueParentTokens("somchai");
  sdk()->setParentTokenByAccessToken(parent.accessToken, parent.refreshToken);
  // Built and shown through the fixture. The tests wait for the sign-in page before handing over a
  // code.
  auto controller = makeController();
  ASSERT_TRUE(controller);
  auto navigation = present(controller);
  ASSERT_TRUE(waitForPage(*controller->webView(), "OrvoID Sign in"));
  // Clearing here keeps only the hand-over's own requests on record.
  stub_->clearRequests();

  bool overlayAtReport = true, dismissingAtReport = false;
  // Records the overlay and the dismissal state at the moment the delegate hears the result.
  delegate_->onReport = [&] {
    overlayAtReport = ProgressOverlay::isVisible();
    dismissingAtReport = navigation->isBeingDismissed();
  };
  controller->exchangeCode(stub_->tokens().issueCode("somchai", TokenModel::kAppClientId));
  // The overlay is shown synchronously when the hand-over starts.
  EXPECT_TRUE(ProgressOverlay::isVisible());
  ASSERT_TRUE(pumpUntil([&] { return delegate_->reports() > 0; }));
  settle();

  EXPECT_EQ(delegate_->successes, 1);
  EXPECT_EQ(delegate_->reports(), 1);
  EXPECT_EQ(delegate_->profile["data"]["username"], "somchai");
  // By the time of the report, the overlay is hidden and dismissal has begun.
  EXPECT_FALSE(overlayAtReport);
  EXPECT_TRUE(dismissingAtReport);
  std::vector<std::string> steps;
  for (const auto& request : stub_->requests()) steps.push_back(step(request));
  // The hand-over exchanges the code, then fetches the profile it reports.
  EXPECT_EQ(steps, (std::vector<std::string>{kCodeGrant, "/profile/me"}));
  expectSignedIn("somchai");
  EXPECT_EQ(stored(kExpiryKey), kEarlierExpiry);
  // Waits until the controller is gone, so nothing stays presented after the test.
  ASSERT_TRUE(pumpUntil([&] { return !root_->presentedViewController(); }));
}

TEST_F(CodeHandOverTest, UnreachableServiceOrFailedProfileReportsTheInternetText) {
  for (bool profileFails : {false, true}) {
    SCOPED_TRACE(profileFails ? "profile fails" : "unreachable");
    resetChain();
    // A fresh delegate each case, so its counts start at zero.
    delegate_ = std::make_shared<RecordingDelegate>();
    auto controller = makeController();
    ASSERT_TRUE(controller);
    auto navigation = present(controller);
    ASSERT_TRUE(waitForPage(*controller->webView(), "OrvoID Sign in"));
    int failed = 0;
    // The controller reports only to its delegate, so this held block must stay uncalled.
    sdk()->setFailedBlock([&failed](const json&) { ++failed; });
    if (profileFails) {
      stub_->script("GET", "/profile/me",
                    StubReply::json({{"error", {{"code", 1}, {"message", "no profile"}}}}));
    } else {
      ASSERT_TRUE(OrvoIDService::applyHostsOverride("auth=127.0.0.1:1"));
    }
    // The unreachable case never reaches the stub, so any code will do. The profile case needs an
    // issued code so that the exchange succeeds first.
    controller->exchangeCode(
        profileFails ? stub_->tokens().issueCode("somchai", TokenModel::kAppClientId) : "C1");
    EXPECT_TRUE(pumpUntil([&] { return delegate_->reports() > 0; }));
    settle();
    ASSERT_TRUE(OrvoIDService::applyHostsOverride(stub_->hostsOverride()));

    EXPECT_EQ(delegate_->errors, 1);
    EXPECT_EQ(delegate_->reports(), 1);
    EXPECT_EQ(delegate_->message, kInternet);
    EXPECT_FALSE(ProgressOverlay::isVisible());
    EXPECT_EQ(failed, 0);
    // The child token is stored only in the profile case, where the exchange itself succeeded.
    EXPECT_EQ(stored("accessToken2st").empty(), !profileFails);
    EXPECT_TRUE(pumpUntil([&] { return !root_->presentedViewController(); }));
    // Lets the dismissal transition finish before the next case presents another controller.
    platform::RunLoop::main().runFor(platform::UIViewController::kTransitionSeconds + 0.05);
  }
}

}  // namespace
}  // namespace signin
