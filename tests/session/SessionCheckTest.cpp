// The session check against the stand-in identity service over HTTPS.
#include <gtest/gtest.h>

#include "platform/foundation/Description.h"
#include "platform/foundation/NSUserDefaults.h"
#include "tests/session/SessionFixture.h"

namespace sessiontest {
namespace {

using SessionCheck = SessionFixture;

// Builds a reply whose body is {"error": {"code": …, "message": …}}. The code is taken as json so
// that rows can send it either as a number or as digit text, such as "1403002", and expect both to
// be read alike.
StubReply tokenError(json code, const std::string& message) {
  return StubReply::json({{"error", {{"code", std::move(code)}, {"message", message}}}});
}

// Tokeninfo is scripted as GET and every other path (token, revoke) as POST. The function returns
// references to function-local statics, so the reference stays valid after the call returns.
const std::string& method(const std::string& path) {
  static const std::string get = "GET", post = "POST";
  return path == kTokenInfoPath ? get : post;
}

// When merged over the signed-in store, this blanks all four tokens and leaves the username and
// expiry entries as they were. A blank value makes writeStore delete the key, and readStore then
// reads it back as "".
const Store kSignedOut = {{"accessToken1st", ""},
                          {"refreshToken1st", ""},
                          {"accessToken2st", ""},
                          {"refreshToken2st", ""}};

// One scripted session check. Its replies are scripted in list order, so the token path can answer
// twice (parent, then child). Its paths are compared with the requests the service receives, in
// arrival order.
struct Row {
  const char* name;
  Store before;                                            // changes to the signed-in store
  std::vector<std::pair<std::string, StubReply>> replies;  // path and reply, in order
  std::vector<std::string> paths;                          // what the service receives
  json expected;                                           // the completion's dictionary
  // When this is non-zero, `expected` is ignored. The completion must then lack "status" and carry
  // "statusCode" equal to this value.
  int transport = 0;  // instead: the HTTP client's description of a reply with this status
  Store after;        // changes to the store before
};

// Each row resets the stub, signs in with the row's changes, runs one check, and compares the
// single answer, the final store and the requests sent.
TEST_F(SessionCheck, EveryOutcomeAnswersOnceWithItsDictionaryAndStore) {
  const std::string internet = OrvoIDService::localized("somtheing_went_wrong_internet");
  const std::string noData = OrvoIDService::localized("somtheing_went_wrong_data_missing");
  const std::string notFound = OrvoIDService::localized("access_token_not_found");
  // If a key came back unchanged, no translation was loaded, and every fail(...) comparison below
  // would only be comparing keys.
  ASSERT_NE(internet, "somtheing_went_wrong_internet");

  // With code 200 the parent token passes and the check moves to the child step. Because
  // signedIn() puts the child expiry 10 s in the past, a child refresh follows unless the row
  // moves the expiry.
  const auto valid = StubReply::json({{"code", 200}, {"access_token", "P-AT"}});
  // Rows treat error code 1403007 as "expired", which sends the check to the parent refresh. Code
  // 1403002 is treated as "invalid", which signs the user out.
  const auto expired = tokenError(1403007, "Access token expired");
  const json childReply = {
      {"code", 200}, {"access_token", "C-AT2"}, {"refresh_token", "C-RT2"}, {"expires_in", 3600}};
  // The expiry is kNow plus expires_in: 1700000000.25 + 3600 = 1700003600.25, written with six
  // decimals.
  const Store childStored = {
      {"accessToken2st", "C-AT2"}, {"refreshToken2st", "C-RT2"}, {kExpiryKey, "1700003600.250000"}};
  // The shape of every failure answer that a row expects.
  const auto fail = [](const std::string& text) {
    return json{{"status", "false"}, {"description", text}};
  };
  const std::string info = kTokenInfoPath, token = kTokenPath, revoke = kRevokePath;

  // In the parent refresh an error object wins over a non-200 code. In the child refresh a non-200
  // code wins over an error object, and an error with code 200 still fails. Nesting counts the
  // outer object: 256 brackets inside it make 257 levels and are refused, while 255 make 256 and
  // are read. A child success without expires_in stores kNow itself as the expiry
  // (1700000000.250000).
  const Row rows[] = {
      {"tokeninfo: transport failure", {}, {{info, StubReply::text("", 503)}}, {info}, {}, 503, {}},
      {"tokeninfo: not JSON", {}, {{info, StubReply::text("<html>")}}, {info}, fail(noData), 0, {}},
      // Nesting past the limit is refused before anything recurses through it (printing it
      // into the debug text overflowed the stack); at the limit a reply is read as usual.
      {"tokeninfo: nested 21,000 deep",
       {},
       {{info, StubReply::text("{\"error\": " + std::string(21000, '[') + std::string(21000, ']') +
                               "}")}},
       {info},
       fail(noData),
       0,
       {}},
      {"child refresh: nested 257 deep",
       {},
       {{info, valid},
        {token, StubReply::text("{\"access_token\": \"X\", \"e\": " + std::string(256, '[') +
                                std::string(256, ']') + "}")}},
       {info, token},
       fail(noData),
       0,
       {}},
      {"child refresh: nested 256 deep",
       {},
       {{info, valid},
        {token, StubReply::text("{\"access_token\": \"C-AT4\", \"e\": " + std::string(255, '[') +
                                std::string(255, ']') + "}")}},
       {info, token},
       {{"access_token", "C-AT4"},
        {"e", json::parse(std::string(255, '[') + std::string(255, ']'))}},
       0,
       {{"accessToken2st", "C-AT4"}, {kExpiryKey, "1700000000.250000"}}},
      {"tokeninfo: array",
       {},
       {{info, StubReply::json(json::array({1}))}},
       {info},
       fail(noData),
       0,
       {}},
      {"tokeninfo: unknown error code keeps the session",
       {},
       {{info, tokenError(1401001, "Client suspended")}},
       {info},
       fail("Client suspended"),
       0,
       {}},
      {"tokeninfo: error without code",
       {},
       {{info, StubReply::json({{"error", "nope"}})}},
       {info},
       fail(noData),
       0,
       {}},
      {"tokeninfo: invalid signs out",
       {},
       {{info, tokenError(1403002, "Invalid access token")}},
       {info, revoke},
       {{"status", "false"}, {"description", "OrvoID App has been logged out."}},
       0,
       kSignedOut},
      {"tokeninfo: invalid as digit text",
       {},
       {{info, tokenError("1403002", "Invalid access token")}},
       {info, revoke},
       {{"status", "false"}, {"description", "OrvoID App has been logged out."}},
       0,
       kSignedOut},
      {"parent refresh: transport failure",
       {},
       {{info, expired}, {token, StubReply::text("", 500)}},
       {info, token},
       fail(internet),
       0,
       {}},
      {"parent refresh: not JSON",
       {},
       {{info, expired}, {token, StubReply::text("oops")}},
       {info, token},
       fail(noData),
       0,
       {}},
      {"parent refresh: error comes before code",
       {},
       {{info, expired},
        {token, StubReply::json({{"code", 500},
                                 {"message", "refused"},
                                 {"error", {{"code", 1403002}, {"message", "Bad refresh"}}}})}},
       {info, token},
       fail("Bad refresh"),
       0,
       {}},
      {"parent refresh: code other than 200",
       {},
       {{info, expired},
        {token, StubReply::json({{"code", "401"}, {"messages", {{"th", "x"}, {"en", "Ended"}}}})}},
       {info, token},
       fail("Ended"),
       0,
       {}},
      {"child step: expiry far ahead",
       {{kExpiryKey, "1700003600.250000"}},
       {{info, valid}},
       {info},
       {{"status", "true"}, {"description", "Access Token is valid"}},
       0,
       {}},
      {"child step: no child refresh token",
       {{"refreshToken2st", ""}},
       {{info, valid}},
       {info},
       fail(notFound),
       0,
       kSignedOut},
      {"child refresh: transport failure",
       {},
       {{info, valid}, {token, StubReply::text("", 502)}},
       {info, token},
       {},
       502,
       {}},
      {"child refresh: not JSON",
       {},
       {{info, valid}, {token, StubReply::text("")}},
       {info, token},
       fail(noData),
       0,
       {}},
      {"child refresh: array",
       {},
       {{info, valid}, {token, StubReply::json(json::array())}},
       {info, token},
       fail(noData),
       0,
       {}},
      {"child refresh: code comes before error",
       {},
       {{info, valid},
        {token, StubReply::json({{"code", 401},
                                 {"message", "Refresh refused"},
                                 {"error", {{"message", "Bad refresh"}}}})}},
       {info, token},
       fail("Refresh refused"),
       0,
       {}},
      {"child refresh: refused without message",
       {},
       {{info, valid}, {token, StubReply::json({{"code", "500"}})}},
       {info, token},
       fail(""),
       0,
       {}},
      {"child refresh: unreadable code is no success",
       {},
       {{info, valid}, {token, StubReply::json({{"code", nullptr}, {"access_token", "X"}})}},
       {info, token},
       fail(""),
       0,
       {}},
      {"child refresh: error with code 200",
       {},
       {{info, valid},
        {token, StubReply::json({{"code", 200}, {"error", {{"message", "Token revoked"}}}})}},
       {info, token},
       fail("Token revoked"),
       0,
       {}},
      {"child refresh: success",
       {},
       {{info, valid}, {token, StubReply::json(childReply)}},
       {info, token},
       childReply,
       0,
       childStored},
      {"child refresh: success without refresh token or lifetime",
       {},
       {{info, valid}, {token, StubReply::json({{"access_token", "C-AT3"}})}},
       {info, token},
       {{"access_token", "C-AT3"}},
       0,
       {{"accessToken2st", "C-AT3"}, {kExpiryKey, "1700000000.250000"}}},
      {"expired parent renewed (code as text), then the child",
       {},
       {{info, tokenError("1403007", "Access token expired")},
        {token, StubReply::json({{"access_token", "P-AT2"}, {"refresh_token", "P-RT2"}})},
        {token, StubReply::json(childReply)}},
       {info, token, token},
       childReply,
       0,
       merged(childStored, {{"accessToken1st", "P-AT2"}})},
      {"parent reply without access token still runs the child step",
       {},
       {{info, expired},
        {token, StubReply::json({{"code", 200}})},
        {token, StubReply::json(childReply)}},
       {info, token, token},
       childReply,
       0,
       childStored},
  };

  auto& loop = platform::RunLoop::main();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Scripts left over from an earlier row would otherwise answer this row's requests first.
    stub_->clearScripts();
    stub_->clearRequests();
    // Blank values in row.before delete their keys, so a row can take a token away as well as
    // change it.
    const Store before = merged(signedIn(), row.before);
    writeStore(before);
    // Replies for the same path are used first to last, so the parent refresh gets the first token
    // reply and the child refresh the second.
    for (const auto& [path, reply] : row.replies) stub_->script(method(path), path, reply);

    // sessionCheck fails the test unless the completion runs exactly once.
    const json received = sessionCheck();
    if (row.transport) {
      // A transport failure hands over the HTTP client's own description of the reply. Only its
      // status code is pinned, and the absence of a "status" key shows it is not one of the
      // check's own answers.
      EXPECT_FALSE(received.contains("status")) << received.dump();
      EXPECT_EQ(received.value("statusCode", json()), json(row.transport)) << received.dump();
    } else {
      EXPECT_EQ(received, row.expected);
    }
    // A sign-out goes on after the answer: wait for it to land before reading the store.
    const Store after = merged(before, row.after);
    // The result is ignored here. The two EXPECTs below report any mismatch in detail once the 5 s
    // limit has passed.
    loop.runUntil([&] { return readStore() == after && requestPaths() == row.paths; }, 5);
    EXPECT_EQ(readStore(), after);
    EXPECT_EQ(requestPaths(), row.paths);
  }
}

TEST_F(SessionCheck, ValidWhileTheExpiryLiesMoreThan600SecondsAhead) {
  // Sticky replies answer every case in the loop, so nothing needs rescripting per case.
  stub_->script("GET", kTokenInfoPath, StubReply::json({{"code", 200}}), IdentityStub::kSticky);
  stub_->script("POST", kTokenPath, StubReply::json({{"access_token", "C-AT2"}}),
                IdentityStub::kSticky);
  // The clock stands at 1700000000.25.
  const std::pair<const char*, bool> cases[] = {
      {"1700000600.250001", true},  {"1700000600.250000", false}, {"1700000599.250000", false},
      {"1699999000.000000", false}, {"not a number", false},      {"", false},
  };
  for (const auto& [expiry, valid] : cases) {
    SCOPED_TRACE(expiry);
    stub_->clearRequests();
    // Only the expiry key is written. The "" case deletes it, which tests an absent expiry.
    writeStore({{kExpiryKey, expiry}});
    const json received = sessionCheck();
    // A refresh answer carries no "status", so the default "" makes every refreshing case count as
    // not valid.
    EXPECT_EQ(received.value("status", "") == "true", valid) << received.dump();
    // A valid expiry ends the check after tokeninfo. Each other case sends exactly one child
    // refresh.
    EXPECT_EQ(stub_->requestsTo("POST", kTokenPath).size(), valid ? 0u : 1u);
  }

  // A stored expiry that does not decrypt counts as no expiry.
  stub_->clearRequests();
  // This writes raw text under the key directly into the defaults, bypassing storePass.
  platform::NSUserDefaults::standardUserDefaults().setObject("not encrypted", kExpiryKey);
  // The check then refreshes, and the completion receives the scripted token reply unchanged.
  EXPECT_EQ(sessionCheck(), (json{{"access_token", "C-AT2"}}));
}

TEST_F(SessionCheck, RequestsNameBothClientsAndTheDebugTextFollowsThem) {
  // No parent tokens stored: the check and the parent refresh send a single space in their place.
  writeStore({{"accessToken1st", ""}, {"refreshToken1st", ""}});
  // The three scripts are used in order: tokeninfo answers "expired", the first token POST is the
  // parent refresh, and the second is the child refresh.
  const json expiredReply = {{"error", {{"code", 1403007}, {"message", "expired"}}}};
  const json parentReply = {{"access_token", "P-AT2"}};
  const json childReply = {{"code", 200}, {"access_token", "C-AT2"}, {"expires_in", 60}};
  stub_->script("GET", kTokenInfoPath, StubReply::json(expiredReply));
  stub_->script("POST", kTokenPath, StubReply::json(parentReply));
  stub_->script("POST", kTokenPath, StubReply::json(childReply));

  // After the parent renewal, the completion receives the child reply as it arrived.
  EXPECT_EQ(sessionCheck(), childReply);

  const auto requests = stub_->requests();
  // The three requests are the check, the parent refresh and the child refresh.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Content-Type"), OrvoIDService::kFormContentType);
  }
  // "%20" is the percent-encoded space. The check sends its token in the query and leaves the body
  // empty.
  EXPECT_EQ(requests[0].rawQuery, "access_token=%20");
  EXPECT_EQ(requests[0].body, "");
  const std::string extras = sdk()->getExtras();
  using Form = std::map<std::string, std::string>;
  const Form parentFields = {{"client_id", TokenModel::kParentClientId},
                             {"client_secret", TokenModel::kParentClientSecret},
                             {"extras", extras},
                             {"grant_type", "refresh_token"},
                             {"refresh_token", " "}};
  const Form childFields = {{"client_id", TokenModel::kAppClientId},
                            {"client_secret", TokenModel::kAppClientSecret},
                            {"extras", extras},
                            {"grant_type", "refresh_token"},
                            {"refresh_token", "C-RT"}};
  EXPECT_EQ(requests[1].form(), parentFields);
  EXPECT_EQ(requests[2].form(), childFields);

