// An instance other than the shared one, let go by its owner while its requests are under way:
// each request holds the instance until its reply has been handled, so the reply finds it (no use
// after free, which AddressSanitizer would catch) and the caller hears exactly once.
#include <memory>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "platform/foundation/RunLoop.h"
#include "tests/sign_in/SignInFixture.h"

namespace signin {
namespace {

using identitystub::StubReply;
using identitystub::TokenModel;
using nlohmann::json;

using InstanceLifetimeTest = SignInTest;

// A reply that comes well after the owner has let go.
StubReply late(StubReply reply) {
  reply.delaySeconds = 0.3;
  return reply;
}

// Starts one operation with counting callbacks and pumps until it has answered (and a little
// longer, so that a second answer would show).
template <class Start>
Outcome answerOf(const Start& start) {
  Outcome out;
  auto completed = [&out](const json& value) {
    ++out.completed;
    out.value = value;
  };
  auto failed = [&out](const json& value) {
    ++out.failed;
    out.value = value;
  };
  start(OrvoIDAuthentication::DictionaryBlock(completed),
        OrvoIDAuthentication::FailedBlock(failed));
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return out.calls() > 0; }, 10));
  platform::RunLoop::main().runFor(0.1);
  return out;
}

std::shared_ptr<OrvoIDAuthentication> configuredInstance() {
  auto sdk = std::make_shared<OrvoIDAuthentication>();
  sdk->initWithClientID(TokenModel::kAppClientId, TokenModel::kAppClientSecret);
  return sdk;
}

TEST_F(InstanceLifetimeTest, ExchangeAnswersOnceAfterItsInstanceWasLetGo) {
  stub_->script(
      "POST", "/rest/oauth2app/token",
      late(StubReply::json({{"access_token", "A2"}, {"refresh_token", "R2"}, {"expires_in", 60}})));
  stub_->script("GET", "/profile/me", late(StubReply::json({{"name", "late"}})));
  auto sdk = configuredInstance();
  std::weak_ptr<OrvoIDAuthentication> watched = sdk;
  auto out = answerOf([&](auto completed, auto failed) {
    sdk->getClientCredentialsPofile("P1", "R1", completed, failed);
    sdk.reset();
    EXPECT_FALSE(watched.expired());  // the request holds it
  });
  EXPECT_EQ(out.completed, 1);
  EXPECT_EQ(out.calls(), 1);
  EXPECT_EQ(out.value, (json{{"name", "late"}}));
  EXPECT_EQ(OrvoIDAuthentication::getPassForKey("accessToken2st"), "A2");
  EXPECT_EQ(OrvoIDAuthentication::getPassForKey("accessToken1st"), "P1");
  // Once the last reply has been handled, nothing holds the instance any more.
  EXPECT_TRUE(pumpUntil([&] { return watched.expired(); }, 2));
}

TEST_F(InstanceLifetimeTest, SessionCheckAndSignOutAnswerOnceAfterTheirInstanceWasLetGo) {
  for (const char* key :
       {"accessToken1st", "refreshToken1st", "accessToken2st", "refreshToken2st"}) {
    OrvoIDAuthentication::storePass(std::optional<std::string>(std::string("v-") + key), key);
  }
  OrvoIDAuthentication::storePass(std::optional<std::string>("0.000000"), kExpiryKey);

  // The session check: tokeninfo, then the child refresh, both answering late.
  stub_->script("GET", "/rest/oauth2app/tokeninfo", late(StubReply::json({{"ok", true}})));
  stub_->script("POST", "/rest/oauth2app/token",
                late(StubReply::json({{"access_token", "A3"}, {"expires_in", 60}})));
  auto sdk = configuredInstance();
  std::weak_ptr<OrvoIDAuthentication> watched = sdk;
  auto checked = answerOf([&](auto completed, auto) {
    sdk->refreshAccessToken(completed);
    sdk.reset();
  });
  EXPECT_EQ(checked.completed, 1);
  EXPECT_EQ(checked.value.value("access_token", ""), "A3");
  EXPECT_EQ(stub_->requestsTo("POST", "/rest/oauth2app/token").size(), 1u);
  EXPECT_TRUE(pumpUntil([&] { return watched.expired(); }, 2));

  // The sign-out: the revoke answers late.
  stub_->script("POST", "/rest/oauth2app/revoke", late(StubReply::json({{"code", 200}})));
  sdk = configuredInstance();
  watched = sdk;
  auto signedOut = answerOf([&](auto completed, auto failed) {
    sdk->logoutSuccess([completed] { completed(json()); }, failed);
    sdk.reset();
  });
  EXPECT_EQ(signedOut.completed, 1);
  EXPECT_EQ(signedOut.calls(), 1);
  EXPECT_FALSE(OrvoIDAuthentication::checkHasLogin());
  EXPECT_TRUE(pumpUntil([&] { return watched.expired(); }, 2));
}

TEST_F(InstanceLifetimeTest, AnInstanceNoSharedPointerOwnsSendsNothing) {
  OrvoIDAuthentication unowned;
  unowned.initWithClientID(TokenModel::kAppClientId, TokenModel::kAppClientSecret);
  EXPECT_THROW(unowned.getClientCredentialsPofile("P1", "R1", nullptr, nullptr), std::bad_weak_ptr);
  settle();
  EXPECT_EQ(stub_->requestCount(), 0u);
}

}  // namespace
}  // namespace signin
