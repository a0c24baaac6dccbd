#include <gtest/gtest.h>

#include <httplib.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/net/HTTPTransportTesting.h"
#include "testing/identity_stub/HTTPSRecorder.h"
#include "testing/identity_stub/PlainHTTPRecorder.h"
#include "testing/identity_stub/TLSMaterial.h"
#include "tests/net/NetFixture.h"

namespace nettest {
namespace {

using identitystub::StubReply;
using platform::HTTPRequest;

using HTTPTransportTest = TrustFileFixture;

TEST(HTTPRequestTest, SetValueReplacesAHeaderOfAnyCaseInPlace) {
  HTTPRequest request;
  request.setValue("1", "Accept");
  request.setValue("text/plain", "Content-Type");
  request.setValue("application/json", "content-type");
  const std::vector<std::pair<std::string, std::string>> expected{
      {"Accept", "1"}, {"Content-Type", "application/json"}};
  EXPECT_EQ(request.headers, expected);
}

TEST_F(HTTPTransportTest, RedirectNotFollowedWhenAskedKeepsEveryHeader) {
  StubReply moved = StubReply::text("", 302);
  moved.headers = {{"Location", "orvoid://callback?x=1"},
                   {"Set-Cookie", "a=1; Path=/"},
                   {"Set-Cookie", "b=2; Path=/"}};
  stub_.script("GET", "/login", moved);
  HTTPRequest request = get("/login");
  request.followRedirects = false;
  auto outcome = runTransport(request);
  ASSERT_EQ(outcome->successes, 1);
  const platform::HTTPResponse& response = *outcome->response;
  EXPECT_EQ(response.statusCode, 302);
  EXPECT_EQ(response.header("location"), "orvoid://callback?x=1");
  EXPECT_EQ(response.headerValues("SET-COOKIE"),
            (std::vector<std::string>{"a=1; Path=/", "b=2; Path=/"}));
  EXPECT_EQ(response.header("X-Absent"), std::nullopt);
}

TEST_F(HTTPTransportTest, FollowedRedirectReportsTheFinalAddressAndOnlyItsHeaders) {
  StubReply moved = StubReply::text("", 301);
  moved.headers = {{"Location", "/there"}, {"X-First", "1"}};
  stub_.script("GET", "/here", moved);
  StubReply final = StubReply::text("done");
  final.headers = {{"X-Final", "2"}};
  stub_.script("GET", "/there", final);
  auto outcome = runTransport(get("/here"));
  ASSERT_EQ(outcome->successes, 1);
  EXPECT_EQ(outcome->response->url, stub_.url("/there"));
  EXPECT_EQ(outcome->response->header("X-Final"), "2");
  EXPECT_EQ(outcome->response->header("X-First"), std::nullopt);
}

TEST_F(HTTPTransportTest, RedirectFromHttpsToPlainHttpIsRefusedBeforeAnythingIsSent) {
  identitystub::PlainHTTPRecorder plain;
  const struct {
    const char* method;
    int status;
  } cases[] = {{"POST", 302}, {"POST", 307}, {"GET", 302}, {"GET", 308}};
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.method) + " " + std::to_string(row.status));
    StubReply moved = StubReply::text("", row.status);
    moved.headers = {{"Location", plain.url("/rest/oauth2app/token")}};
    stub_.script(row.method, "/secure", moved);
    HTTPRequest request = get("/secure");
    request.method = row.method;
    if (request.method == "POST") request.body = "access_token=parent&client_secret=s3cret";
    auto outcome = runTransport(request);
    ASSERT_EQ(outcome->failures, 1);
    EXPECT_EQ(outcome->error.code, platform::kHTTPErrorSecureConnectionFailed);
    EXPECT_EQ(outcome->error.userInfo.value("NSErrorFailingURLStringKey", ""), request.url);
    EXPECT_EQ(outcome->error.userInfo.dump().find(plain.url("")), std::string::npos);
  }
  EXPECT_EQ(plain.connectionCount(), 0u) << plain.received().front();
  EXPECT_EQ(stub_.requestsTo("POST", "/secure").size(), 2u);
}

