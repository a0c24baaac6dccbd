// Sign-out, the logout with its two refreshes, and the child token renewal, against the stand-in
// identity service over HTTPS.
#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/session/SessionFixture.h"

namespace sessiontest {
namespace {

using SignOut = SessionFixture;

// Sign-out removes the four tokens but leaves the username and the signed-in expiry in place.
const Store kCleared = {{"accessToken1st", ""},  {"refreshToken1st", ""},
                        {"accessToken2st", ""},  {"refreshToken2st", ""},
                        {"username", "somchai"}, {kExpiryKey, "1699999990.250000"}};

// How often each callback of a pair ran, and what the failure got.
struct PairCalls {
  int finished = 0;
  int failed = 0;
  json result;
  // The thread the failure callback ran on, compared with the caller's thread.
  std::thread::id failedOn;

  // The returned callbacks capture this, so a PairCalls must outlive every callback it hands out.
  OrvoIDAuthentication::FinishedBlock onFinished() {
    return [this] { ++finished; };
  }
  OrvoIDAuthentication::FailedBlock onFailed() {
    return [this](const json& r) {
      ++failed;
      result = r;
      failedOn = std::this_thread::get_id();
    };
  }
  int total() const { return finished + failed; }
};

TEST_F(SignOut, MissingTokenClearsAndFailsBeforeReturningOnTheCallersThread) {
  // The tokens are listed in the order they are checked, each with the exact console line,
  // including its trailing space, that names it.
  const std::pair<const char*, const char*> cases[] = {
      {"accessToken2st", "access_token_child == nil "},
      {"refreshToken2st", "refresh_access_token_child == nil "},
      {"accessToken1st", "access_token_parent == nil "},
      {"refreshToken1st", "refresh_access_parent == nil "},
  };
  // A queue whose thread differs from the test thread, so "the caller's thread" can be told apart.
  platform::DispatchQueue queue("module queue");
  for (const auto& [missing, line] : cases) {
    SCOPED_TRACE(missing);
    writeStore(signedIn());
    writeStore({{missing, ""}});
    // Only the first missing token is named, even when a later one is missing too.
    if (std::string(missing) == "accessToken2st") writeStore({{"refreshToken1st", ""}});
    // A password and existing debug text are set so that clearing them can be seen.
    sdk()->updateState([](OrvoIDAuthentication::State& s) { s.password_ = "secret"; });
    sdk()->debugText()->append("earlier");
    stub_->clearRequests();

    platform::ConsoleCapture console(true);
    PairCalls calls;
    int answeredBeforeReturn = -1;
    std::thread::id queueThread;
    // sync waits for the block to finish. Counting answers inside it shows that the failure ran
    // before logoutSuccess returned.
    queue.sync([&] {
      queueThread = std::this_thread::get_id();
      sdk()->logoutSuccess(calls.onFinished(), calls.onFailed());
      answeredBeforeReturn = calls.total();
    });

    EXPECT_EQ(answeredBeforeReturn, 1);
    EXPECT_EQ(calls.failedOn, queueThread);
    EXPECT_EQ(calls.result,
              (json{{"status", "false"},
                    {"description", OrvoIDService::localized("you_havent_logged_in")}}));
    // Exactly one line: only the first missing token in check order is named.
    EXPECT_EQ(console.lines(), std::vector<std::string>{line});
    // One missing token is enough for all four to be cleared.
    EXPECT_EQ(readStore(), kCleared);
    EXPECT_EQ(cookieCount(), 0u);
    EXPECT_FALSE(sdk()->state().password_.has_value());
    EXPECT_EQ(sdk()->debugText()->str(), "");
    platform::RunLoop::main().runFor(0.1);
    EXPECT_EQ(calls.total(), 1);
    EXPECT_EQ(stub_->requestCount(), 0u);
    // The cookie is restored so that the next case's count of zero again shows a deletion.
    platform::NSHTTPCookie cookie;
    cookie.name = "again";
    cookie.domain = "member.orvoid.example";
    platform::NSHTTPCookieStorage::sharedHTTPCookieStorage().setCookie(cookie);
  }
}

TEST_F(SignOut, RevokeClearsTheStoreWhateverTheServiceAnswers) {
  const std::pair<const char*, StubReply> cases[] = {
      {"answered", StubReply::json({{"code", 200}})},
      {"error status", StubReply::json({{"error", {{"message", "no"}}}}, 500)},
      {"not JSON", StubReply::text("<html>")},
      {"connection dropped", StubReply::dropped()},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    writeStore(signedIn());
    stub_->clearRequests();
    stub_->script("POST", kRevokePath, reply);

    PairCalls calls;
    sdk()->logoutSuccess(calls.onFinished(), calls.onFailed());
    // With all tokens present, nothing is answered until the revoke request completes.
    EXPECT_EQ(calls.total(), 0);
    // The finished callback runs exactly once, whatever the service answers, even on a dropped
    // connection.
    awaitOnce(calls.finished);
    EXPECT_EQ(calls.failed, 0);
    EXPECT_EQ(readStore(), kCleared);
    EXPECT_EQ(cookieCount(), 0u);
    EXPECT_FALSE(OrvoIDAuthentication::checkHasLogin());

    const auto requests = stub_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, kRevokePath);
    // The query carries a fixed access_token value. The stored child tokens go in the form body.
    EXPECT_EQ(requests[0].rawQuery, "access_token=e078cfc55d862ecf41e6f0a930090a786b454d21");
    EXPECT_EQ(requests[0].header("Content-Type"), OrvoIDService::kFormContentType);
    const std::map<std::string, std::string> fields = {{"access_token", "C-AT"},
                                                       {"by", "session"},
                                                       {"extras", sdk()->getExtras()},
                                                       {"refresh_token", "C-RT"}};
    EXPECT_EQ(requests[0].form(), fields);
  }
}

TEST_F(SignOut, OverlappingSignOutsEachAnswerTheirOwnPairOnce) {
  auto slow = StubReply::json({{"code", 200}});
  slow.delaySeconds = 0.2;
  // The count of 2 lets both overlapping revokes receive the delayed reply.
  stub_->script("POST", kRevokePath, slow, 2);
  PairCalls first, second;
  sdk()->logoutSuccess(first.onFinished(), first.onFailed());
  sdk()->logoutSuccess(second.onFinished(), second.onFailed());
  auto& loop = platform::RunLoop::main();
  EXPECT_TRUE(loop.runUntil([&] { return first.total() + second.total() >= 2; }, 10));
  loop.runFor(0.1);
  // Each sign-out answered its own pair exactly once, with no callback crossing to the other pair.
  EXPECT_EQ(first.finished, 1);
  EXPECT_EQ(second.finished, 1);
  EXPECT_EQ(first.failed + second.failed, 0);

  // A later revoke reports to the held pair, which has answered already.
  writeStore(signedIn());
  sdk()->revokeToken();
  EXPECT_TRUE(loop.runUntil([] { return !OrvoIDAuthentication::checkHasLogin(); }, 10));
  loop.runFor(0.1);
  // The count stays at 1: the later revoke adds no call to a pair that has already answered.
  EXPECT_EQ(second.finished, 1);
}

// refreshTokensSent lists the refresh token of each token request, in order. failure is compared
// only when finished is 0, and after is compared with the whole store.
struct LogoutRow {
  const char* name;
  Store before;                      // changes to the signed-in store
  std::vector<StubReply> refreshes;  // the token endpoint's replies, in order
  std::vector<std::string> refreshTokensSent;
  bool revoked;
  int finished;
  json failure;
  Store after;  // the whole store afterwards
};

TEST_F(SignOut, LogoutRefreshesBothGenerationsBeforeTheRevoke) {
  const std::string internet = OrvoIDService::localized("somtheing_went_wrong_internet");
  const auto parentOK = StubReply::json({{"access_token", "P-AT2"}, {"refresh_token", "P-RT2"}});
  const auto childOK = StubReply::json({{"code", 200}, {"access_token", "C-AT2"}});
  // Only the parent access token changes in the store, even though parentOK also carries refresh
  // token P-RT2.
  Store parentRenewed = signedIn();
  parentRenewed["accessToken1st"] = "P-AT2";

  // A parent refusal stops before the child refresh and leaves the store untouched. A child
  // transport failure keeps the renewed parent token. A missing parent refresh token still lets
  // both refreshes succeed, but the revoke then clears the store and fails.
  const LogoutRow rows[] = {
      {"both refreshed, then revoked",
       {},
       {parentOK, childOK},
       {"P-RT", "C-RT"},
       true,
       1,
       {},
       kCleared},
      {"parent refresh refused",
       {},
       {StubReply::json({{"error", {{"message", "Bad refresh"}}}})},
       {"P-RT"},
       false,
       0,
       {{"status", "false"}, {"description", "Bad refresh"}},
       signedIn()},
      {"child refresh fails in transport",
       {},
       {parentOK, StubReply::text("", 500)},
       {"P-RT", "C-RT"},
       false,
       0,
       {{"status", "false"}, {"description", internet}},
       parentRenewed},
      {"no parent refresh token: a space is sent, then the revoke finds it missing",
       {{"refreshToken1st", ""}},
       {parentOK, childOK},
       {" ", "C-RT"},
       false,
       0,
       {{"status", "false"}, {"description", OrvoIDService::localized("you_havent_logged_in")}},
       kCleared},
  };

  auto& loop = platform::RunLoop::main();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    writeStore(merged(signedIn(), row.before));
    stub_->clearRequests();
    stub_->clearScripts();
    for (const auto& reply : row.refreshes) stub_->script("POST", kTokenPath, reply);

    PairCalls calls;
    // logout answers through the blocks set on the instance, not through parameters.
    sdk()->setFinishedBlock(calls.onFinished());
    sdk()->setFailedBlock(calls.onFailed());
    // logout returns false at once, before any callback has run.
    EXPECT_FALSE(sdk()->logout());
    EXPECT_EQ(calls.total(), 0);
    EXPECT_TRUE(loop.runUntil([&] { return calls.total() > 0; }, 10));
    loop.runFor(0.1);
    EXPECT_EQ(calls.total(), 1);
    EXPECT_EQ(calls.finished, row.finished);
    if (!row.finished) {
      EXPECT_EQ(calls.result, row.failure);
    }
    EXPECT_EQ(readStore(), row.after);

    const auto refreshes = stub_->requestsTo("POST", kTokenPath);
    ASSERT_EQ(refreshes.size(), row.refreshTokensSent.size());
    for (std::size_t i = 0; i < refreshes.size(); ++i) {
      auto form = refreshes[i].form();
      EXPECT_EQ(form["refresh_token"], row.refreshTokensSent[i]);
      // The first refresh uses the parent client and the second uses the app client.
      EXPECT_EQ(form["client_id"], i == 0 ? TokenModel::kParentClientId : TokenModel::kAppClientId);
      EXPECT_EQ(form["grant_type"], "refresh_token");
    }
    const auto revokes = stub_->requestsTo("POST", kRevokePath);
    ASSERT_EQ(revokes.size(), row.revoked ? 1u : 0u);
    // The revoke names the child access token that the refresh has just stored.
    if (row.revoked) {
      EXPECT_EQ(revokes[0].form()["access_token"], "C-AT2");
    }
  }
}

