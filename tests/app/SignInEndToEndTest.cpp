// The script's sign-in road end to end: the `halvane` executable runs a test bundle against the
// stand-in identity service, a test plays the member on the sign-in screen through
// `halvane-event`, and every promise outcome is read back from the app's console.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/foundation/Description.h"
#include "platform/foundation/RunLoop.h"
#include "testing/identity_stub/IdentityStub.h"
#include "testing/identity_stub/MemberPages.h"
#include "testing/identity_stub/PlainHTTPRecorder.h"
#include "tests/app/AppProcess.h"
#include "tests/support/TestEnvironment.h"

using nlohmann::json;

namespace {

constexpr const char* kInternetText =
    "Something went wrong. Please check your internet connection and try again.";

// Every promise the bundle reports prints one line: "<name> RESOLVED <value>" or
// "<name> REJECTED <{code, number, domain, userInfo, message}>". `next()` waits for a deep link,
// which the tests use to say "go on" once they have changed the stand-in service; it prints
// "GOING ON" when the link has come.
constexpr const char* kPrelude = R"(
  const Auth = NativeModules.OrvoAuth;
  function report(name, promise) {
    return promise.then(
      (value) => console.log(name + ' RESOLVED ' + JSON.stringify(value === undefined ? null : value)),
      (e) => console.log(name + ' REJECTED ' + JSON.stringify({code: e.code, number: e.errorCode,
          domain: e.domain, userInfo: e.userInfo, message: e.message})));
  }
  function next() {
    return new Promise((resolve) => {
      const subscription = new NativeEventEmitter(NativeModules.FirebaseDynamicLink)
        .addListener('onDeepLinkReceived', () => {
          subscription.remove();
          console.log('GOING ON');
          resolve();
        });
      console.log('READY');
    });
  }
)";

class SignInEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stub_ = new identitystub::IdentityStub();
    identitystub::installMemberPages(*stub_);
    stub_->start();
  }
  static void TearDownTestSuite() {
    delete stub_;
    stub_ = nullptr;
  }
  void SetUp() override {
    stub_->clearScripts();
    stub_->clearRequests();
  }

  // Starts the app with a bundle whose registered app runs `body` (after the prelude).
  void start(const std::string& body) {
    std::string path = dir_.path() + "/test.jsbundle";
    std::ofstream(path) << "AppRegistry.registerComponent('Halvane', () => () => {\n"
                        << kPrelude << "NativeModules.LaunchScreen.hide();\n"
                        << "Auth.initialize();\n(async () => {\n"
                        << body << "\n})();\n});\n";
    startApp({"--js-bundle", path});
  }
  // `environment` adds to the app's environment, as AppProcess does.
  void start(const std::string& body, const std::vector<std::string>& environment) {
    environment_ = environment;
    start(body);
  }
  void startApp(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--data-dir", data()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> environment = {"ORVOID_HOSTS=" + stub_->hostsOverride(),
                                            "ORVOID_CA_FILE=" + stub_->caFile()};
    environment.insert(environment.end(), environment_.begin(), environment_.end());
    app_ = std::make_unique<AppProcess>(HALVANE_EXE, args, environment);
  }
  std::string data() const { return dir_.path() + "/data"; }

  // Hands the app one event through the companion command: {exit status, its answer}.
  std::pair<int, std::string> event(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--data-dir", data()};
    all.insert(all.end(), args.begin(), args.end());
    return runToEnd(HALVANE_EVENT_EXE, all);
  }
  // What a person does on the screen: tried again while the app refuses it as a user would be
  // refused (the page still loading, the progress overlay up), for up to ten seconds.
  ::testing::AssertionResult act(const std::vector<std::string>& args) {
    std::pair<int, std::string> answer;
    bool done = platform::RunLoop::main().runUntil(
        [&] {
          answer = event(args);
          return answer.first == 0;
        },
        10);
    if (done) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "refused: " << answer.second;
  }
  ::testing::AssertionResult signIn() {
    return act({"fill", "login", "username=somchai", "password=Passw0rd!"});
  }
  // Hands the app a deep link (`kind` "url" or "link"), again and again for up to ten seconds,
  // until the script prints one more line starting with `heard` than it had. A script that says it
  // listens has only asked to: the app starts listening a moment later, on the module's own queue,
  // and a link that comes in between is lost, as the app means it to be.
  ::testing::AssertionResult sendLinkUntil(const std::string& kind, const std::string& url,
                                           const std::string& heard) {
    const int before = app_->count(heard);
    std::pair<int, std::string> answer;
    bool done = platform::RunLoop::main().runUntil(
        [&] {
          answer = event({kind, url});
          return answer.first == 0 && platform::RunLoop::main().runUntil(
                                          [&] { return app_->count(heard) > before; }, 0.5);
        },
        10);
    if (done) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the script did not print \"" << heard << "\"; last answer: " << answer.second;
  }
  ::testing::AssertionResult goOn() {
    if (!app_->waitForLine("READY")) return ::testing::AssertionFailure() << "not ready";
    return sendLinkUntil("url", "links.halvane.example://next", "GOING ON");
  }

  // The settlement a promise reported, waiting up to ten seconds; null when none came.
  json outcome(const std::string& name, double timeout = 10) {
    std::string resolved = name + " RESOLVED ", rejected = name + " REJECTED ";
    platform::RunLoop::main().runUntil(
        [&] { return app_->indexOf(resolved) >= 0 || app_->indexOf(rejected) >= 0; }, timeout);
    for (const auto& line : app_->lines()) {
      for (const auto& [prefix, kind] : {std::pair{resolved, "resolved"}, {rejected, "rejected"}}) {
        if (line.rfind(prefix, 0) == 0) {
          return {{kind, json::parse(line.substr(prefix.size()), nullptr, false)}};
        }
      }
    }
    return nullptr;
  }
  int settlements(const std::string& name) const {
    return app_->count(name + " RESOLVED ") + app_->count(name + " REJECTED ");
  }
  static json rejection(const std::string& code, long number, const std::string& message) {
    return {{"rejected",
             {{"code", code},
              {"number", number},
              {"domain", code},
              {"userInfo", {{"error", code}}},
              {"message", message}}}};
  }

  void TearDown() override {
    if (!app_) return;
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(), 0);
  }

  static identitystub::IdentityStub* stub_;
  testsupport::TempDir dir_;
  std::unique_ptr<AppProcess> app_;
  std::vector<std::string> environment_;
};