TEST_F(HTTPTransportTest, RedirectToAnotherOriginIsRefusedBeforeAnythingIsSentThere) {
  identitystub::HTTPSRecorder other;  // trusted: a followed redirect would be answered there
  trustAlso(other);
  const std::string otherPort = std::to_string(other.port());
  const std::string stubPort = std::to_string(stub_.port());
  const struct {
    const char* name;
    std::string location;
  } targets[] = {
      {"another port", other.url("/rest/oauth2app/token?access_token=parent")},
      {"another port, scheme-relative", "//127.0.0.1:" + otherPort + "/rest/oauth2app/token"},
      // The same server under another name is another origin all the same.
      {"another host", "https://localhost:" + stubPort + "/rest/oauth2app/token"},
  };
  std::size_t sent = 0;
  for (const int status : {301, 302, 303, 307, 308}) {
    for (const auto& target : targets) {
      SCOPED_TRACE(std::to_string(status) + " to " + target.name);
      StubReply moved = StubReply::text("", status);
      moved.headers = {{"Location", target.location}};
      stub_.script("POST", "/secure", moved);
      HTTPRequest request =
          post(stub_.url("/secure"), "access_token=parent&client_secret=s3cret", true);
      auto outcome = runTransport(request);
      ++sent;
      ASSERT_EQ(outcome->failures, 1);
      EXPECT_EQ(outcome->successes, 0);
      EXPECT_EQ(outcome->error.code, platform::kHTTPErrorBadServerResponse);
      EXPECT_EQ(outcome->error.userInfo.value("NSErrorFailingURLStringKey", ""), request.url);
      EXPECT_EQ(outcome->error.userInfo.value("NSDebugDescription", ""),
                "a redirect to another origin was refused");
      EXPECT_EQ(outcome->error.userInfo.dump().find("/rest/oauth2app/token"), std::string::npos);
    }
  }
  EXPECT_EQ(other.connectionCount(), 0u);
  EXPECT_EQ(stub_.requestsTo("POST", "/secure").size(), sent);
  EXPECT_EQ(stub_.requestCount(), sent) << "the stub was reached under another name";

  // An insecure target stays refused as insecure, whatever its origin.
  identitystub::PlainHTTPRecorder plain;
  StubReply moved = StubReply::text("", 307);
  moved.headers = {{"Location", plain.url("/rest/oauth2app/token")}};
  stub_.script("GET", "/secure", moved);
  HTTPRequest request = get("/secure");
  request.redirectsStayOnOrigin = true;
  auto outcome = runTransport(request);
  ASSERT_EQ(outcome->failures, 1);
  EXPECT_EQ(outcome->error.code, platform::kHTTPErrorSecureConnectionFailed);
  EXPECT_EQ(plain.connectionCount(), 0u);
}