  // Only the parent access token is renewed, in the store and in memory.
  EXPECT_EQ(OrvoIDAuthentication::getPassForKey("accessToken1st"), "P-AT2");
  // The parent reply held no refresh token, and the stored one stays deleted.
  EXPECT_EQ(OrvoIDAuthentication::getPassForKey("refreshToken1st"), "");
  EXPECT_EQ(sdk()->state().accessToken1st, "P-AT2");
  // kNow plus expires_in of 60: 1700000000.25 + 60 = 1700000060.25.
  EXPECT_EQ(OrvoIDAuthentication::getPassForKey(kExpiryKey), "1700000060.250000");

  // Each logged response is followed by a line of 38 '=' characters.
  const std::string separator(38, '=');
  const json printedChildFields(childFields);
  // The log order is: the tokeninfo response with its label, then the parent reply without a
  // label, then both client ids, the child's form fields printed as JSON, and the child response.
  // A separator follows each response.
  EXPECT_EQ(OrvoIDAuthentication::getLogAllOutput()->str(),
            "checkParentToken::response : " + platform::describe(expiredReply) + separator +
                platform::describe(parentReply) + separator + "clientIDParent : " +
                TokenModel::kParentClientId + "clientID : " + TokenModel::kAppClientId +
                "parameters : " + platform::describe(printedChildFields) +
                "refreshAccessToken::response : " + platform::describe(childReply) + separator);
}