identitystub::IdentityStub* SignInEndToEnd::stub_ = nullptr;

// The packaged sample bundle walks the whole road, as the README's run command shows it.
TEST_F(SignInEndToEnd, TheSampleBundleWalksTheWholeRoad) {
  startApp({});
  ASSERT_TRUE(app_->waitForLine("Halvane sample: login: waiting"));
  // The first session check finds nothing stored and sends nothing, so the first request the
  // service sees is the sign-in page's. The app goes on to load that page at once, so the check
  // waits for it rather than looking at a moment the page may or may not have been asked for.
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return !stub_->requestsTo("GET", "/member/login").empty(); }, 10));
  auto first = stub_->requests().front();
  EXPECT_EQ(first.method + " " + first.path, "GET /member/login")
      << "the first session check must send nothing";
  ASSERT_TRUE(signIn());
  ASSERT_TRUE(app_->waitForLine("Halvane sample: waiting for a deep link"));
  ASSERT_TRUE(sendLinkUntil(
      "link", "https://links.halvane.example/?link=https%3A%2F%2Fwww.halvane.example%2Foffers%2F42",
      "Halvane sample: deep link received"));
  ASSERT_TRUE(app_->waitForLine("Halvane sample: the road is done"));

  std::vector<std::string> road;
  for (const auto& line : app_->lines()) {
    if (line.rfind("Halvane sample: ", 0) == 0) road.push_back(line.substr(16));
  }
  ASSERT_EQ(road.size(), 11u);
  auto startsWith = [](const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
  };
  EXPECT_EQ(road[0], "initialize: done");
  EXPECT_EQ(road[1],
            "checkLoginAndGetAccessToken: rejected CHECK_EXISTING_LOGIN_FAILED (304): "
            "CHECK_EXISTING_LOGIN_FAILED");
  EXPECT_TRUE(startsWith(road[3], "login(\"en\"): resolved, member \"somchai\", access token "))
      << road[3];
  std::string token = road[3].substr(road[3].rfind(' ') + 1);
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(road[4], "getAccessToken: resolved " + token);
  EXPECT_EQ(road[5],
            "checkLoginAndGetAccessToken: resolved, member \"somchai\", access token " + token);
  EXPECT_EQ(road[6], "logout: resolved");
  EXPECT_EQ(road[7], road[1]);
  EXPECT_EQ(road[8], "waiting for a deep link");
  EXPECT_EQ(road[9], "deep link received: https://www.halvane.example/offers/42");
  EXPECT_EQ(road[10], "the road is done");
}