// Whether a reply redirects is libcurl's reading of its status line, however loosely that is
// written; the origin rule must see every reply that libcurl would follow.
TEST_F(HTTPTransportTest, NoStatusLineThatLibcurlFollowsTakesARequestToAnotherOrigin) {
  identitystub::HTTPSRecorder redirecting;
  identitystub::HTTPSRecorder other;  // trusted: a followed redirect would be answered there
  platform::HTTPTransport::setTrustedCAFile(
      writeFile("recorders.pem", redirecting.caPem() + other.caPem()));
  const char* statusLines[] = {
      "HTTP/1.1 307 Temporary Redirect",
      "HTTP/1.1  307 Temporary Redirect",
      "HTTP/1.1   308 Permanent Redirect",
      "HTTP/1.0 302 Found",
      "HTTP/1.0  301 Moved Permanently",
      "HTTP/1.1 303",
      "HTTP/1.1 301 ",
      "HTTP/1.1 307Temporary Redirect",
      "HTTP/1.1 399 Whatever",
  };
  for (const char* statusLine : statusLines) {
    SCOPED_TRACE(statusLine);
    redirecting.setReply(std::string(statusLine) +
                         "\r\nLocation: " + other.url("/rest/oauth2app/token") +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    HTTPRequest request = post(redirecting.url("/rest/oauth2app/token"),
                               "access_token=parent&client_secret=s3cret", true);
    auto outcome = runTransport(request);
    ASSERT_EQ(outcome->calls(), 1);
    EXPECT_EQ(outcome->failures, 1) << "status " << outcome->response->statusCode;
    EXPECT_EQ(outcome->error.code, platform::kHTTPErrorBadServerResponse)
        << outcome->error.userInfo.dump();
  }
  EXPECT_EQ(other.connectionCount(), 0u) << other.received().front();
  EXPECT_EQ(redirecting.connectionCount(), std::size(statusLines));
}

TEST_F(HTTPTransportTest, RedirectWithinTheOriginIsFollowed) {
  const std::string port = std::to_string(stub_.port());
  const struct {
    int status;
    std::string location;
    const char* methodThere;  // 301 and 302 turn a POST into a GET, 303 always does
  } rows[] = {
      {301, "/there", "GET"},
      {302, "https://127.0.0.1:" + port + "/there", "GET"},
      {303, "//127.0.0.1:" + port + "/there", "GET"},
      {307, "HTTPS://127.0.0.1:" + port + "/there", "POST"},
      {308, "there", "POST"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.status) + " to " + row.location);
    stub_.clearRequests();
    StubReply moved = StubReply::text("", row.status);
    moved.headers = {{"Location", row.location}};
    stub_.script("POST", "/here", moved);
    stub_.script(row.methodThere, "/there", StubReply::text("arrived"));
    HTTPRequest request = post(stub_.url("/here"), "grant_type=refresh_token", true);
    auto outcome = runTransport(request);
    ASSERT_EQ(outcome->successes, 1) << outcome->error.userInfo.dump();
    EXPECT_EQ(outcome->body, "arrived");
    EXPECT_EQ(outcome->response->url, stub_.url("/there"));
    const auto there = stub_.requestsTo(row.methodThere, "/there");
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0].body, std::string(row.methodThere) == "POST" ? request.body : "");
  }
}