// A host that configures the SDK again while a request is under way reads the reply's entry in
// the new debug text, the one the instance has when the reply arrives.
TEST_F(SessionCheck, RepliesGoToTheDebugTextOfTheirArrival) {
  const std::string separator(38, '=');
  const json info = {{"code", 200}};
  const json grant = {{"code", 200}, {"access_token", "P-AT2"}};
  // The 0.3 s delay keeps each request in flight while initWithClientID runs again below.
  auto delayed = [](const json& body) {
    auto reply = StubReply::json(body);
    reply.delaySeconds = 0.3;
    return reply;
  };
  stub_->script("GET", kTokenInfoPath, delayed(info));
  stub_->script("POST", kTokenPath, delayed(grant));
  // An expiry 3600 s ahead lets the check finish after tokeninfo alone.
  writeStore({{kExpiryKey, "1700003600.250000"}});

  int calls = 0;
  sdk()->refreshAccessToken([&](const json&) { ++calls; });
  sdk()->initWithClientID(TokenModel::kAppClientId, TokenModel::kAppClientSecret);
  awaitOnce(calls);
  // The log holds only the reply's entry. Whatever the first init's instance had logged is gone,
  // and the reply was written into the text that was current when it arrived.
  EXPECT_EQ(OrvoIDAuthentication::getLogAllOutput()->str(),
            "checkParentToken::response : " + platform::describe(info) + separator);

  calls = 0;
  // This overload takes the refresh token, client id and secret explicitly. Either callback
  // counts, so awaitOnce checks that exactly one of them ran once.
  sdk()->refreshAccessToken(
      std::optional<std::string>("P-RT"), TokenModel::kParentClientId,
      TokenModel::kParentClientSecret, [&](const std::optional<std::string>&) { ++calls; },
      [&](const json&) { ++calls; });
  sdk()->initWithClientID(TokenModel::kAppClientId, TokenModel::kAppClientSecret);
  awaitOnce(calls);
  // Here the reply is logged bare, with no label or separator.
  EXPECT_EQ(OrvoIDAuthentication::getLogAllOutput()->str(), platform::describe(grant));
}