TEST_F(SignOut, GetAccessTokenRenewsTheChildAccessTokenOnly) {
  stub_->script("POST", kTokenPath,
                StubReply::json({{"access_token", "C-AT2"}, {"refresh_token", "C-RT2"}}));
  int successes = 0, failures = 0;
  std::optional<std::string> token;
  sdk()->getAccessToken(
      [&](const std::optional<std::string>& t) {
        ++successes;
        token = t;
      },
      [&](const json&) { ++failures; });
  awaitOnce(successes);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(token, "C-AT2");
  // Only the child access token changes. The reply's refresh token C-RT2 is not stored.
  Store expected = signedIn();
  expected["accessToken2st"] = "C-AT2";
  EXPECT_EQ(readStore(), expected);

  // No stored child refresh token: the empty text is sent, and the service's refusal (from its
  // own model) reaches the failure callback unchanged.
  writeStore({{"refreshToken2st", ""}});
  stub_->clearRequests();
  json result;
  sdk()->getAccessToken([&](const std::optional<std::string>&) { ++successes; },
                        [&](const json& r) {
                          ++failures;
                          result = r;
                        });
  awaitOnce(failures);
  // successes still counts the first call only.
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(result, (json{{"status", "false"}, {"description", "Invalid refresh token"}}));
  ASSERT_EQ(stub_->requestCount(), 1u);
  // The deleted token is sent as the empty text.
  EXPECT_EQ(stub_->requests()[0].form()["refresh_token"], "");
}

}  // namespace
}  // namespace sessiontest