TEST_F(SignInEndToEnd, CancelRejectsWithItsCode) {
  start("await report('login', Auth.login('en'));");
  ASSERT_TRUE(act({"tap", "Cancel"}));
  EXPECT_EQ(outcome("login"), rejection("AUTH_CANCELLED", 301, "AUTH_CANCELLED"));
}

// The script signs in again while the cancelled screen is still sliding away (its Cancel is
// reported only once it has gone): the Cancel settles the first promise, and the new screen's
// sign-in the second.
TEST_F(SignInEndToEnd, ACancelSettlesTheCancelledScreensPromiseNotOneMadeWhileItLeaves) {
  start(R"(
    new NativeEventEmitter(NativeModules.FirebaseDynamicLink)
      .addListener('onDeepLinkReceived', (url) => {
        if (url.endsWith('probe')) return console.log('LISTENING');
        console.log('SIGNING IN AGAIN');
        report('second', Auth.login('en'));
      });
    await report('first', Auth.login('en'));)");
  ASSERT_TRUE(sendLinkUntil("url", "links.halvane.example://probe", "LISTENING"));
  ASSERT_TRUE(act({"tap", "Cancel"}));
  ASSERT_EQ(event({"url", "links.halvane.example://again"}).first, 0);

  EXPECT_EQ(outcome("first"), rejection("AUTH_CANCELLED", 301, "AUTH_CANCELLED"));
  ASSERT_GE(app_->indexOf("SIGNING IN AGAIN"), 0);
  ASSERT_LT(app_->indexOf("SIGNING IN AGAIN"), app_->indexOf("first REJECTED "))
      << "the second sign-in came only after the cancelled screen had gone";
  EXPECT_EQ(settlements("second"), 0);
  ASSERT_TRUE(signIn());
  auto second = outcome("second");
  ASSERT_TRUE(second.contains("resolved")) << second;
  EXPECT_EQ(second["resolved"]["profile"]["data"]["username"], "somchai");
  EXPECT_EQ(settlements("first"), 1);
}

TEST_F(SignInEndToEnd, AFailedPageRejectsAndANewSignInCanFollowAtOnce) {
  stub_->script("GET", "/member/login", identitystub::StubReply::dropped());
  // The retry comes while the failed screen is still leaving; it must still be shown.
  start(R"(
    await report('first', Auth.login('en'));
    await report('retry', Auth.login('en'));)");
  EXPECT_EQ(outcome("first"), rejection("AUTH_FAILED", 300, kInternetText));
  ASSERT_TRUE(signIn());
  auto retry = outcome("retry");
  ASSERT_TRUE(retry.contains("resolved")) << retry;
  EXPECT_EQ(retry["resolved"]["profile"]["data"]["username"], "somchai");
  EXPECT_EQ(settlements("first"), 1);
}

