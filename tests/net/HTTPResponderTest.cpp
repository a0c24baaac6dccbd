/*
 * Tests that an HTTPResponder installed on HTTPTransport answers transfers in place of the
 * network. HoldingResponder stores each started transfer with its id and completion and records
 * cancel ids, so the test decides when each transfer completes and with what. TearDown uninstalls
 * the responder before the stub fixture's own teardown, so the next test reaches the network.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/net/NetFixture.h"

namespace nettest {
namespace {

// Keeps what it was given and answers only when told to.
class HoldingResponder : public platform::HTTPResponder {
 public:
  struct Held {
    std::uint64_t id;
    platform::HTTPRequest request;
    std::function<void(const platform::HTTPResponse*, const platform::HTTPError*)> completion;
  };

  void start(std::uint64_t id, platform::HTTPRequest request,
             std::function<void(const platform::HTTPResponse*, const platform::HTTPError*)>
                 completion) override {
    // The completion is stored, not called, so the client keeps waiting until the test invokes it.
    held.push_back({id, std::move(request), std::move(completion)});
  }
  void cancel(std::uint64_t id) override { cancelled.push_back(id); }

  std::vector<Held> held;
  std::vector<std::uint64_t> cancelled;
};

class HTTPResponderTest : public StubFixture {
 protected:
  // The responder is set through a static setter on HTTPTransport, so it is cleared here even if a
  // test fails partway through.
  void TearDown() override {
    platform::HTTPTransport::setResponder(nullptr);
    StubFixture::TearDown();
  }
};

TEST_F(HTTPResponderTest, AnswersTheClientInPlaceOfTheNetworkUntilRemoved) {
  auto responder = std::make_shared<HoldingResponder>();
  platform::HTTPTransport::setResponder(responder);

  auto outcome = std::make_shared<Outcome>();
  auto client = platform::HTTPClient::client();
  client->run(
      client->requestWithMethod("POST", stub_.url("/answered"), {{"a", "1"}}),
      [outcome](const std::string& body) {
        ++outcome->successes;
        outcome->body = body;
      },
      [outcome](const platform::HTTPError&) { ++outcome->failures; });
  // start reached the responder within run, carrying the encoded POST body, and no callback has
  // fired yet.
  ASSERT_EQ(responder->held.size(), 1u);
  EXPECT_EQ(responder->held[0].request.body, "a=1");
  EXPECT_EQ(outcome->calls(), 0);

  platform::HTTPResponse response;
  response.statusCode = 200;
  response.body = "from memory";
  // A response with a null error stands for success. The 200 reply's body reaches the client's
  // success callback before completion returns.
  responder->held[0].completion(&response, nullptr);
  EXPECT_EQ(outcome->successes, 1);
  EXPECT_EQ(outcome->body, "from memory");

  // A cancel reaches the responder that holds the transfer, also once it is no longer installed;
  // new transfers go to the network again.
  auto cancelled = std::make_shared<Outcome>();
  const auto id =
      platform::HTTPTransport::shared().start(get("/held"), transportCallback(cancelled));
  platform::HTTPTransport::setResponder(nullptr);
  platform::HTTPTransport::shared().cancel(id);
  EXPECT_EQ(responder->cancelled, std::vector<std::uint64_t>{id});

  auto networked = runTransport(get("/reached"));
  EXPECT_EQ(networked->calls(), 1);
  // The stub recorded only /reached, so neither /answered nor /held ever went over the network.
  ASSERT_EQ(stub_.requests().size(), 1u);
  EXPECT_EQ(stub_.requests()[0].path, "/reached");
}

}  // namespace
}  // namespace nettest
