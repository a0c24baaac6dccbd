#include <gtest/gtest.h>

#include "tests/net/NetFixture.h"

namespace nettest {
namespace {

using identitystub::StubReply;
using platform::HTTPRequest;

using HTTPTransportTest = StubFixture;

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
