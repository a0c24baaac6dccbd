// The request conventions against the stand-in identity service over real HTTPS.
#include <gtest/gtest.h>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDService.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/HTTPTransport.h"
#include "testing/identity_stub/IdentityStub.h"
#include "tests/support/ServiceStand.h"

namespace {

using identitystub::IdentityStub;
using identitystub::StubReply;
using Role = OrvoIDService::Role;

// One service stand serves the whole suite. stub_ points into it, so both are cleared together in
// teardown.
class ServiceIntegration : public ::testing::Test {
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
  // Clearing scripts and recorded requests lets each test see only its own traffic. Resetting the
  // timeouts undoes any setTimeouts call from an earlier test.
  void SetUp() override {
    stub_->clearScripts();
    stub_->clearRequests();
    OrvoIDService::resetTimeouts();
  }

  // Outcome of one request: how often each callback ran and what it got.
  struct Outcome {
    int successes = 0, failures = 0;
    std::string body;
    platform::HTTPError error;
  };
  // Runs OrvoIDService::send and pumps the main run loop for up to 20 seconds until a callback has
  // run. It then pumps for another 0.05 seconds so that a second callback would be counted, and
  // expects exactly one in total. The callbacks write into out by reference, so they must run
  // before this function returns.
  Outcome send(const std::string& method, const std::string& url,
               const std::map<std::string, std::string>& fields, bool contentType) {
    Outcome out;
    OrvoIDService::send(
        method, url, fields, contentType,
        [&](const std::string& body) {
          ++out.successes;
          out.body = body;
        },
        [&](const platform::HTTPError& error) {
          ++out.failures;
          out.error = error;
        });
    auto& loop = platform::RunLoop::main();
    EXPECT_TRUE(loop.runUntil([&] { return out.successes + out.failures > 0; }, 20));
    loop.runFor(0.05);  // a second callback would show up here
    EXPECT_EQ(out.successes + out.failures, 1);
    return out;
  }