// The origin rule judges the target that libcurl read from the reply, not another reading of its
// Location headers: libcurl takes the first that is not empty or blank, and skips every kind of
// white space around it.
TEST_F(HTTPTransportTest, TheOriginRuleJudgesTheTargetAsLibcurlReadsIt) {
  identitystub::HTTPSRecorder redirecting;
  identitystub::HTTPSRecorder other;  // trusted: a followed redirect would be answered there
  platform::HTTPTransport::setTrustedCAFile(
      writeFile("all.pem", readFile(stub_.caFile()) + redirecting.caPem() + other.caPem()));
  const std::string target = other.url("/rest/oauth2app/token");
  const std::string locationLines[] = {
      "Location:\r\nLocation: " + target,
      "Location: \v\f\r\nLocation: " + target,
      "Location: \v" + target,
      "Location: " + target + "\f",
      "Location:\f //127.0.0.1:" + std::to_string(other.port()) + "/rest/oauth2app/token\v",
  };
  for (const auto& locationLine : locationLines) {
    SCOPED_TRACE(::testing::PrintToString(locationLine));
    redirecting.setReply("HTTP/1.1 307 Temporary Redirect\r\n" + locationLine +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    HTTPRequest request = post(redirecting.url("/rest/oauth2app/token"),
                               "access_token=parent&client_secret=s3cret", true);
    auto outcome = runTransport(request);
    expectRefused(*outcome, platform::kHTTPErrorBadServerResponse,
                  "a redirect to another origin was refused");
  }
  EXPECT_EQ(other.connectionCount(), 0u) << other.received().front();
  EXPECT_EQ(redirecting.connectionCount(), std::size(locationLines));

  // A Location that libcurl does not take decides nothing: the one it takes is followed.
  StubReply moved = StubReply::text("", 307);
  moved.headers = {{"Location", "/there"}, {"Location", target}};
  stub_.script("POST", "/here", moved);
  stub_.script("POST", "/there", StubReply::text("arrived"));
  HTTPRequest request = post(stub_.url("/here"), "grant_type=refresh_token", true);
  auto outcome = runTransport(request);
  ASSERT_EQ(outcome->successes, 1) << outcome->error.userInfo.dump();
  EXPECT_EQ(outcome->body, "arrived");
  EXPECT_EQ(outcome->response->url, stub_.url("/there"));

  // Nor does white space that libcurl skips: a target on the origin is followed, here to the same
  // redirect again and again, until there were too many of them.
  redirecting.setReply(
      "HTTP/1.1 307 Temporary Redirect\r\nLocation:\f\v/rest/oauth2app/token\v\f\r\n"
      "Content-Length: 0\r\nConnection: close\r\n\r\n");
  request.url = redirecting.url("/rest/oauth2app/token");
  outcome = runTransport(request);
  ASSERT_EQ(outcome->failures, 1) << "status " << outcome->response->statusCode;
  EXPECT_EQ(outcome->error.code, platform::kHTTPErrorHTTPTooManyRedirects)
      << outcome->error.userInfo.dump();
  EXPECT_EQ(redirecting.connectionCount(),
            std::size(locationLines) + 1 + platform::HTTPTransport::kMaxRedirects);
  EXPECT_EQ(other.connectionCount(), 0u);
}

TEST_F(HTTPTransportTest, WithoutTheOriginRuleARedirectMayGoToAnotherHttpsHost) {
  // The script bundle loader's requests: a development server may hand the bundle on.
  identitystub::HTTPSRecorder other;
  trustAlso(other);
  StubReply moved = StubReply::text("", 302);
  moved.headers = {{"Location", other.url("/index.bundle")}};
  stub_.script("GET", "/index.bundle", moved);
  auto outcome = runTransport(get("/index.bundle"));
  ASSERT_EQ(outcome->successes, 1) << outcome->error.userInfo.dump();
  EXPECT_EQ(outcome->response->url, other.url("/index.bundle"));
  EXPECT_EQ(other.connectionCount(), 1u);
}

TEST_F(HTTPTransportTest, TrustFollowsTheCAFileAsItIsNow) {
  const std::string oldCA = readFile(stub_.caFile());  // signed the stub's certificate
  const std::string otherCA = identitystub::TLSMaterial::make().caPem;
  const std::string trust = writeFile("ca.pem", oldCA);
  platform::HTTPTransport::setTrustedCAFile(trust);
  const auto accepted = [&] {
    auto outcome = runTransport(get("/ping"));
    if (outcome->failures == 0) return true;
    EXPECT_EQ(outcome->error.code, platform::kHTTPErrorServerCertificateUntrusted)
        << outcome->error.userInfo.dump();
    return false;
  };
  ASSERT_TRUE(accepted());
  ASSERT_TRUE(accepted());  // and again, with the store and the session both warm

  // Replaced as a bundle update does it: a new file renamed over the old one.
  std::filesystem::rename(writeFile("ca.pem.new", otherCA), trust);
  EXPECT_FALSE(accepted()) << "replaced by another CA";
  std::filesystem::remove(trust);
  EXPECT_FALSE(accepted()) << "deleted";
  writeFile("ca.pem", oldCA + otherCA);
  EXPECT_TRUE(accepted()) << "both CAs";
  // Rewritten in place, the same file now holding only the other CA.
  writeFile("ca.pem", otherCA);
  EXPECT_FALSE(accepted()) << "rewritten in place with another CA";
  // Past the size a CA file may have, although it starts with the right CA.
  writeFile("ca.pem", oldCA + std::string(5u << 20, '\n'));
  EXPECT_FALSE(accepted()) << "oversize";
  writeFile("ca.pem", "not a certificate\n");
  EXPECT_FALSE(accepted()) << "no certificate in it";
  writeFile("ca.pem", oldCA);
  EXPECT_TRUE(accepted()) << "the old CA back";
}

TEST_F(HTTPTransportTest, TransferThatBeganOnPlainHttpStillFollowsItsRedirects) {
  // A development server serves script bundles over plain http and may redirect among its own
  // addresses.
  httplib::Server server;
  serveDevelopmentBundle(server);
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  HTTPRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/moved";
  auto outcome = runTransport(request);
  server.stop();
  serving.join();
  ASSERT_EQ(outcome->successes, 1);
  EXPECT_EQ(outcome->response->statusCode, 200);
  EXPECT_EQ(outcome->body, "bundle");
}

// The CA file is the trust of HTTPS alone: a plain-http transfer (a development server's script
// bundle) runs whatever state the file is in, and only a hop of it to https is judged by the file,
// as the file is at that hop: the plain server puts it in the state under test just before it
// answers with the redirect, having been asked while the file was in the opposite state.
TEST_F(HTTPTransportTest, TheCAFileGovernsHTTPSOnly) {
  const std::string stubCA = readFile(stub_.caFile());
  const std::string otherCA = identitystub::TLSMaterial::make().caPem;
  const std::string trust = writeFile("ca.pem", stubCA);
  platform::HTTPTransport::setTrustedCAFile(trust);
  const auto put = [&](const std::string& content) {
    std::filesystem::remove_all(trust);
    writeFile("ca.pem", content);
  };
  const struct {
    const char* name;
    std::function<void()> make;
    bool trustsTheStub;
  } rows[] = {
      {"missing", [&] { std::filesystem::remove_all(trust); }, false},
      {"a directory",
       [&] {
         std::filesystem::remove_all(trust);
         std::filesystem::create_directory(trust);
       },
       false},
      {"empty", [&] { put(""); }, false},
      {"no certificate in it", [&] { put("not a certificate\n"); }, false},
      {"over the limit", [&] { put(stubCA + std::string(5u << 20, '\n')); }, false},
      {"another CA", [&] { put(otherCA); }, false},
      {"the stub's CA", [&] { put(stubCA); }, true},
  };

  std::mutex mutex;
  std::function<void()> atTheHop;  // guarded by `mutex`
  httplib::Server server;
  server.Get("/index.bundle", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("bundle", "application/javascript");
  });
  server.Get("/secure", [&](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      if (atTheHop) atTheHop();
    }
    res.set_redirect(stub_.url("/ping"), 302);
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const auto plain = [&](const std::string& path) {
    HTTPRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + path;
    return runTransport(request);
  };
  const auto expectVerdict = [](const Outcome& outcome, bool trusted) {
    ASSERT_EQ(outcome.calls(), 1);
    if (trusted) {
      EXPECT_EQ(outcome.successes, 1) << outcome.error.userInfo.dump();
    } else {
      EXPECT_EQ(outcome.error.code, platform::kHTTPErrorServerCertificateUntrusted)
          << outcome.error.userInfo.dump();
    }
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.make();
    auto bundle = plain("/index.bundle");
    ASSERT_EQ(bundle->calls(), 1);
    EXPECT_EQ(bundle->successes, 1) << bundle->error.userInfo.dump();
    EXPECT_EQ(bundle->body, "bundle");

    const std::size_t before = stub_.requestCount();
    expectVerdict(*runTransport(get("/ping")), row.trustsTheStub);

    // Asked under the opposite verdict; the file is as the row has it by the time of the hop.
    put(row.trustsTheStub ? otherCA : stubCA);
    {
      std::lock_guard lock(mutex);
      atTheHop = row.make;
    }
    expectVerdict(*plain("/secure"), row.trustsTheStub);
    {
      std::lock_guard lock(mutex);
      atTheHop = nullptr;
    }
    EXPECT_EQ(stub_.requestCount(), before + (row.trustsTheStub ? 2 : 0));
  }
  server.stop();
  serving.join();
}

TEST_F(HTTPTransportTest, CancelledTransferCompletesOnceAsCancelled) {
  StubReply slow = StubReply::text("late");
  slow.delaySeconds = 5;
  stub_.script("GET", "/slow", slow);
  auto outcome = std::make_shared<Outcome>();
  auto& transport = platform::HTTPTransport::shared();
  const auto id = transport.start(get("/slow"), transportCallback(outcome));
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return stub_.requestCount() == 1; }, 10));
  transport.cancel(id);
  wait(*outcome);
  ASSERT_EQ(outcome->failures, 1);
  EXPECT_EQ(outcome->successes, 0);
  EXPECT_EQ(outcome->error.code, platform::kHTTPErrorCancelled);
  transport.cancel(id);  // a second cancel of a finished transfer changes nothing
  platform::RunLoop::main().runFor(0.05);
  EXPECT_EQ(outcome->calls(), 1);
}