// The member is on a login page that would take them to plain http: the credentials they type,
// a link they follow, a refresh or a redirect go nowhere, and the script hears that the page
// failed. That holds too for an https address written without "//" (`https:PORT/...`), which
// libcurl would read as plain http to a host named "https". Each case has a plain-http recorder
// of its own, which is also the app's http proxy: whatever the app sends in clear reaches it,
// whatever host it names. The recorder's `fillIn` writes its address into the case's texts.
TEST_F(SignInEndToEnd, ALoginPageThatLeadsToPlainHttpRejectsAndSendsNothing) {
  struct Case {
    const char* name;
    std::string content;           // the login page, or where it redirects to
    std::vector<std::string> act;  // the member's move; none: the page moves on by itself
    bool redirect = false;
  };
  const std::string fields =
      "'><input name='username'><input type='password' name='password'></form>";
  const std::vector<std::string> signIn = {"fill", "login", "username=somchai",
                                           "password=Passw0rd!"};
  const Case cases[] = {
      {"form posts to http", "<form id='login' method='post' action='{http}/member/login" + fields,
       signIn},
      {"form posts to https without //",
       "<form id='login' method='post' action='https:{port}/member/login" + fields, signIn},
      {"link to HTTPS without //",
       "<a id='help' href='HTTPS:{port}/help'>Help</a>",
       {"click", "help"}},
      {"refresh to Https without //",
       "<meta http-equiv='refresh' content='0;url=Https:{port}/member/login'>",
       {}},
      {"redirect to https without //", "https:{port}/member/login", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    identitystub::PlainHTTPRecorder plain;
    const std::string content = plain.fillIn(c.content);
    auto page =
        identitystub::StubReply::text("<title>OrvoID Sign in</title>" + content, 200, "text/html");
    if (c.redirect) {
      page = identitystub::StubReply::text("", 302, "text/html");
      page.headers.emplace_back("Location", content);
    }
    stub_->clearScripts();
    stub_->script("GET", "/member/login", page);
    start("await report('login', Auth.login('en'));", {"http_proxy=" + plain.url(""), "no_proxy="});
    if (!c.act.empty()) {
      EXPECT_TRUE(act(c.act));
    }
    EXPECT_EQ(outcome("login"), rejection("AUTH_FAILED", 300, kInternetText));
    EXPECT_EQ(plain.connectionCount(), 0u);
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(), 0);
    app_.reset();
  }
}

TEST_F(SignInEndToEnd, ASecondLoginDropsTheFirstPromise) {
  start(R"(
    report('first', Auth.login('en'));
    await report('second', Auth.login('en'));
    console.log('SECOND DONE');)");
  ASSERT_TRUE(signIn());
  auto second = outcome("second");
  ASSERT_TRUE(second.contains("resolved")) << second;
  ASSERT_TRUE(app_->waitForLine("SECOND DONE"));
  platform::RunLoop::main().runFor(0.3);
  EXPECT_EQ(settlements("first"), 0);
}

TEST_F(SignInEndToEnd, RegisterSignsUpThenInThroughTheLoginPage) {
  start("await report('register', Auth.register('en'));");
  ASSERT_TRUE(act({"fill", "signup", "username=newmember", "password=long enough"}));
  ASSERT_TRUE(signIn());
  auto result = outcome("register");
  ASSERT_TRUE(result.contains("resolved")) << result;
  EXPECT_EQ(result["resolved"]["profile"]["data"]["username"], "somchai");
  EXPECT_FALSE(result["resolved"]["accessToken"].get<std::string>().empty());
}

TEST_F(SignInEndToEnd, LogoutRejectsWithoutTokensAndResolvesWithThemWhateverTheRevokeSays) {
  stub_->script("POST", "/rest/oauth2app/revoke", identitystub::StubReply::json({}, 500),
                identitystub::IdentityStub::kSticky);
  start(R"(
    await report('logout before', Auth.logout());
    await report('login', Auth.login('en'));
    await report('logout after', Auth.logout());
    await report('token after', Auth.getAccessToken());)");
  // Before any sign-in the language is the SDK's default, Thai.
  EXPECT_EQ(
      outcome("logout before"),
      rejection("LOGOUT_FAILED", 303,
                platform::describe({{"status", "false"}, {"description", "คุณยังไม่ได้เข้าสู่ระบบ"}})));
  ASSERT_TRUE(signIn());
  ASSERT_TRUE(outcome("login").contains("resolved"));
  EXPECT_EQ(outcome("logout after"), json({{"resolved", nullptr}}));
  EXPECT_EQ(outcome("token after"), json({{"resolved", ""}}));
  EXPECT_FALSE(stub_->requestsTo("POST", "/rest/oauth2app/revoke").empty());
}

TEST_F(SignInEndToEnd, AProfileFailureAfterTheSessionCheckRejectsWithItsDescription) {
  start(R"(
    await report('login', Auth.login('en'));
    await next();
    await report('check', Auth.checkLoginAndGetAccessToken());)");
  ASSERT_TRUE(signIn());
  ASSERT_TRUE(outcome("login").contains("resolved"));
  stub_->script("GET", "/profile/me", identitystub::StubReply::json({}, 500));
  ASSERT_TRUE(goOn());
  EXPECT_EQ(outcome("check"),
            rejection("CHECK_EXISTING_LOGIN_FAILED", 304,
                      platform::describe({{"status", "false"}, {"description", kInternetText}})));
}

}  // namespace