TEST_F(SessionCheck, ParentReplyWithoutTokenLeavesTheParentTokenUnsetInMemory) {
  // A value set beforehand makes it visible when the parent reply clears the in-memory token.
  sdk()->updateState([](OrvoIDAuthentication::State& s) { s.accessToken1st = "before"; });
  stub_->script("GET", kTokenInfoPath, tokenError(1403007, "expired"));
  stub_->script("POST", kTokenPath, StubReply::json({{"code", 200}}));
  stub_->script("POST", kTokenPath, StubReply::json({{"access_token", "C-AT2"}}));
  sessionCheck();
  // A parent reply without access_token leaves the in-memory token unset, while the stored one
  // keeps its earlier value P-AT.
  EXPECT_FALSE(sdk()->state().accessToken1st.has_value());
  EXPECT_EQ(OrvoIDAuthentication::getPassForKey("accessToken1st"), "P-AT");
}

// The service's own verdicts, from the tokens it issued: valid, expired (renewed with the parent
// client), and invalid (signed out, the child tokens revoked at the service).
TEST_F(SessionCheck, AgainstTheServiceModel) {
  // The model issues real tokens and gives its own verdicts on them, instead of relying on
  // scripted replies.
  auto& model = stub_->tokens();
  const auto parent = model.issueParentTokens("somchai");
  const auto child = model.issueTokens("somchai", TokenModel::kAppClientId);
  writeStore({{"accessToken1st", parent.accessToken},
              {"refreshToken1st", parent.refreshToken},
              {"accessToken2st", child.accessToken},
              {"refreshToken2st", child.refreshToken}});

  // writeStore left the expiry from SetUp in place, 10 s in the past, so this first check
  // refreshes the child.
  json received = sessionCheck();
  ASSERT_TRUE(received.contains("access_token")) << received.dump();
  // The refresh answer returns the same child refresh token that was stored.
  EXPECT_EQ(received["refresh_token"], child.refreshToken);
  EXPECT_EQ(OrvoIDAuthentication::getAccessToken(), received["access_token"]);

  model.markExpired(parent.accessToken);
  // Deleting the expiry makes the child step refresh again after the parent renewal.
  writeStore({{kExpiryKey, ""}});
  received = sessionCheck();
  EXPECT_TRUE(received.contains("access_token")) << received.dump();
  const std::string renewedParent = OrvoIDAuthentication::getPassForKey("accessToken1st");
  EXPECT_NE(renewedParent, parent.accessToken);
  ASSERT_TRUE(model.lookup(renewedParent));
  // The renewed parent token was issued to the parent client, which shows the parent refresh used
  // the parent client's id.
  EXPECT_EQ(model.lookup(renewedParent)->clientId, TokenModel::kParentClientId);

  model.markInvalid(renewedParent);
  // This is read before the check, because signing out deletes the stored child token that the
  // revoke then targets.
  const std::string lastChild = OrvoIDAuthentication::getAccessToken();
  received = sessionCheck();
  EXPECT_EQ(received["description"], "OrvoID App has been logged out.");
  auto& loop = platform::RunLoop::main();
  // The sign-out finishes after the answer, so the store and the service are polled for up to 5 s
  // each.
  EXPECT_TRUE(loop.runUntil([] { return !OrvoIDAuthentication::checkHasLogin(); }, 5));
  EXPECT_TRUE(loop.runUntil(
      [&] { return model.lookup(lastChild)->state == identitystub::TokenState::Invalid; }, 5));
}

