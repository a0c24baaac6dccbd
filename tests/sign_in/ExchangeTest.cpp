// The token exchange and the profile fetch against the stand-in service.
#include <cstdio>
#include <functional>

#include "identity_sdk/OrvoIDService.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/URLRedaction.h"
#include "testing/identity_stub/PlainHTTPRecorder.h"
#include "tests/sign_in/SignInFixture.h"

namespace signin {
namespace {

using identitystub::StubReply;
using nlohmann::json;

constexpr const char* kInternet =
    "Something went wrong. Please check your internet connection and try again.";
constexpr const char* kDataMissing =
    "Something went wrong. Some data is missing, please try again.";
constexpr const char* kTokenPath = "/rest/oauth2app/token";

// Prints kTestTime plus the lifetime with "%lf", which always gives six decimals, so the stored
// expiry is compared as that exact text rather than as a number; a lifetime of 0 yields kTestTime
// itself in that form.
std::string expiryAfter(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%lf", kTestTime + seconds);
  return text;
}

// Reads the persisted store, not the SDK's in-memory state, so a test can tell what was written
// from what was only held in memory.
std::string stored(const std::string& key) {
  return OrvoIDAuthentication::getPassForKey(key);
}

using ExchangeTest = SignInTest;

// One exchange with the fixture's parent tokens must persist both token generations, an expiry
// 3600 seconds after the test time, and then pass the profile on to the completion callback.
TEST_F(ExchangeTest, SuccessStoresBothGenerationsAndTheExpiryThenHandsOverTheProfile) {
  auto parent = parentTokens();
  platform::ConsoleCapture console(true);
  auto out = exchange(parent.accessToken, parent.refreshToken);

  ASSERT_EQ(out.completed, 1);
  EXPECT_EQ(out.failed, 0);
  EXPECT_EQ(out.value["data"]["username"], "somchai");

  // Looking the stored child token up in the stub's token model proves it was really issued for
  // the app client, not merely that some text was stored.
  auto child = stub_->tokens().lookup(stored("accessToken2st"));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->clientId, identitystub::TokenModel::kAppClientId);
  EXPECT_EQ(child->username, "somchai");
  EXPECT_FALSE(stored("refreshToken2st").empty());
  EXPECT_EQ(stored("accessToken1st"), parent.accessToken);
  EXPECT_EQ(stored("refreshToken1st"), parent.refreshToken);
  EXPECT_EQ(stored(kExpiryKey), expiryAfter(3600));
  EXPECT_EQ(OrvoIDAuthentication::sharedInstance()->state().accessToken2st,
            stored("accessToken2st"));

  // The exchange sends exactly the client-credentials fields.
  auto requests = stub_->requestsTo("POST", kTokenPath);
  ASSERT_EQ(requests.size(), 1u);
  // Compared as a whole map, so an extra field such as the parent refresh token, which this
  // exchange does not send, would fail the test.
  EXPECT_EQ(requests[0].form(), (std::map<std::string, std::string>{
                                    {"access_token", parent.accessToken},
                                    {"client_id", identitystub::TokenModel::kAppClientId},
                                    {"client_secret", identitystub::TokenModel::kAppClientSecret},
                                    {"grant_type", "client_credentials"}}));
  // The charset is checked exactly as the SDK spells it, "UTF8" without a hyphen.
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF8");
  auto profiles = stub_->requestsTo("GET", "/profile/me");
  ASSERT_EQ(profiles.size(), 1u);
  // The profile request is made with the child token just stored, and access_token comes before
  // format in the raw query.
  EXPECT_EQ(profiles[0].rawQuery, "access_token=" + stored("accessToken2st") + "&format=json");

