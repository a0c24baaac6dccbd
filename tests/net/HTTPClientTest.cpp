/*
 * Tests the HTTP client against a local stub server that plays back scripted replies. The tests
 * cover form encoding of request fields, which statuses count as success, the body size limit,
 * timeouts, certificate trust, redirects, the thread that callbacks run on, and concurrent
 * requests. Most tests script a reply on stub_ for a method and path, run a request with
 * runClient, and check the Outcome it returns: success and failure counts, body and error. The
 * stub also records what it received, so tests can check the bytes that actually reached the
 * server.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/net/NetFixture.h"

namespace nettest {
namespace {

using identitystub::StubReply;
using platform::HTTPClient;
using platform::HTTPRequest;

// Output is sorted by field name in byte order, so "Mid" comes before "alpha" because 'M' (0x4D)
// sorts below 'a' (0x61). "~._-" stay literal, while "/?," become %2F%3F%2C and a space becomes
// %20, not '+'.
TEST(FormEncodeTest, OrdersFieldsByNameAndEscapesEveryReservedByte) {
  EXPECT_EQ(
      platform::formEncode(
          {{"zeta", "a&b=c"}, {"alpha", "x+y z:w"}, {"Mid", "/?,~._-"}, {"utf8", "\xC3\xBC"}}),
      "Mid=%2F%3F%2C~._-&alpha=x%2By%20z%3Aw&utf8=%C3%BC&zeta=a%26b%3Dc");
  // A name is escaped the same way as a value, and an empty value keeps its '='.
  EXPECT_EQ(platform::formEncode({{"a b", ""}}), "a%20b=");
  EXPECT_EQ(platform::formEncode({}), "");
}

// For POST the fields become the body, and map order makes {b,a} come out as "a=1&b=2". For GET
// the body stays empty and the URL is unchanged, so the fields are not added to the query either.
TEST(FormEncodeTest, RequestCarriesFieldsInTheBodyOfAPostOnly) {
  auto client = HTTPClient::client();
  const std::map<std::string, std::string> fields{{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(client->requestWithMethod("POST", "https://h/x", fields).body, "a=1&b=2");
  const HTTPRequest get = client->requestWithMethod("GET", "https://h/x?q=1", fields);
  EXPECT_EQ(get.body, "");
  EXPECT_EQ(get.url, "https://h/x?q=1");
  EXPECT_EQ(get.method, "GET");
}

using HTTPClientTest = StubFixture;

TEST_F(HTTPClientTest, SuccessHandsOnTheBodyBytesUntouched) {
  // The body has an embedded NUL, 0xFF 0xFE, a CRLF and invalid JSON. Subtracting 1 from sizeof
  // drops only the literal's closing NUL, so the success callback must receive every byte
  // undecoded and untruncated.
  const char raw[] = "{\"not\":json\0\xff\xfe\r\n";
  const std::string bytes(raw, sizeof raw - 1);
  stub_.script("GET", "/raw", StubReply::text(bytes, 200, "application/octet-stream"));
  auto outcome = runClient(get("/raw"));
  EXPECT_EQ(outcome->successes, 1);
  EXPECT_EQ(outcome->failures, 0);
  EXPECT_EQ(outcome->body, bytes);
}

TEST_F(HTTPClientTest, OnlyStatus200To299IsASuccess) {
  const struct {
    int status;
    bool success;
  } cases[] = {{200, true},  {201, true},  {204, true},  {299, true},
               {300, false}, {400, false}, {401, false}, {500, false}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.status);
    // Each reply carries a JSON error body with code 7. A failing status still yields
    // kHTTPErrorBadServerResponse, with the status and the failing URL placed in userInfo. The 300
    // row shows that a redirect status without a Location is a failure.
    stub_.script("GET", "/status",
                 StubReply::json({{"error", {{"code", 7}, {"message", "refused"}}}}, row.status));
    auto outcome = runClient(get("/status"));
    // Exactly one callback must fire per run, never both and never neither.
    ASSERT_EQ(outcome->calls(), 1);
    if (row.success) {
      EXPECT_EQ(outcome->successes, 1);
    } else {
      ASSERT_EQ(outcome->failures, 1);
      EXPECT_EQ(outcome->error.code, platform::kHTTPErrorBadServerResponse);
      EXPECT_EQ(outcome->error.userInfo.value("statusCode", 0L), row.status);
      EXPECT_EQ(outcome->error.userInfo.value("NSErrorFailingURLStringKey", ""),
                stub_.url("/status"));
    }
  }
}

TEST_F(HTTPClientTest, EmptyBodyWithStatus200IsASuccessWithAnEmptyBody) {
  stub_.script("GET", "/empty", StubReply::text("", 200));
  auto outcome = runClient(get("/empty"));
  EXPECT_EQ(outcome->successes, 1);
  EXPECT_EQ(outcome->failures, 0);
  EXPECT_EQ(outcome->body, "");
}

// The values contain &, =, +, space, colon, braces and quotes. The raw body shows them escaped and
// sorted by name, form() shows they decode back to the same map, and the Content-Type reaches the
// server unchanged (looked up in lower case).
TEST_F(HTTPClientTest, FormPostArrivesIntactAndInOrder) {
  const std::map<std::string, std::string> fields{
      {"password", "p&ss=w+rd :x"}, {"grant_type", "password"}, {"extras", "{\"os\":iOS11}"}};
  HTTPRequest request = HTTPClient::client()->requestWithMethod("POST", stub_.url("/form"), fields);
  request.setValue("application/x-www-form-urlencoded; charset=UTF8", "Content-Type");
  stub_.script("POST", "/form", StubReply::text("ok"));
  auto outcome = runClient(request);
  ASSERT_EQ(outcome->successes, 1);

  const auto seen = stub_.requestsTo("POST", "/form");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body,
            "extras=%7B%22os%22%3AiOS11%7D&grant_type=password&password=p%26ss%3Dw%2Brd%20%3Ax");
  EXPECT_EQ(seen[0].form(), fields);
  EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded; charset=UTF8");
}

TEST_F(HTTPClientTest, DroppedConnectionFailsOnce) {
  stub_.script("POST", "/drop", StubReply::dropped());
  HTTPRequest request = HTTPClient::client()->requestWithMethod("POST", stub_.url("/drop"), {});
  auto outcome = runClient(request);
  EXPECT_EQ(outcome->successes, 0);
  ASSERT_EQ(outcome->failures, 1);
  EXPECT_EQ(outcome->error.code, platform::kHTTPErrorNetworkConnectionLost);
  // The stub saw the POST exactly once, so a dropped connection is reported as a failure rather
  // than retried.
  EXPECT_EQ(stub_.requestsTo("POST", "/drop").size(), 1u);
}

TEST_F(HTTPClientTest, SlowReplyTimesOutOnce) {
  stub_.script("GET", "/slow", [] {
    StubReply reply = StubReply::text("late");
    reply.delaySeconds = 5;
    return reply;
  }());
  HTTPRequest request = get("/slow");
  // The stub waits 5 s but the total timeout is 0.3 s, so the failure can only come from the
  // timeout.
  request.totalTimeoutSeconds = 0.3;
  auto outcome = runClient(request);
  EXPECT_EQ(outcome->successes, 0);
  ASSERT_EQ(outcome->failures, 1);
  EXPECT_EQ(outcome->error.code, platform::kHTTPErrorTimedOut);
  EXPECT_TRUE(outcome->error.userInfo.contains("NSLocalizedDescription"));
}

TEST_F(HTTPClientTest, BodyOverTheLimitFailsWhetherItsSizeIsAnnouncedOrNot) {
  // One byte over the limit must fail both when Content-Length announces the size up front and
  // when a chunked reply reveals it only as bytes arrive.
  const std::string big(platform::HTTPTransport::kMaxBodyBytes + 1, 'a');
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with length");
    StubReply reply = StubReply::text(big, 200, "application/octet-stream");
    reply.chunked = chunked;
    stub_.script("GET", "/big", reply);
    auto outcome = runClient(get("/big"));
    ASSERT_EQ(outcome->failures, 1);
    EXPECT_EQ(outcome->successes, 0);
    EXPECT_EQ(outcome->error.code, platform::kHTTPErrorDataLengthExceedsMaximum);
  }
  // Exactly at the limit still passes.
  stub_.script("GET", "/big", StubReply::text(big.substr(1), 200, "application/octet-stream"));
  auto outcome = runClient(get("/big"));
  ASSERT_EQ(outcome->successes, 1);
  EXPECT_EQ(outcome->body.size(), platform::HTTPTransport::kMaxBodyBytes);
}

TEST_F(HTTPClientTest, ServerOutsideTheTrustedStoreIsRefused) {
  platform::HTTPTransport::setTrustedCAFile("");  // the system store, which never saw our CA
  auto outcome = runClient(get("/rest/oauth2app/tokeninfo"));
  ASSERT_EQ(outcome->failures, 1);
  EXPECT_EQ(outcome->error.code, platform::kHTTPErrorServerCertificateUntrusted);
  // No request reached the stub, so the refusal happens during the TLS handshake, before anything
  // is sent.
  EXPECT_EQ(stub_.requestCount(), 0u);
}

TEST_F(HTTPClientTest, NoServerListeningFailsToConnect) {
  HTTPRequest request = get("/x");
  stub_.stop();
  // The stopped stub took its CA file along, and a missing CA file fails before connecting.
  platform::HTTPTransport::setTrustedCAFile("");
  auto outcome = runClient(request);
  ASSERT_EQ(outcome->failures, 1);
  // Once stopped, nothing accepts connections on the stub's port, so the error is a connection
  // failure, not a certificate one.
  EXPECT_EQ(outcome->error.code, platform::kHTTPErrorCannotConnectToHost);
}

TEST_F(HTTPClientTest, FollowsRedirects) {
  StubReply moved = StubReply::text("", 302);
  moved.headers = {{"Location", stub_.url("/final")}};
  stub_.script("GET", "/moved", moved);
  stub_.script("GET", "/final", StubReply::text("arrived"));
  // The body is the one from /final, so the client follows the 302 itself and never reports it as
  // an outcome.
  auto outcome = runClient(get("/moved"));
  ASSERT_EQ(outcome->successes, 1);
  EXPECT_EQ(outcome->body, "arrived");
}

TEST_F(HTTPClientTest, CallbacksRunOnTheMainThreadWhicheverThreadStartedTheRequest) {
  stub_.script("GET", "/ok", StubReply::text("fine"));
  stub_.script("GET", "/bad", StubReply::text("no", 500));
  auto good = std::make_shared<Outcome>();
  auto bad = std::make_shared<Outcome>();
  // Builds a success/failure callback pair around one Outcome. Each lambda holds its own
  // shared_ptr, so the Outcome outlives the starter thread. allOnMainThread is cleared by &= as
  // soon as any callback runs off the main loop.
  const auto record = [](std::shared_ptr<Outcome> outcome) {
    return std::make_pair(
        [outcome](const std::string&) {
          outcome->allOnMainThread &= platform::RunLoop::main().isCurrent();
          ++outcome->successes;
        },
        [outcome](const platform::HTTPError&) {
          outcome->allOnMainThread &= platform::RunLoop::main().isCurrent();
          ++outcome->failures;
        });
  };
  std::thread starter([&] {
    auto [s1, f1] = record(good);
    HTTPClient::client()->run(get("/ok"), s1, f1);
    auto [s2, f2] = record(bad);
    HTTPClient::client()->run(get("/bad"), s2, f2);
  });
  // The starter thread ends before the main loop spins, so results can only arrive through the
  // main run loop while runUntil drives it, for up to 10 s.
  starter.join();
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return good->calls() == 1 && bad->calls() == 1; }, 10));
  EXPECT_EQ(good->successes, 1);
  EXPECT_EQ(bad->failures, 1);
  EXPECT_TRUE(good->allOnMainThread);
  EXPECT_TRUE(bad->allOnMainThread);
}

TEST_F(HTTPClientTest, ManyConcurrentRequestsAreEachAnsweredOnceWithTheirOwnReply) {
  constexpr int kRequests = 40;
  std::vector<std::shared_ptr<Outcome>> outcomes;
  for (int i = 0; i < kRequests; ++i) {
    const std::string path = "/n" + std::to_string(i);
    // Every fifth request (i = 0, 5, …, 35, eight in all) is answered with 503 and the rest with
    // 200. The delay keeps all 40 in flight at once, so any reply delivered to the wrong callback
    // would show.
    StubReply reply = StubReply::text("reply " + std::to_string(i), i % 5 == 0 ? 503 : 200);
    reply.delaySeconds = 0.05;  // keeps them in flight together
    stub_.script("GET", path, reply);
  }
  for (int i = 0; i < kRequests; ++i) {
    auto outcome = std::make_shared<Outcome>();
    outcomes.push_back(outcome);
    HTTPClient::client()->run(
        get("/n" + std::to_string(i)),
        [outcome](const std::string& body) {
          ++outcome->successes;
          outcome->body = body;
        },
        [outcome](const platform::HTTPError& error) {
          ++outcome->failures;
          outcome->error = error;
        });
  }
  const auto allDone = [&] {
    for (const auto& outcome : outcomes) {
      if (outcome->calls() == 0) return false;
    }
    return true;
  };
  ASSERT_TRUE(platform::RunLoop::main().runUntil(allDone, 20));
  // Running the loop 50 ms longer lets a late second callback for any request land and fail the
  // calls() == 1 check.
  platform::RunLoop::main().runFor(0.05);
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(outcomes[i]->calls(), 1);
    if (i % 5 == 0) {
      EXPECT_EQ(outcomes[i]->error.userInfo.value("statusCode", 0L), 503);
    } else {
      EXPECT_EQ(outcomes[i]->body, "reply " + std::to_string(i));
    }
  }
}

}  // namespace
}  // namespace nettest