// stop() ends the shared transport for good, so each case runs in a process of its own.
class HTTPTransportStop : public StubFixture {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StubFixture::SetUp();
    StubReply slow = StubReply::text("late");
    slow.delaySeconds = 30;  // cut short when the stub stops
    stub_.script("GET", "/slow", slow, identitystub::IdentityStub::kSticky);
  }
  // Starts a transfer whose reply the stub holds back, once the stub has its request.
  std::shared_ptr<Outcome> startInFlight() {
    auto inFlight = std::make_shared<Outcome>();
    platform::HTTPTransport::shared().start(get("/slow"), transportCallback(inFlight));
    platform::RunLoop::main().runUntil([&] { return stub_.requestCount() == 1; }, 10);
    return inFlight;
  }
  // What a transfer's completions came to: their count and how the first one ended.
  static std::string summary(const Outcome& outcome) {
    std::string text = "completions " + std::to_string(outcome.calls());
    if (outcome.failures > 0) text += ", error " + std::to_string(outcome.error.code);
    if (outcome.successes > 0) text += ", status " + std::to_string(outcome.response->statusCode);
    if (!outcome.allOnMainThread) text += ", off the main thread";
    return text;
  }
  // Ends the process a case runs in, with `line` on stderr for the parent to match. That process
  // never reaches TearDown: its stand-in is stopped here, so that its directory goes too.
  [[noreturn]] void exitSaying(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    stub_.stop();
    std::exit(0);
  }
};