  // The debug text is framed by a rule of 38 '=' signs: it starts with the rule followed by the
  // request header, and it ends with the rule.
  const std::string rule(38, '=');
  const std::string debug = OrvoIDAuthentication::getLogAllOutput()->str();
  EXPECT_EQ(debug.rfind(rule + "clientIDParent : 9clientID : 332parameters : {\n", 0), 0u) << debug;
  EXPECT_NE(debug.find("Request client_credentials::response : {\n"), std::string::npos);
  EXPECT_EQ(debug.substr(debug.size() - rule.size()), rule);
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(ExchangeTest, ReplyShapesThatStillSucceed) {
  struct Case {
    const char* name;
    json reply;
    double expectedLifetime;
  };
  // A reply without "expires_in" counts as a lifetime of 0, and a text "90" is read as the number
  // 90.
  const Case cases[] = {
      // "code" is not looked at by the exchange.
      {"code 500 without error",
       {{"code", 500}, {"access_token", "A2"}, {"refresh_token", "R2"}, {"expires_in", 120}},
       120},
      // A missing refresh token leaves the stored one alone.
      {"no refresh token", {{"access_token", "A2"}, {"expires_in", 60}}, 60},
      {"no lifetime", {{"access_token", "A2"}, {"refresh_token", "R2"}}, 0},
      {"lifetime as text", {{"access_token", "A2"}, {"expires_in", "90"}}, 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An old child refresh token is seeded before each case, so that the "no refresh token" row
    // can show it survives.
    OrvoIDAuthentication::storePass(std::optional<std::string>("old-refresh"), "refreshToken2st");
    stub_->script("POST", kTokenPath, StubReply::json(c.reply));
    stub_->script("GET", "/profile/me", StubReply::json({{"name", "x"}}));
    // The exchange is called with no parent refresh token at all, which shows that one is not
    // required.
    auto out = exchange("P1", std::nullopt);
    EXPECT_EQ(out.completed, 1);
    EXPECT_EQ(out.failed, 0);
    EXPECT_EQ(stored("accessToken2st"), "A2");
    EXPECT_EQ(stored("refreshToken2st"), c.reply.contains("refresh_token") ? "R2" : "old-refresh");
    EXPECT_EQ(stored("accessToken1st"), "P1");
    EXPECT_EQ(stored(kExpiryKey), expiryAfter(c.expectedLifetime));
  }
}

TEST_F(ExchangeTest, FailureCases) {
  struct Case {
    const char* name;
    std::optional<std::string> access;
    std::optional<StubReply> reply;  // none: the stub's own token endpoint answers
    std::string description;
    // hasCode means the result carries a nonzero integer "code", and it is set only for transport
    // or HTTP-status failures; sent means the token request reached the service.
    bool hasCode;
    bool sent;
  };
  // The absent token and the three literal null spellings are refused locally, while "NULL" and ""
  // are sent on, and the stub's own endpoint answers them with "Invalid access token".
  const Case cases[] = {
      {"absent token", std::nullopt, std::nullopt, "Access token not found.", false, false},
      {"\"(null)\"", "(null)", std::nullopt, "Access token not found.", false, false},
      {"\"null\"", "null", std::nullopt, "Access token not found.", false, false},
      {"\"<null>\"", "<null>", std::nullopt, "Access token not found.", false, false},
      // Only the exact texts are missing tokens; the service judges the rest.
      {"\"NULL\"", "NULL", std::nullopt, "Invalid access token", false, true},
      {"empty text", "", std::nullopt, "Invalid access token", false, true},
      {"error with code 200", "P",
       StubReply::json({{"code", 200}, {"error", {{"message", "Nope"}}}}), "Nope", false, true},
      {"error without a message", "P", StubReply::json({{"error", "denied"}}), kDataMissing, false,
       true},
      {"not JSON", "P", StubReply::text("<html>oops</html>"), kDataMissing, false, true},
      {"empty body", "P", StubReply::text(""), kDataMissing, false, true},
      {"top-level array", "P", StubReply::json(json::array({1, 2})), kDataMissing, false, true},
      {"status 401 with an error body", "P",
       StubReply::json({{"error", {{"message", "Unauthorised"}}}}, 401), kInternet, true, true},
      {"dropped connection", "P", StubReply::dropped(), kInternet, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub_->clearRequests();
    if (c.reply) stub_->script("POST", kTokenPath, *c.reply);
    auto sdk = OrvoIDAuthentication::sharedInstance();
    // Seeding "before" in memory shows which path ran: the guard leaves memory untouched, whereas
    // a sent request first replaces it with the given token, as checked below.
    sdk->updateState([](auto& s) { s.accessToken1st = "before"; });

    int calls = 0;
    json result;
    sdk->getClientCredentialsPofile(
        c.access, "R", [&](const json&) { ++calls; },
        [&](const json& r) {
          ++calls;
          result = r;
        });
    // The guard answers before the call returns.
    if (!c.sent) {
      // The guard calls the failure block synchronously, before any loop pumping.
      EXPECT_EQ(calls, 1);
    }
    ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
    // Settling after the first callback lets a stray second callback arrive, so that the following
    // calls == 1 check means exactly once.
    settle();
    EXPECT_EQ(calls, 1);
    // "status" is the text "false", not a JSON boolean.
    EXPECT_EQ(result["status"], "false");
    EXPECT_EQ(result["description"], c.description);
    EXPECT_EQ(result.contains("code"), c.hasCode);
    if (c.hasCode) {
      EXPECT_TRUE(result["code"].is_number_integer() && result["code"] != 0);
    }
    EXPECT_EQ(stub_->requestsTo("POST", kTokenPath).size(), c.sent ? 1u : 0u);
    EXPECT_EQ(sdk->state().accessToken1st,
              c.sent ? c.access : std::optional<std::string>("before"));
    // A failed exchange persists nothing and never goes on to fetch the profile.
    EXPECT_TRUE(stored("accessToken2st").empty());
    EXPECT_TRUE(stored("accessToken1st").empty());
    EXPECT_TRUE(stub_->requestsTo("GET", "/profile/me").empty());
  }
}

TEST_F(ExchangeTest, UndecodableReplyIsLoggedToTheConsoleAndTheDebugText) {
  auto reply = StubReply::text("<b>busy</b>");
  // The 0.2 s delay keeps the request in flight while initWithClientID runs again below.
  reply.delaySeconds = 0.2;
  stub_->script("POST", kTokenPath, reply);
  Outcome out;
  auto sdk = OrvoIDAuthentication::sharedInstance();
  sdk->getClientCredentialsPofile(
      "P", "R", [&](const json&) { ++out.completed; }, [&](const json&) { ++out.failed; });
  // Configured again while the request is under way: the reply goes into the new debug text.
  sdk->initWithClientID(identitystub::TokenModel::kAppClientId,
                        identitystub::TokenModel::kAppClientSecret);
  // The capture starts after the reconfiguration but before pumping, so it still catches the lines
  // logged when the delayed reply arrives.
  platform::ConsoleCapture console(true);
  ASSERT_TRUE(pumpUntil([&] { return out.calls() > 0; }));
  settle();
  EXPECT_EQ(out.failed, 1);
  EXPECT_EQ(out.calls(), 1);
  const std::string rule(38, '=');
  // The console receives the rule and then the raw body text.
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{rule, "Request client_credentials::response : <b>busy</b>"}));
  // After reconfiguring, the debug text holds only the response line, with "(null)" in place of
  // the undecodable body, followed by the closing rule; the earlier request header is no longer in
  // it.
  EXPECT_EQ(OrvoIDAuthentication::getLogAllOutput()->str(),
            "Request client_credentials::response : (null)" + rule);
}

TEST_F(ExchangeTest, ProfileFailureAfterTheExchangeKeepsTheStoredTokens) {
  auto parent = parentTokens();
  stub_->script("GET", "/profile/me", StubReply::json({{"code", 401}, {"message", "Expired"}}));
  auto out = exchange(parent.accessToken, parent.refreshToken);
  EXPECT_EQ(out.failed, 1);
  // When the profile step fails inside an exchange, the service's message is dropped and kInternet
  // is reported without a code, unlike a direct profile() call in ProfileReplyCases.
  EXPECT_EQ(out.value, (json{{"status", "false"}, {"description", kInternet}}));
  EXPECT_FALSE(stored("accessToken2st").empty());
  EXPECT_FALSE(stored("refreshToken2st").empty());
  EXPECT_EQ(stored("accessToken1st"), parent.accessToken);
  EXPECT_EQ(stored("refreshToken1st"), parent.refreshToken);
  EXPECT_EQ(stored(kExpiryKey), expiryAfter(3600));
}

TEST_F(ExchangeTest, ProfileReplyCases) {
  struct Case {
    const char* name;
    StubReply reply;
    std::optional<std::string> failure;  // none: success with the whole reply
    const char* consoleStart;            // first console line, "" for none
  };
  // The description comes from the "en" entry of "messages".
  const json messages = {{"th", "หมดอายุ"}, {"en", "Session expired"}};
  // These cases pin down the precedence: an error object beats code 200, "message" beats
  // "messages", code "200" as text and a reply with neither field both succeed, and code 500 alone
  // fails with an empty description. An undecodable body logs "getProfile1", while a bad status or
  // transport failure logs "getProfile2".
  const Case cases[] = {
      {"code 200", StubReply::json({{"code", 200}, {"data", {{"id", 7}}}}), std::nullopt, ""},
      {"code as text", StubReply::json({{"code", "200"}, {"data", 1}}), std::nullopt, ""},
      {"neither error nor code", StubReply::json({{"name", "Somchai"}}), std::nullopt, ""},
      {"code 401 with messages", StubReply::json({{"code", 401}, {"messages", messages}}),
       "Session expired", ""},
      {"message wins", StubReply::json({{"code", 401}, {"message", "M"}, {"messages", messages}}),
       "M", ""},
      {"code 500 alone", StubReply::json({{"code", 500}}), "", ""},
      {"error beats code 200", StubReply::json({{"code", 200}, {"error", {{"message", "E"}}}}), "E",
       ""},
      {"not JSON", StubReply::text("nope"), kDataMissing, "getProfile1 failure  Error: "},
      {"top-level array", StubReply::json(json::array()), kDataMissing,
       "getProfile1 failure  Error: the reply's top level is not an object"},
      {"status 500", StubReply::json({{"code", 200}}, 500), kInternet,
       "getProfile2 failure  Error: "},
      {"dropped", StubReply::dropped(), kInternet, "getProfile2 failure  Error: "},
  };
  // The child token is stored once before the loop, and every case's request carries it.
  OrvoIDAuthentication::storePass(std::optional<std::string>("child-token"), "accessToken2st");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub_->script("GET", "/profile/me", c.reply);
    platform::ConsoleCapture console(true);
    auto out = profile();
    if (c.failure) {
      EXPECT_EQ(out.failed, 1);
      EXPECT_EQ(out.value, (json{{"status", "false"}, {"description", *c.failure}}));
    } else {
      EXPECT_EQ(out.completed, 1);
      // On success the parsed body is handed over unchanged.
      EXPECT_EQ(out.value, json::parse(c.reply.body));
    }
    auto lines = console.lines();
    // An empty consoleStart means no console line is allowed at all.
    if (*c.consoleStart) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0].rfind(c.consoleStart, 0), 0u) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  // Every fetch carried the stored child token and nothing else of the SDK's.
  for (const auto& request : stub_->requestsTo("GET", "/profile/me")) {
    EXPECT_EQ(request.rawQuery, "access_token=child-token&format=json");
    // A profile GET sends no Content-Type header.
    EXPECT_FALSE(request.header("Content-Type"));
  }
}