TEST_F(SessionCheck, OverlappingChecksEachAnswerOnce) {
  auto& model = stub_->tokens();
  const auto parent = model.issueParentTokens("alice");
  const auto child = model.issueTokens("alice", TokenModel::kAppClientId);
  writeStore({{"accessToken1st", parent.accessToken},
              {"refreshToken1st", parent.refreshToken},
              {"accessToken2st", child.accessToken},
              {"refreshToken2st", child.refreshToken}});
  // Child tokens that are due at once, so every run refreshes; one tokeninfo reply is held back,
  // so the runs cross.
  model.setAccessTokenLifetime(0);
  // The single delayed tokeninfo reply is used once. The other runs get the model's immediate
  // answers and overtake the first.
  stub_->script("GET", kTokenInfoPath, [] {
    auto reply = StubReply::json({{"code", 200}});
    reply.delaySeconds = 0.3;
    return reply;
  }());

  constexpr int kChecks = 4;
  int calls[kChecks] = {};
  json received[kChecks];
  std::vector<int> order;
  for (int i = 0; i < kChecks; ++i) {
    // i is captured by value so each callback records into its own slot.
    sdk()->refreshAccessToken([&, i](const json& dictionary) {
      ++calls[i];
      received[i] = dictionary;
      order.push_back(i);
    });
  }
  auto& loop = platform::RunLoop::main();
  EXPECT_TRUE(loop.runUntil([&] { return order.size() >= kChecks; }, 10));
  // The extra pump lets a second call of any callback show up before the counts are checked.
  loop.runFor(0.1);
  for (int i = 0; i < kChecks; ++i) {
    EXPECT_EQ(calls[i], 1) << i;
    EXPECT_TRUE(received[i].contains("access_token")) << received[i].dump();
  }
  // Four child refreshes for four checks show that none of the overlapping runs shared or skipped
  // another's refresh.
  EXPECT_EQ(stub_->requestsTo("POST", kTokenPath).size(), std::size_t{kChecks});
  // The stub lives for the whole suite, so a lifetime of 0 would otherwise carry into later tests.
  model.setAccessTokenLifetime(3600);
}