TEST_F(HTTPTransportStop, CancelsWhatIsInFlightEndsTheWorkerAndRefusesLaterTransfers) {
  EXPECT_EXIT(
      {
        auto& transport = platform::HTTPTransport::shared();
        auto inFlight = startInFlight();
        const bool stopped = transport.stop(5);
        auto later = std::make_shared<Outcome>();
        transport.start(get("/slow"), transportCallback(later));
        const bool stoppedAgain = transport.stop(5);
        platform::RunLoop::main().runUntil(
            [&] { return inFlight->calls() > 0 && later->calls() > 0; }, 10);
        platform::RunLoop::main().runFor(0.1);  // room for a second completion to show up
        exitSaying("stopped " + std::to_string(stopped) + " " + std::to_string(stoppedAgain) +
                   "; in flight: " + summary(*inFlight) + "; later: " + summary(*later) +
                   "; requests " + std::to_string(stub_.requestCount()) + "\n");
      },
      ::testing::ExitedWithCode(0),
      "stopped 1 1; in flight: completions 1, error -999; later: completions 1, error -999; "
      "requests 1\n");
}

// Whether a thread of this process is asleep (blocked in a wait), as /proc shows its state.
bool asleep(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
  const std::string stat(std::istreambuf_iterator<char>(in), {});
  const auto name = stat.rfind(')');  // the state follows the name, which may hold anything
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

// Several stop() calls while the worker is held at its end: as its work is over (before it counts
// as ended), or after that, just before its thread exits. While it is held at the exit its thread
// cannot have been joined: a stop() that returns true then has returned before the join.
class HTTPTransportStops : public HTTPTransportStop {
 protected:
  // One caller of stop(): what it returned, and whether it returned true while the worker was
  // still held at the exit.
  struct Stopper {
    std::atomic<pid_t> thread{0};  // set before it calls stop()
    std::atomic<int> result{-1};   // what stop() returned, once it has
    std::atomic<bool> beforeTheJoin{false};

    bool returned() const { return result >= 0; }
    bool waiting() const {
      const pid_t caller = thread;
      return caller != 0 && !returned() && asleep(caller);
    }
    std::string said() const {
      return std::to_string(result.load()) + (beforeTheJoin ? " before the join" : "");
    }
  };

  // At each end step the worker waits until `letGo(ended)`, 3 s at most (well within the limits
  // the stoppers here are given).
  void holdTheWorkerUntil(std::function<bool(bool ended)> letGo) {
    platform::setHTTPWorkerEndStep([this, letGo = std::move(letGo)](bool ended) {
      if (ended) heldAtTheExit_ = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (!letGo(ended) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (ended) letGoAtTheExit_ = true;  // from here the thread exits
    });
  }
  void stopHere(Stopper& stopper, double limit) {
    stopper.thread = ::gettid();
    const bool stopped = platform::HTTPTransport::shared().stop(limit);
    stopper.beforeTheJoin = stopped && !letGoAtTheExit_;  // true, though no join could be done
    stopper.result = stopped;
  }
  std::thread stopInAThread(Stopper& stopper, double limit) {
    return std::thread([this, &stopper, limit] { stopHere(stopper, limit); });
  }
  // Waits on the main thread (5 s at most) and says whether `condition` came true.
  static bool cameTrue(const std::function<bool()>& condition) {
    return platform::RunLoop::main().runUntil(condition, 5);
  }

  std::atomic<bool> heldAtTheExit_{false};
  std::atomic<bool> letGoAtTheExit_{false};
};

// Two threads call stop() together. The worker is held as its work is over until both are asleep
// in stop(), so both wait for it to end; then at the exit until both are asleep again or one has
// returned.
TEST_F(HTTPTransportStops, TwoThreadsStoppingAtOnceBothReturnOnlyOnceTheWorkerIsJoined) {
  EXPECT_EXIT(
      {
        Stopper first;
        Stopper second;
        std::atomic<bool> bothWaitedForTheEnd{false};
        holdTheWorkerUntil([&](bool ended) {
          if (first.returned() || second.returned()) return true;
          if (!first.waiting() || !second.waiting()) return false;
          if (!ended) bothWaitedForTheEnd = true;
          return true;
        });
        auto inFlight = startInFlight();
        std::thread one = stopInAThread(first, 10);
        std::thread other = stopInAThread(second, 10);
        one.join();
        other.join();
        platform::RunLoop::main().runUntil([&] { return inFlight->calls() > 0; }, 10);
        platform::RunLoop::main().runFor(0.1);  // room for a second completion to show up
        exitSaying("both waited for the end " + std::to_string(bothWaitedForTheEnd) +
                   "; returned " + first.said() + ", " + second.said() +
                   "; in flight: " + summary(*inFlight) + "\n");
      },
      ::testing::ExitedWithCode(0),
      "both waited for the end 1; returned 1, 1; in flight: completions 1, error -999\n");
}

// A stop() that comes while another one joins the worker: one whose limit passes first returns
// false, one with time enough returns true once the join is done.
TEST_F(HTTPTransportStops, AStopThatComesWhileAnotherJoinsWaitsForTheJoinOrItsLimit) {
  EXPECT_EXIT(
      {
        Stopper joining;
        Stopper late;
        Stopper patient;
        std::atomic<bool> letGo{false};
        holdTheWorkerUntil([&](bool ended) { return !ended || letGo; });
        startInFlight();
        std::thread one = stopInAThread(joining, 10);
        const bool joinStarted = cameTrue([&] { return heldAtTheExit_ && joining.waiting(); });
        stopHere(late, 0.2);
        std::thread other = stopInAThread(patient, 10);
        cameTrue([&] { return patient.waiting() || patient.returned(); });
        letGo = true;
        one.join();
        other.join();
        exitSaying("join started " + std::to_string(joinStarted) + "; returned " + joining.said() +
                   "; with 0.2 s " + late.said() + "; with 10 s " + patient.said() + "\n");
      },
      ::testing::ExitedWithCode(0), "join started 1; returned 1; with 0.2 s 0; with 10 s 1\n");
}

TEST_F(HTTPTransportTest, AddressesThatCannotBeSentFailWithoutAnyRequest) {
  const struct {
    const char* url;
    long code;
  } cases[] = {{"https://127.0.0.1:1/a b", platform::kHTTPErrorBadURL},
               {"ftp://127.0.0.1/file", platform::kHTTPErrorUnsupportedURL},
               {"not a url", platform::kHTTPErrorBadURL}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.url);
    HTTPRequest request;
    request.url = row.url;
    auto outcome = runTransport(request);
    ASSERT_EQ(outcome->failures, 1);
    EXPECT_EQ(outcome->error.code, row.code);
  }
  EXPECT_EQ(stub_.requestCount(), 0u);
}

TEST_F(HTTPTransportTest, SendsOnlyTheHeadersTheCallerSet) {
  stub_.script("POST", "/plain", StubReply::text("ok"));
  HTTPRequest request = get("/plain");
  request.method = "POST";
  request.body = std::string(2 * 1024 * 1024, 'x');  // large enough for libcurl to want "Expect"
  auto outcome = runTransport(request);
  ASSERT_EQ(outcome->successes, 1);
  const auto seen = stub_.requestsTo("POST", "/plain");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  EXPECT_EQ(seen[0].body.size(), request.body.size());
}

}  // namespace
}  // namespace nettest