TEST_F(ExchangeTest, RedirectToPlainHttpFailsOnceAndSendsNothingThere) {
  identitystub::PlainHTTPRecorder plain;
  // Both a 302 and a 307 redirect to a plain-HTTP address must be refused.
  for (int status : {302, 307}) {
    SCOPED_TRACE(status);
    StubReply moved = StubReply::text("", status);
    moved.headers = {{"Location", plain.url(kTokenPath)}};
    stub_->script("POST", kTokenPath, moved);
    auto out = exchange("parent-access", "parent-refresh");
    EXPECT_EQ(out.failed, 1);
    EXPECT_EQ(out.calls(), 1);
    // The refused redirect surfaces as kHTTPErrorSecureConnectionFailed with a single failure
    // callback.
    EXPECT_EQ(out.value, (json{{"code", platform::kHTTPErrorSecureConnectionFailed},
                               {"status", "false"},
                               {"description", kInternet}}));
    EXPECT_TRUE(stored("accessToken2st").empty());
    EXPECT_TRUE(stored("accessToken1st").empty());

    // The profile fetch, with the child token in its address, fails the same way.
    OrvoIDAuthentication::storePass(std::optional<std::string>("child-token"), "accessToken2st");
    // The redirect target carries the child token in its query, so the console check below proves
    // the token is not logged.
    moved.headers = {{"Location", plain.url("/profile/me?access_token=child-token&format=json")}};
    stub_->script("GET", "/profile/me", moved);
    platform::ConsoleCapture console(true);
    auto fetched = profile();
    EXPECT_EQ(fetched.failed, 1);
    EXPECT_EQ(fetched.calls(), 1);
    EXPECT_EQ(fetched.value, (json{{"status", "false"}, {"description", kInternet}}));
    for (const auto& line : console.lines()) {
      EXPECT_EQ(line.find("child-token"), std::string::npos) << line;
    }
    // The child token is removed so the next status round starts with none stored, matching the
    // empty checks made after its exchange.
    OrvoIDAuthentication::deletePassforKey("accessToken2st");
  }
  // The plain recorder never saw a connection, and the token endpoint got exactly one POST per
  // status.
  EXPECT_EQ(plain.connectionCount(), 0u);
  EXPECT_EQ(stub_->requestsTo("POST", kTokenPath).size(), 2u);
}

