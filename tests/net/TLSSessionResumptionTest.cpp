#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "tests/net/NetFixture.h"

namespace nettest {
namespace {

using platform::HTTPTransport;

// Each request opens a connection of its own; the stand-in reports whether the connection
// resumed a TLS session.
class TLSSessionResumptionTest : public StubFixture {
 protected:
  // Runs a GET to `stub` and tells whether its connection resumed a session.
  bool resumedOn(identitystub::IdentityStub& stub) {
    const std::size_t before = stub.requestCount();
    platform::HTTPRequest request;
    request.url = stub.url("/ping");
    auto outcome = runTransport(request);
    EXPECT_EQ(outcome->successes, 1) << outcome->error.userInfo.dump();
    const auto requests = stub.requests();
    if (requests.size() != before + 1) {
      ADD_FAILURE() << "the request did not reach the stand-in";
      return false;
    }
    return requests.back().tlsSessionReused;
  }
  bool resumed() { return resumedOn(stub_); }

  std::filesystem::path copyDir() {
    if (copyDir_.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "tls-ca-XXXXXX").string();
      if (!mkdtemp(pattern.data())) ADD_FAILURE() << "no temporary directory";
      copyDir_ = pattern;
    }
    return copyDir_;
  }
  void TearDown() override {
    StubFixture::TearDown();
    if (!copyDir_.empty()) std::filesystem::remove_all(copyDir_);
  }

 private:
  std::filesystem::path copyDir_;
};

TEST_F(TLSSessionResumptionTest, LaterConnectionsResumeTheFirstOnesSession) {
  EXPECT_FALSE(resumed()) << "the first connection has nothing to resume";
  EXPECT_TRUE(resumed());
  EXPECT_TRUE(resumed());
}

TEST_F(TLSSessionResumptionTest, AChangedCAFileNeverResumesASessionMadeUnderTheOldOne) {
  ASSERT_FALSE(resumed());
  ASSERT_TRUE(resumed());

  // Another path to the same certificate.
  const auto copy = copyDir() / "ca.pem";
  std::filesystem::copy_file(stub_.caFile(), copy);
  HTTPTransport::setTrustedCAFile(copy.string());
  EXPECT_FALSE(resumed()) << "trust moved to another file";
  EXPECT_TRUE(resumed());

  // The same path, replaced on disk, as a CA bundle is updated.
  const auto fresh = copyDir() / "ca.pem.new";
  std::filesystem::copy_file(stub_.caFile(), fresh);
  std::filesystem::rename(fresh, copy);
  EXPECT_FALSE(resumed()) << "the trusted file was replaced";
  EXPECT_TRUE(resumed());

  // Back to the first file: a new start.
  HTTPTransport::setTrustedCAFile(stub_.caFile());
  EXPECT_FALSE(resumed()) << "trust moved back to the first file";
}

TEST_F(TLSSessionResumptionTest, AFailedHandshakeForgetsEverySession) {
  identitystub::IdentityStub stranger;  // signed by a CA the transport does not trust
  stranger.start();
  ASSERT_FALSE(resumed());
  ASSERT_TRUE(resumed());

  platform::HTTPRequest request;
  request.url = stranger.url("/ping");
  auto refused = runTransport(request);
  ASSERT_EQ(refused->failures, 1);
  EXPECT_EQ(refused->error.code, platform::kHTTPErrorServerCertificateUntrusted);

  EXPECT_FALSE(resumed()) << "a session survived a failed handshake";
  EXPECT_TRUE(resumed());
  stranger.stop();
}

}  // namespace
}  // namespace nettest