  static testsupport::ServiceStand* stand_;
  static IdentityStub* stub_;
};
testsupport::ServiceStand* ServiceIntegration::stand_ = nullptr;
IdentityStub* ServiceIntegration::stub_ = nullptr;

// With contentType true, even a GET with an empty body carries the form Content-Type, spelled
// "charset=UTF8". With false, no Content-Type header is sent.
TEST_F(ServiceIntegration, ContentTypeOnTheTokeninfoGetAndNoneOnTheProfileGet) {
  stub_->script("GET", "/rest/oauth2app/tokeninfo", StubReply::json({{"ok", true}}));
  stub_->script("GET", "/profile/me", StubReply::json({{"name", "x"}}));
  send("GET",
       OrvoIDService::baseURL(Role::Authorisation, false) +
           "/rest/oauth2app/tokeninfo?access_token=abc",
       {}, true);
  send("GET",
       OrvoIDService::baseURL(Role::Data, false) + "/profile/me?access_token=abc&format=json", {},
       false);
  auto requests = stub_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF8");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].queryValue("access_token"), "abc");
  EXPECT_FALSE(requests[1].header("Content-Type"));
  EXPECT_EQ(requests[1].queryValue("format"), "json");
}

TEST_F(ServiceIntegration, FormFieldsArriveIntactInAscendingOrder) {
  stub_->script("POST", "/rest/oauth2app/token", StubReply::json({{"ok", true}}));
  // The password holds the form's own separators, '+', a space, URL delimiters and a non-ASCII
  // letter. It must decode back unchanged, so each of these is escaped.
  const std::string password = "p&ss=w+rd ok:/?,é";
  send("POST", OrvoIDService::baseURL(Role::Authorisation, false) + "/rest/oauth2app/token",
       {{"username", "somchai"}, {"password", password}, {"grant_type", "password"}}, true);
  auto requests = stub_->requestsTo("POST", "/rest/oauth2app/token");
  ASSERT_EQ(requests.size(), 1u);
  auto form = requests[0].form();
  EXPECT_EQ(form["password"], password);
  EXPECT_EQ(form["username"], "somchai");
  const std::string& body = requests[0].body;
  // Fields go out sorted by name: grant_type, then password, then username. The first '&' after
  // the password field is the one starting username, so none appears unescaped inside the
  // password.
  EXPECT_LT(body.find("grant_type="), body.find("password="));
  EXPECT_LT(body.find("password="), body.find("username="));
  EXPECT_EQ(body.find('&', body.find("password=")), body.find("&username="));
}

TEST_F(ServiceIntegration, DevModeSwitchSendsTheNextRequestToTheOtherDomain) {
  // Three replies are scripted for the three requests below.
  stub_->script("GET", "/profile/me", StubReply::json({{"name", "x"}}), 3);
  auto sdk = OrvoIDAuthentication::sharedInstance();
  for (bool dev : {false, true, false}) {
    // The switch applies to the very next request with no new init. The host recorded for each
    // request shows which domain set was used.
    sdk->setIsDevMode(dev);
    int calls = 0;
    sdk->getProfileSucess([&](const nlohmann::json&) { ++calls; },
                          [&](const nlohmann::json&) { ++calls; });
    // The success and failure callbacks both count, so the loop waits for either one.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return calls > 0; }, 20));
  }
  // The shared instance is put back into production mode for the tests that follow.
  sdk->setIsDevMode(false);
  auto requests = stub_->requests();
  ASSERT_EQ(requests.size(), 3u);
  // The stand-in's production hosts are 127.0.0.1, its development hosts localhost.
  const std::string port = std::to_string(stub_->port());
  EXPECT_EQ(requests[0].host, "127.0.0.1:" + port);
  EXPECT_EQ(requests[1].host, "localhost:" + port);
  EXPECT_EQ(requests[2].host, "127.0.0.1:" + port);
}

TEST_F(ServiceIntegration, ErrorStatusIsATransportFailure) {
  const std::string url =
      OrvoIDService::baseURL(Role::Authorisation, false) + "/rest/oauth2app/token";
  // A 400 status with a JSON error body goes to the failure callback, not the success one. The
  // status code is given in userInfo under "statusCode".
  stub_->script("POST", "/rest/oauth2app/token",
                StubReply::json({{"error", {{"code", 1400001}, {"message", "bad"}}}}, 400));
  auto refused = send("POST", url, {{"a", "b"}}, true);
  EXPECT_EQ(refused.failures, 1);
  EXPECT_EQ(refused.error.code, platform::kHTTPErrorBadServerResponse);
  EXPECT_EQ(refused.error.userInfo.value("statusCode", 0), 400);
}

TEST_F(ServiceIntegration, DroppedConnectionAndTimeOutEachGiveOneFailure) {
  const std::string url =
      OrvoIDService::baseURL(Role::Authorisation, false) + "/rest/oauth2app/token";
  // A dropped connection gives a single failure whose code is not the bad-response code used for
  // error statuses.
  stub_->script("POST", "/rest/oauth2app/token", StubReply::dropped());
  auto dropped = send("POST", url, {{"a", "b"}}, true);
  EXPECT_EQ(dropped.failures, 1);
  EXPECT_NE(dropped.error.code, platform::kHTTPErrorBadServerResponse);

  // With these timeouts, a reply delayed 3 seconds ends in a single kHTTPErrorTimedOut failure.
  OrvoIDService::setTimeouts(5, 0.3);
  auto slow = StubReply::json({{"late", true}});
  slow.delaySeconds = 3;
  stub_->script("POST", "/rest/oauth2app/token", slow);
  auto timedOut = send("POST", url, {{"a", "b"}}, true);
  EXPECT_EQ(timedOut.failures, 1);
  EXPECT_EQ(timedOut.error.code, platform::kHTTPErrorTimedOut);
}

}  // namespace