TEST_F(ExchangeTest, ProfileTransportFailureShowsTheAddressWithTheTokenRedacted) {
  // A token holding "&" stands in the address as it is: the name alone would hide only its head.
  for (const std::string token : {"child.Tok-en_42", "child&LEAKPART=42"}) {
    OrvoIDAuthentication::storePass(token, "accessToken2st");
    // A 500 status and a dropped connection are both transport failures that log the address.
    for (const auto& reply : {StubReply::json({{"code", 200}}, 500), StubReply::dropped()}) {
      SCOPED_TRACE(token + " " + std::to_string(reply.status));
      stub_->script("GET", "/profile/me", reply);
      platform::ConsoleCapture console(true);
      auto out = profile();
      EXPECT_EQ(out.failed, 1);
      const auto lines = console.lines();
      // Exactly one console line is logged, and it holds the redacted address.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(
          lines[0].rfind("getProfile2 failure  Error: Error Domain=NSURLErrorDomain Code=", 0), 0u)
          << lines[0];
      EXPECT_NE(lines[0].find("/profile/me?access_token=<redacted>&format=json"), std::string::npos)
          << lines[0];
      EXPECT_EQ(lines[0].find(token), std::string::npos) << lines[0];
      EXPECT_EQ(lines[0].find("LEAKPART"), std::string::npos) << lines[0];
    }
  }
}

