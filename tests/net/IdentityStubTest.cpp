/*
 * Tests for the identity stub that the network tests talk to over HTTPS. They cover scripted
 * replies that are used up by count or kept until cleared, the log of received requests, the hosts
 * override string, and the token routes: issuing, exchange, refresh, revoke and tokeninfo. They
 * also cover default handlers for new pages. Each request goes through the shared transport via
 * StubFixture::runTransport, which waits for its callback. The helpers below then decode the JSON
 * reply. One test moves the wall clock forward, so TearDown puts real time back before the stub is
 * stopped.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/foundation/Clock.h"
#include "tests/net/NetFixture.h"

namespace nettest {
namespace {

using identitystub::IdentityStub;
using identitystub::StubReply;
using identitystub::TokenModel;
using nlohmann::json;
using platform::HTTPRequest;

class IdentityStubTest : public StubFixture {
 protected:
  // Clears the test time set by the tokeninfo test, so later tests in the process run on the real
  // clock; then the base class stops the stub and resets the trusted CA file.
  void TearDown() override {
    platform::WallClock::setTestTime(std::nullopt);
    StubFixture::TearDown();
  }

  // The decoded reply of a request that must succeed at the HTTP level.
  json call(HTTPRequest request) {
    // runTransport waits up to 10 seconds for the first callback. A success here only means an
    // HTTP response arrived, whatever its status, so the status is checked separately.
    auto outcome = runTransport(std::move(request));
    EXPECT_EQ(outcome->successes, 1) << outcome->error.userInfo.dump();
    // A transport failure leaves no response; a null json comes back, so errorCode gives 0 and
    // contains() checks fail rather than crash.
    if (!outcome->response) return json();
    EXPECT_EQ(outcome->response->statusCode, 200);
    // With exceptions off, a body that is not JSON parses to a discarded value instead of
    // throwing, and the body is printed in the failure.
    json reply = json::parse(outcome->body, nullptr, false);
    EXPECT_FALSE(reply.is_discarded()) << outcome->body;
    return reply;
  }

  json post(const std::string& path, const std::map<std::string, std::string>& fields) {
    HTTPRequest request;
    request.method = "POST";
    request.url = stub_.url(path);
    // The fields go into the body only; any query string in `path` is kept as is, which the revoke
    // test uses to send a token in both places.
    request.body = platform::formEncode(fields);
    return call(request);
  }

  // Asks the stub's tokeninfo route about a token; a refused token comes back as a reply with an
  // "error" object, checked through errorCode.
  json tokenInfo(const std::string& token) {
    return call(get("/rest/oauth2app/tokeninfo?access_token=" + token));
  }

  // Gives 0 when there is no "error" key or no "code" inside it; for example
  // {"error":{"code":1403002}} gives 1403002, while a bare {"code":500} gives 0.
  static long errorCode(const json& reply) {
    return reply.contains("error") ? reply["error"].value("code", 0L) : 0L;
  }
};

TEST_F(IdentityStubTest, ScriptedReplyIsUsedOnceOrUntilCleared) {
  // A count of 1 answers the next GET of this path once with the scripted JSON, whatever the
  // query; the next call reaches the stub's own handler.
  stub_.script("GET", "/profile/me", StubReply::json({{"code", 500}}), 1);
  EXPECT_EQ(call(get("/profile/me?access_token=x")), json({{"code", 500}}));
  // Used up: the service's own answer comes back.
  EXPECT_EQ(errorCode(call(get("/profile/me?access_token=x"))), 1403002);

  // Scripts for one route queue up: the count-2 script answers calls 1 and 2 with n=1, then the
  // sticky one answers every call after, here calls 3 to 5 with n=2.
  stub_.script("GET", "/profile/me", StubReply::json({{"n", 1}}), 2);
  stub_.script("GET", "/profile/me", StubReply::json({{"n", 2}}), IdentityStub::kSticky);
  EXPECT_EQ(call(get("/profile/me"))["n"], 1);
  EXPECT_EQ(call(get("/profile/me"))["n"], 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call(get("/profile/me"))["n"], 2);
  // Clearing removes the sticky script too, so the built-in handler answers again.
  stub_.clearScripts();
  EXPECT_EQ(errorCode(call(get("/profile/me"))), 1403002);
}

TEST_F(IdentityStubTest, ScriptsApplyToTheirMethodAndPathOnly) {
  stub_.script("POST", "/rest/oauth2app/revoke", StubReply::text("scripted"),
               IdentityStub::kSticky);
  // The script is for POST, so a GET of the same path falls through to the stub, which has no GET
  // route there. A 404 is still one transport success.
  auto other = runTransport(get("/rest/oauth2app/revoke"));
  ASSERT_EQ(other->successes, 1);
  EXPECT_EQ(other->response->statusCode, 404);
}

TEST_F(IdentityStubTest, RecordsEveryRequestAsReceived) {
  HTTPRequest request;
  request.method = "POST";
  // The query mixes "+" and "%20" so the test can check both the raw query, kept verbatim, and the
  // decoded value, where both become spaces.
  request.url = stub_.url("/rest/oauth2app/revoke?access_token=a+b%20c&x=1");
  request.body = "access_token=t1&by=session";
  request.setValue("application/x-www-form-urlencoded; charset=UTF8", "Content-Type");
  call(request);
  // The development hosts are named "localhost": the Host header tells the domains apart.
  HTTPRequest dev;
  dev.url = "https://localhost:" + std::to_string(stub_.port()) + "/profile/me?format=json";
  call(dev);

  // Requests are listed in arrival order, with the path split from its query.
  const auto seen = stub_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/rest/oauth2app/revoke");
  EXPECT_EQ(seen[0].rawQuery, "access_token=a+b%20c&x=1");
  EXPECT_EQ(seen[0].queryValue("access_token"), "a b c");
  EXPECT_EQ(seen[0].queryValue("x"), "1");
  EXPECT_EQ(seen[0].body, "access_token=t1&by=session");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF8");
  EXPECT_EQ(seen[0].host, "127.0.0.1:" + std::to_string(stub_.port()));
  EXPECT_EQ(seen[1].host, "localhost:" + std::to_string(stub_.port()));
  // requestsTo matches on method and path only, so "?format=json" does not stop the match.
  EXPECT_EQ(stub_.requestsTo("GET", "/profile/me").size(), 1u);
  stub_.clearRequests();
  EXPECT_EQ(stub_.requestCount(), 0u);
}

TEST_F(IdentityStubTest, HostsOverrideNamesEveryDomainOnTheStubsPort) {
  const std::string p = std::to_string(stub_.port());
  EXPECT_EQ(stub_.hostsOverride(), "auth=127.0.0.1:" + p + ",data=127.0.0.1:" + p +
                                       ",web=127.0.0.1:" + p + ",auth-dev=localhost:" + p +
                                       ",data-dev=localhost:" + p + ",web-dev=localhost:" + p);
}

TEST_F(IdentityStubTest, ParentTokensTradeForChildTokensThatReadTheMembersProfile) {
  const auto parent = stub_.tokens().issueParentTokens("alice");
  // Trades the parent access token, with the app client's id and secret, for a new child token
  // under the client_credentials grant.
  const json child = post("/rest/oauth2app/token", {{"access_token", parent.accessToken},
                                                    {"client_id", TokenModel::kAppClientId},
                                                    {"client_secret", TokenModel::kAppClientSecret},
                                                    {"grant_type", "client_credentials"}});
  ASSERT_TRUE(child.contains("access_token")) << child.dump();
  EXPECT_EQ(child["expires_in"], 3600);
  EXPECT_NE(child["access_token"], parent.accessToken);

  const json profile = call(
      get("/profile/me?access_token=" + child["access_token"].get<std::string>() + "&format=json"));
  EXPECT_EQ(profile["code"], 200);
  EXPECT_EQ(profile["data"]["username"], "alice");

  // A wrong secret or a child token in the parent's place is refused.
  EXPECT_TRUE(post("/rest/oauth2app/token", {{"access_token", parent.accessToken},
                                             {"client_id", TokenModel::kAppClientId},
                                             {"client_secret", "wrong"},
                                             {"grant_type", "client_credentials"}})
                  .contains("error"));
  // A child token cannot itself be traded; the test expects error code 1403002.
  EXPECT_EQ(errorCode(post("/rest/oauth2app/token",
                           {{"access_token", child["access_token"].get<std::string>()},
                            {"client_id", TokenModel::kAppClientId},
                            {"client_secret", TokenModel::kAppClientSecret},
                            {"grant_type", "client_credentials"}})),
            1403002);
}

TEST_F(IdentityStubTest, TokenInfoTellsValidExpiredAndInvalidApart) {
  // Four tokens for one user: one left valid, one marked expired, one marked invalid and one left
  // to run out by the clock.
  const auto valid = stub_.tokens().issueParentTokens("somchai");
  const auto marked = stub_.tokens().issueParentTokens("somchai");
  stub_.tokens().markExpired(marked.accessToken);
  const auto invalid = stub_.tokens().issueParentTokens("somchai");
  stub_.tokens().markInvalid(invalid.accessToken);
  const auto timed = stub_.tokens().issueParentTokens("somchai");

  EXPECT_FALSE(tokenInfo(valid.accessToken).contains("error"));
  EXPECT_EQ(errorCode(tokenInfo(marked.accessToken)), 1403007);
  EXPECT_EQ(errorCode(tokenInfo(invalid.accessToken)), 1403002);
  EXPECT_EQ(errorCode(tokenInfo("never-issued")), 1403002);
  // A refresh token is not accepted where an access token is asked for.
  EXPECT_EQ(errorCode(tokenInfo(valid.refreshToken)), 1403002);
  const json refused = tokenInfo(marked.accessToken);
  EXPECT_TRUE(refused["error"]["message"].is_string());

  // Moves the test clock 3601 seconds ahead, past an hour, so the untouched token reports 1403007
  // like the marked one. The valid token was checked before this for that reason.
  platform::WallClock::setTestTime(platform::WallClock::now() + 3601);
  EXPECT_EQ(errorCode(tokenInfo(timed.accessToken)), 1403007);
}

TEST_F(IdentityStubTest, RefreshGrantRenewsTheAccessTokenOfItsOwnClientOnly) {
  const auto parent = stub_.tokens().issueParentTokens("somchai");
  // The access token is expired, yet its refresh token must still renew it under the parent's
  // client.
  stub_.tokens().markExpired(parent.accessToken);
  const json renewed =
      post("/rest/oauth2app/token", {{"client_id", TokenModel::kParentClientId},
                                     {"client_secret", TokenModel::kParentClientSecret},
                                     {"extras", "{\"os\":iOS11}"},
                                     {"grant_type", "refresh_token"},
                                     {"refresh_token", parent.refreshToken}});
  ASSERT_TRUE(renewed.contains("access_token")) << renewed.dump();
  EXPECT_EQ(renewed["code"], 200);
  EXPECT_FALSE(tokenInfo(renewed["access_token"].get<std::string>()).contains("error"));

  // issueTokens gives a token pair for the app client directly, without trading a parent token.
  const auto child = stub_.tokens().issueTokens("somchai", TokenModel::kAppClientId);
  const json childRenewed =
      post("/rest/oauth2app/token", {{"client_id", TokenModel::kAppClientId},
                                     {"client_secret", TokenModel::kAppClientSecret},
                                     {"grant_type", "refresh_token"},
                                     {"refresh_token", child.refreshToken}});
  EXPECT_TRUE(childRenewed.contains("access_token")) << childRenewed.dump();

  // The parent's refresh token is no good to the app's client.
  EXPECT_EQ(
      errorCode(post("/rest/oauth2app/token", {{"client_id", TokenModel::kAppClientId},
                                               {"client_secret", TokenModel::kAppClientSecret},
                                               {"grant_type", "refresh_token"},
                                               {"refresh_token", parent.refreshToken}})),
      1403002);
}

TEST_F(IdentityStubTest, RevokeInvalidatesTheTokensInTheBody) {
  const auto child = stub_.tokens().issueTokens("alice", TokenModel::kAppClientId);
  // The token in the query string differs from those in the body; the checks below expect only the
  // body's tokens to be revoked.
  post("/rest/oauth2app/revoke?access_token=e078cfc55d862ecf41e6f0a930090a786b454d21",
       {{"access_token", child.accessToken},
        {"by", "session"},
        {"extras", "x"},
        {"refresh_token", child.refreshToken}});
  // Both halves of the revoked pair are refused afterwards, the access token by tokeninfo and the
  // refresh token by the refresh grant.
  EXPECT_EQ(errorCode(tokenInfo(child.accessToken)), 1403002);
  EXPECT_EQ(
      errorCode(post("/rest/oauth2app/token", {{"client_id", TokenModel::kAppClientId},
                                               {"client_secret", TokenModel::kAppClientSecret},
                                               {"grant_type", "refresh_token"},
                                               {"refresh_token", child.refreshToken}})),
      1403002);
}

TEST_F(IdentityStubTest, DefaultHandlerCanBeAddedForANewPage) {
  // Adds an answer for a route the stub does not serve on its own; the handler gets the recorded
  // request, so it can read the query.
  stub_.setDefaultHandler("GET", "/member/login", [](const identitystub::RecordedRequest& r) {
    // "?" stands in when the request has no lang parameter.
    return StubReply::text("<html>" + r.queryValue("lang").value_or("?") + "</html>", 200,
                           "text/html");
  });
  // Run directly rather than through call(), because the reply is HTML and would fail the JSON
  // parse there.
  auto outcome = runTransport(get("/member/login?lang=th"));
  ASSERT_EQ(outcome->successes, 1);
  EXPECT_EQ(outcome->body, "<html>th</html>");
}

}  // namespace
}  // namespace nettest
