// Redirects of the SDK's requests: never to another origin, whatever the status; within the
// service's own origin as any client follows them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "testing/identity_stub/HTTPSRecorder.h"
#include "tests/session/SessionFixture.h"

namespace sessiontest {
namespace {

// Which callbacks of one operation ran, how often, and what the last one got.
struct Calls {
  std::map<std::string, int> counts;
  json value;
  std::function<void(const json&)> to(const std::string& name) {
    return [this, name](const json& v) {
      ++counts[name];
      value = v;
    };
  }
  int total() const {
    int sum = 0;
    for (const auto& [name, count] : counts) sum += count;
    return sum;
  }
};

const Store kCleared = {{"accessToken1st", ""},  {"refreshToken1st", ""},
                        {"accessToken2st", ""},  {"refreshToken2st", ""},
                        {"username", "somchai"}, {kExpiryKey, "1699999990.250000"}};

// The stand-in service, and another HTTPS host whose CA is trusted beside the service's: a
// followed redirect would be answered there with a reply every operation takes.
class Redirects : public SessionFixture {
 protected:
  static void SetUpTestSuite() {
    SessionFixture::SetUpTestSuite();
    other_ = new identitystub::HTTPSRecorder();
    std::string pattern = (std::filesystem::temp_directory_path() / "trust-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::ifstream in(stub_->caFile(), std::ios::binary);
    std::ofstream out(dir_ + "/both.pem", std::ios::binary);
    out << in.rdbuf() << other_->caPem();
    ASSERT_TRUE(out.flush());
    platform::HTTPTransport::setTrustedCAFile(dir_ + "/both.pem");
  }
  static void TearDownTestSuite() {
    delete other_;
    other_ = nullptr;
    std::filesystem::remove_all(dir_);
    SessionFixture::TearDownTestSuite();
  }

  static std::string serviceURL(const std::string& pathAndQuery) {
    return stub_->url(pathAndQuery);
  }

  // Starts `start`, pumps until a callback ran and a little longer, so a second would show.
  static void run(Calls& calls, const std::function<void(Calls&)>& start) {
    start(calls);
    auto& loop = platform::RunLoop::main();
    EXPECT_TRUE(loop.runUntil([&] { return calls.total() > 0; }, 10)) << "no callback";
    loop.runFor(0.1);
  }

  static identitystub::HTTPSRecorder* other_;
  static std::string dir_;
};

identitystub::HTTPSRecorder* Redirects::other_ = nullptr;
std::string Redirects::dir_;

struct Operation {
  const char* name;
  std::string method;
  std::string pathAndQuery;  // as the SDK sends it; the redirect keeps it for the other host
  std::function<void(Calls&)> start;
  std::string callback;  // the one that must run, once
  json value;            // what it must get
  Store after;           // the whole store afterwards
};

TEST_F(Redirects, NoOperationFollowsARedirectToAnotherOrigin) {
  const json internet = OrvoIDService::networkFailureResult();
  const json refused = {{"code", platform::kHTTPErrorBadServerResponse},
                        {"status", "false"},
                        {"description", internet["description"]}};
  // The HTTP client's description of the refused transfer, as the session check passes it on.
  const auto description = [](const std::string& url) {
    return json{
        {"NSLocalizedDescription", "The server returned a response that could not be understood."},
        {"NSErrorFailingURLStringKey", url},
        {"NSDebugDescription", "a redirect to another origin was refused"}};
  };
  const std::string revokeQuery = "?access_token=e0c4d19f7b3a862e5d0f1c7b94a3e6d28f0b5c71";

  const Operation operations[] = {
      {"exchange", "POST", kTokenPath,
       [](Calls& c) {
         sdk()->getClientCredentialsPofile("P-AT-new", "P-RT-new", c.to("completed"),
                                           c.to("failed"));
       },
       "failed", refused, signedIn()},
      {"parent refresh", "POST", kTokenPath,
       [](Calls& c) {
         sdk()->refreshAccessToken(
             std::optional<std::string>("P-RT"), TokenModel::kParentClientId,
             TokenModel::kParentClientSecret,
             [&c](const std::optional<std::string>& token) {
               c.to("completed")(token.value_or(""));
             },
             c.to("failed"));
       },
       "failed", internet, signedIn()},
      {"child refresh of the session check", "POST", kTokenPath,
       [](Calls& c) {
         stub_->script("GET", kTokenInfoPath,
                       StubReply::json({{"code", 200}, {"access_token", "P-AT"}}));
         sdk()->refreshAccessToken(c.to("completion"));
       },
       "completion", description(serviceURL(kTokenPath)), signedIn()},
      {"tokeninfo", "GET", std::string(kTokenInfoPath) + "?access_token=P-AT",
       [](Calls& c) {
         sdk()->checkParentToken(c.to("valid"), c.to("expired"), c.to("invalid"), c.to("failed"));
       },
       "failed", description(serviceURL(std::string(kTokenInfoPath) + "?access_token=P-AT")),
       signedIn()},
      // A revoke that fails in transport signs out all the same.
      {"revoke", "POST", kRevokePath + revokeQuery,
       [](Calls& c) { sdk()->logoutSuccess([&c] { c.to("finished")(json()); }, c.to("failed")); },
       "finished", json(), kCleared},
      {"profile", "GET", "/profile/me?access_token=C-AT&format=json",
       [](Calls& c) { sdk()->getProfileSucess(c.to("success"), c.to("failed")); }, "failed",
       internet, signedIn()},
  };

  for (const int status : {301, 302, 303, 307, 308}) {
    for (const auto& operation : operations) {
      SCOPED_TRACE(std::to_string(status) + " on the " + operation.name);
      writeStore(signedIn());
      stub_->clearRequests();
      stub_->clearScripts();
      const std::string path = operation.pathAndQuery.substr(0, operation.pathAndQuery.find('?'));
      StubReply moved = StubReply::text("", status);
      moved.headers = {{"Location", other_->url(operation.pathAndQuery)}};
      stub_->script(operation.method, path, moved);

      Calls calls;
      run(calls, operation.start);
      EXPECT_EQ(calls.total(), 1);
      EXPECT_EQ(calls.counts[operation.callback], 1);
      EXPECT_EQ(calls.value, operation.value);
      EXPECT_EQ(readStore(), operation.after);
      EXPECT_EQ(stub_->requestsTo(operation.method, path).size(), 1u);
      EXPECT_EQ(other_->connectionCount(), 0u);
    }
  }
  EXPECT_EQ(other_->connectionCount(), 0u);
}

TEST_F(Redirects, WithinTheServicesOriginARedirectIsFollowed) {
  // The token endpoint hands the exchange on with its body; the profile moved for good.
  StubReply tokenMoved = StubReply::text("", 307);
  tokenMoved.headers = {{"Location", "/moved/token"}};
  stub_->script("POST", kTokenPath, tokenMoved);
  stub_->script("POST", "/moved/token",
                StubReply::json(
                    {{"access_token", "C-AT9"}, {"refresh_token", "C-RT9"}, {"expires_in", 3600}}));
  StubReply profileMoved = StubReply::text("", 301);
  profileMoved.headers = {{"Location", serviceURL("/moved/profile?access_token=C-AT9")}};
  stub_->script("GET", "/profile/me", profileMoved);
  stub_->script("GET", "/moved/profile", StubReply::json({{"code", 200}, {"name", "x"}}));

  Calls calls;
  run(calls, [](Calls& c) {
    sdk()->getClientCredentialsPofile("P-AT-new", "P-RT-new", c.to("completed"), c.to("failed"));
  });
  EXPECT_EQ(calls.total(), 1);
  ASSERT_EQ(calls.counts["completed"], 1) << calls.value.dump();
  EXPECT_EQ(calls.value, (json{{"code", 200}, {"name", "x"}}));
  EXPECT_EQ(OrvoIDAuthentication::getPassForKey("accessToken2st"), "C-AT9");
  EXPECT_EQ(OrvoIDAuthentication::getPassForKey("accessToken1st"), "P-AT-new");
  const auto first = stub_->requestsTo("POST", kTokenPath);
  const auto moved = stub_->requestsTo("POST", "/moved/token");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].body, first[0].body);
  EXPECT_EQ(stub_->requestsTo("GET", "/moved/profile").size(), 1u);
  EXPECT_EQ(other_->connectionCount(), 0u);
}

}  // namespace
}  // namespace sessiontest