TEST_F(ExchangeTest, ProfileAddressSendsAPercentInTheTokenAsItIs) {
  OrvoIDAuthentication::storePass(std::optional<std::string>("t%41 b"), "accessToken2st");
  stub_->script("GET", "/profile/me", StubReply::json({{"name", "x"}}));
  auto out = profile();
  EXPECT_EQ(out.completed, 1);
  auto requests = stub_->requestsTo("GET", "/profile/me");
  ASSERT_EQ(requests.size(), 1u);
  // The token is percent-encoded as a query value, with "%" becoming "%25" and a space becoming
  // "%20", so the service decodes it back to "t%41 b" rather than "tA b".
  EXPECT_EQ(requests[0].rawQuery, "access_token=t%2541%20b&format=json");
  EXPECT_EQ(requests[0].queryValue("access_token"), "t%41 b");
}

TEST_F(ExchangeTest, ProfileWithoutAStoredTokenStillAsks) {
  auto out = profile();
  EXPECT_EQ(out.failed, 1);
  EXPECT_EQ(out.value["description"], "Invalid access token");
  auto requests = stub_->requestsTo("GET", "/profile/me");
  ASSERT_EQ(requests.size(), 1u);
  // With no stored token the request is still sent with an empty access_token, and the stub
  // answers "Invalid access token".
  EXPECT_EQ(requests[0].rawQuery, "access_token=&format=json");
}

// Whichever way a credential reaches the SDK, our console lines about addresses leave it out
// wherever it stands, not only under a telling name.
TEST_F(ExchangeTest, CredentialsTheSDKHoldsAreLeftOutOfAddresses) {
  auto sdk = OrvoIDAuthentication::sharedInstance();
  struct Row {
    const char* name;
    std::string value;
    std::function<void(const std::string&)> give;
  };
  // The rows run in order, so each later row runs with the earlier credentials still held; each
  // value is distinct, so the "before" check holds only for the row's own value.
  const Row rows[] = {
      {"client secret", "kv9w-secret-7Q",
       [sdk](const std::string& v) {
         sdk->initWithClientID(std::string(identitystub::TokenModel::kAppClientId), v);
       }},
      {"parent access token in memory", "kv9w-access-7Q",
       [sdk](const std::string& v) { sdk->setParentTokenByAccessToken(v, std::nullopt); }},
      {"parent refresh token in memory", "kv9w-refresh-7Q",
       [sdk](const std::string& v) { sdk->setParentTokenByAccessToken(std::nullopt, v); }},
      {"stored child refresh token", "kv9w-stored-7Q",
       [](const std::string& v) { OrvoIDAuthentication::storePass(v, "refreshToken2st"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string address = "https://h/p/" + row.value + "?q=" + row.value;
    EXPECT_EQ(platform::redactedURL(address), address) << "held before it was given";
    row.give(row.value);
    // Every occurrence is replaced, in the path as well as in the query.
    EXPECT_EQ(platform::redactedURL(address), "https://h/p/<redacted>?q=<redacted>");
  }
}

TEST_F(ExchangeTest, SetParentTokensOnlyChangesMemory) {
  auto sdk = OrvoIDAuthentication::sharedInstance();
  // With a nullopt refresh token, refresh1st ends up as nullopt, and nothing is stored or
  // requested.
  sdk->setParentTokenByAccessToken("A1", std::nullopt);
  EXPECT_EQ(sdk->state().accessToken1st, "A1");
  EXPECT_EQ(sdk->state().refresh1st, std::nullopt);
  EXPECT_TRUE(stored("accessToken1st").empty());
  EXPECT_EQ(stub_->requestCount(), 0u);
}

}  // namespace
}  // namespace signin
