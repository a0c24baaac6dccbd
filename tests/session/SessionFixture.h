#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDService.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/HTTPTransport.h"
#include "platform/net/NSHTTPCookieStorage.h"
#include "testing/identity_stub/IdentityStub.h"
#include "tests/support/ServiceStand.h"

namespace sessiontest {

using identitystub::IdentityStub;
using identitystub::StubReply;
using identitystub::TokenModel;
using nlohmann::json;

constexpr const char* kExpiryKey = "hlyrermeuy15221uceHFdiegqi";
constexpr const char* kTokenPath = "/rest/oauth2app/token";
constexpr const char* kTokenInfoPath = "/rest/oauth2app/tokeninfo";
constexpr const char* kRevokePath = "/rest/oauth2app/revoke";
// A fixed wall clock with a fraction, so expiry texts are exact.
constexpr double kNow = 1700000000.25;

// The stored values a session check reads and writes, by key ("" when absent).
using Store = std::map<std::string, std::string>;

inline Store readStore() {
  Store store;
  for (const char* key : {"accessToken1st", "refreshToken1st", "accessToken2st", "refreshToken2st",
                          "username", kExpiryKey}) {
    store[key] = OrvoIDAuthentication::getPassForKey(key);
  }
  return store;
}

inline Store merged(Store base, const Store& changes) {
  for (const auto& [key, value] : changes) base[key] = value;
  return base;
}

inline void writeStore(const Store& store) {
  for (const auto& [key, value] : store) {
    if (value.empty()) {
      OrvoIDAuthentication::deletePassforKey(key);
    } else {
      OrvoIDAuthentication::storePass(value, key);
    }
  }
}

// The stand-in service for the whole suite, a configured SDK on a fixed clock, and a signed-in
// store with an expired child token for every test.
class SessionFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stand_ = new testsupport::ServiceStand();
    stub_ = &stand_->stub();
  }
  static void TearDownTestSuite() {
    delete stand_;
    stand_ = nullptr;
    stub_ = nullptr;
  }

  void SetUp() override {
    stub_->clearScripts();
    stub_->clearRequests();
    platform::WallClock::setTestTime(kNow);
    OrvoIDAuthentication::setLanguage("en");
    sdk()->setIsDevMode(false);
    sdk()->initWithClientID(TokenModel::kAppClientId, TokenModel::kAppClientSecret);
    sdk()->setFinishedBlock(nullptr);
    sdk()->setFailedBlock(nullptr);
    writeStore(signedIn());
    platform::NSHTTPCookie cookie;
    cookie.name = "session";
    cookie.value = "abc";
    cookie.domain = "member.orvoid.example";
    platform::NSHTTPCookieStorage::sharedHTTPCookieStorage().setCookie(cookie);
  }
  void TearDown() override {
    // Nothing of this test may reach the next one.
    platform::RunLoop::main().runFor(0.05);
    platform::WallClock::setTestTime(std::nullopt);
  }

  static std::shared_ptr<OrvoIDAuthentication> sdk() {
    return OrvoIDAuthentication::sharedInstance();
  }

  // All four tokens, a user name and a child expiry ten seconds in the past.
  static Store signedIn() {
    return {{"accessToken1st", "P-AT"}, {"refreshToken1st", "P-RT"},
            {"accessToken2st", "C-AT"}, {"refreshToken2st", "C-RT"},
            {"username", "somchai"},    {kExpiryKey, "1699999990.250000"}};
  }

  static std::size_t cookieCount() {
    return platform::NSHTTPCookieStorage::sharedHTTPCookieStorage().cookies().size();
  }

  // Pumps until `count` is at least 1, then a little longer so that a second call would show.
  static void awaitOnce(const int& count) {
    auto& loop = platform::RunLoop::main();
    EXPECT_TRUE(loop.runUntil([&] { return count > 0; }, 10)) << "no callback";
    loop.runFor(0.1);
    EXPECT_EQ(count, 1);
  }

  // Runs one session check to its completion and returns what the completion received.
  static json sessionCheck() {
    int calls = 0;
    json received;
    sdk()->refreshAccessToken([&](const json& dictionary) {
      ++calls;
      received = dictionary;
    });
    awaitOnce(calls);
    return received;
  }

  static std::vector<std::string> requestPaths() {
    std::vector<std::string> paths;
    for (const auto& request : stub_->requests()) paths.push_back(request.path);
    return paths;
  }

  static testsupport::ServiceStand* stand_;
  static IdentityStub* stub_;
};

inline testsupport::ServiceStand* SessionFixture::stand_ = nullptr;
inline IdentityStub* SessionFixture::stub_ = nullptr;

}  // namespace sessiontest