TEST_F(SessionCheck, SilentRefreshStoresOnlyWhatASoundReplyHolds) {
  struct Case {
    const char* name;
    StubReply reply;
    Store after;  // changes to the signed-in store
  };
  // The "success" case stores its tokens despite code 500, so the silent refresh does not read the
  // code. An error object, a body that is not JSON, or an HTTP 500 each leave the store as it was.
  const Case cases[] = {
      {"success",
       StubReply::json({{"code", 500}, {"access_token", "N-AT"}, {"refresh_token", "N-RT"}}),
       {{"accessToken2st", "N-AT"}, {"refreshToken2st", "N-RT"}}},
      {"error", StubReply::json({{"error", {{"message", "no"}}}, {"access_token", "N-AT"}}), {}},
      {"not JSON", StubReply::text("nope"), {}},
      {"transport failure", StubReply::json({{"access_token", "N-AT"}}, 500), {}},
  };
  auto& loop = platform::RunLoop::main();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeStore(signedIn());
    stub_->clearRequests();
    stub_->script("POST", kTokenPath, c.reply);
    // Without a completion, only the store and the request show what happened.
    sdk()->refreshAccessToken();
    const Store after = merged(signedIn(), c.after);
    // The code first waits for the request, then gives the store up to 1 s to change. The final
    // 0.1 s lets a late write show.
    EXPECT_TRUE(loop.runUntil([&] { return stub_->requestCount() == 1; }, 5));
    loop.runUntil([&] { return readStore() == after; }, 1);
    loop.runFor(0.1);
    EXPECT_EQ(readStore(), after);
    ASSERT_EQ(stub_->requestCount(), 1u);
    EXPECT_EQ(stub_->requests()[0].form()["refresh_token"], "C-RT");
  }

  // Without a child refresh token the tokens go, at once and without a request.
  stub_->clearRequests();
  // The other keys still hold signedIn() values from the last case.
  writeStore({{"refreshToken2st", ""}});
  sdk()->refreshAccessToken();
  // This is checked right after the call, with no pumping, so the clearing must happen
  // synchronously.
  EXPECT_EQ(readStore(), merged(signedIn(), kSignedOut));
  loop.runFor(0.1);
  EXPECT_EQ(stub_->requestCount(), 0u);
}

}  // namespace
}  // namespace sessiontest
