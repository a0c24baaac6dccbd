#pragma once

#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "platform/net/HTTPClient.h"
#include "platform/net/HTTPTransport.h"
#include "testing/identity_stub/HTTPSRecorder.h"
#include "testing/identity_stub/IdentityStub.h"

namespace nettest {

// What came back to the callbacks of one request. Shared with the callbacks, so a late callback
// after a failed wait still has somewhere to write.
struct Outcome {
  int successes = 0;
  int failures = 0;
  bool allOnMainThread = true;
  std::string body;
  platform::HTTPError error;
  std::optional<platform::HTTPResponse> response;  // transport outcomes only
  int calls() const { return successes + failures; }
};

// A started stub whose CA is the transport's only trust anchor.
class StubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_.start();
    platform::HTTPTransport::setTrustedCAFile(stub_.caFile());
  }
  void TearDown() override {
    stub_.stop();
    platform::HTTPTransport::setTrustedCAFile("");
  }

  // Runs the request through the SDK's client and waits (bounded) for its first callback, then
  // gives a second callback a chance to show up.
  std::shared_ptr<Outcome> runClient(platform::HTTPRequest request) {
    auto outcome = std::make_shared<Outcome>();
    platform::HTTPClient::client()->run(
        std::move(request),
        [outcome](const std::string& body) {
          outcome->allOnMainThread &= platform::RunLoop::main().isCurrent();
          ++outcome->successes;
          outcome->body = body;
        },
        [outcome](const platform::HTTPError& error) {
          outcome->allOnMainThread &= platform::RunLoop::main().isCurrent();
          ++outcome->failures;
          outcome->error = error;
        });
    wait(*outcome);
    return outcome;
  }

  std::shared_ptr<Outcome> runTransport(platform::HTTPRequest request) {
    auto outcome = std::make_shared<Outcome>();
    platform::HTTPTransport::shared().start(std::move(request), transportCallback(outcome));
    wait(*outcome);
    return outcome;
  }

  static platform::HTTPTransport::Completion transportCallback(std::shared_ptr<Outcome> outcome) {
    return [outcome](const platform::HTTPResponse* response, const platform::HTTPError* error) {
      outcome->allOnMainThread &= platform::RunLoop::main().isCurrent();
      if (error) {
        ++outcome->failures;
        outcome->error = *error;
      } else {
        ++outcome->successes;
        outcome->response = *response;
        outcome->body = response->body;
      }
    };
  }

  static void wait(const Outcome& outcome) {
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return outcome.calls() > 0; }, 10))
        << "no callback came";
    platform::RunLoop::main().runFor(0.05);
  }

  platform::HTTPRequest get(const std::string& path) const {
    platform::HTTPRequest request;
    request.url = stub_.url(path);
    return request;
  }

  // A POST of `body` to `url`, whose redirects must stay on its origin when `stayOnOrigin`.
  static platform::HTTPRequest post(std::string url, std::string body, bool stayOnOrigin) {
    platform::HTTPRequest request;
    request.url = std::move(url);
    request.method = "POST";
    request.body = std::move(body);
    request.redirectsStayOnOrigin = stayOnOrigin;
    return request;
  }

  // That the request failed, once, with `code` and saying `detail`.
  static void expectRefused(const Outcome& outcome, long code, const std::string& detail) {
    ASSERT_EQ(outcome.calls(), 1);
    EXPECT_EQ(outcome.failures, 1) << "status " << outcome.response->statusCode;
    EXPECT_EQ(outcome.error.code, code) << outcome.error.userInfo.dump();
    EXPECT_EQ(outcome.error.userInfo.value("NSDebugDescription", ""), detail);
  }

  identitystub::IdentityStub stub_;
};

// A development server's routes on plain http: "/moved" redirects to "/index.bundle" on the same
// server, which answers with a script bundle.
inline void serveDevelopmentBundle(httplib::Server& server) {
  server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/index.bundle", 302);
  });
  server.Get("/index.bundle", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("bundle", "application/javascript");
  });
}

// A stub, and a directory for the trust files a test writes (removed afterwards).
class TrustFileFixture : public StubFixture {
 protected:
  void TearDown() override {
    StubFixture::TearDown();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string readFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The path of a file in the test's directory, with the given content.
  std::string writeFile(const std::string& name, const std::string& content) {
    if (dir_.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "trust-XXXXXX").string();
      EXPECT_NE(mkdtemp(pattern.data()), nullptr);
      dir_ = pattern;
    }
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    EXPECT_TRUE(out.flush()) << path;
    return path;
  }
  // Trusts the stub's CA and the recorder's, and nothing else.
  void trustAlso(const identitystub::HTTPSRecorder& other) {
    platform::HTTPTransport::setTrustedCAFile(
        writeFile("both.pem", readFile(stub_.caFile()) + other.caPem()));
  }

  std::string dir_;
};

}  // namespace nettest
