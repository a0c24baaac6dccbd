// Session check figure: a check whose stored child expiry lies far ahead costs one tokeninfo
// request. Its floor is one bare libcurl request over a fresh HTTPS connection to the same
// stand-in service that resumes its TLS session, as the transport does. After the table, both are
// run in alternating pairs and reported as the median (min-max) of the per-pair ratios; so is the
// same GET sent through the SDK's request path alone, to tell the check's own cost from the path's.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/support/BareClient.h"
#include "bench/support/PairedRatio.h"
#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDService.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/HTTPTransport.h"
#include "testing/identity_stub/IdentityStub.h"
#include "tests/support/ServiceStand.h"

namespace {

using identitystub::IdentityStub;
using identitystub::TokenModel;

struct Setup {
  testsupport::ServiceStand stand;
  IdentityStub& stub = stand.stub();
  std::string dataDir;
  std::string parentToken;

  Setup() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "halvane-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dataDir = pattern;
    platform::NSUserDefaults::setDataDirectory(dataDir);

    auto sdk = OrvoIDAuthentication::sharedInstance();
    sdk->initWithClientID(TokenModel::kAppClientId, TokenModel::kAppClientSecret);
    const auto parent = stub.tokens().issueParentTokens("somchai");
    const auto child = stub.tokens().issueTokens("somchai", TokenModel::kAppClientId);
    parentToken = parent.accessToken;
    OrvoIDAuthentication::storePass(parent.accessToken, "accessToken1st");
    OrvoIDAuthentication::storePass(parent.refreshToken, "refreshToken1st");
    OrvoIDAuthentication::storePass(child.accessToken, "accessToken2st");
    OrvoIDAuthentication::storePass(child.refreshToken, "refreshToken2st");
    OrvoIDAuthentication::storePass("4102444800.000000", "hlyrermeuy15221uceHFdiegqi");  // 2100
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(dataDir, ec);
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// One check, in seconds; negative when it did not answer valid.
double sessionCheckOnce() {
  auto sdk = OrvoIDAuthentication::sharedInstance();
  bool valid = false, answered = false;
  const double start = benchsupport::now();
  sdk->refreshAccessToken([&](const nlohmann::json& result) {
    answered = true;
    valid = result.is_object() && result.contains("status") && result["status"] == "true";
  });
  if (!platform::RunLoop::main().runUntil([&] { return answered; }, 10) || !valid) return -1;
  const double seconds = benchsupport::now() - start;
  // The debug text grows with each check; keep it from dominating the figure.
  sdk->debugText()->clear();
  return seconds;
}

void BM_SessionCheckValid(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    if (sessionCheckOnce() < 0) {
      state.SkipWithError("the session check did not answer valid");
      break;
    }
  }
}
BENCHMARK(BM_SessionCheckValid)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

benchsupport::BareClient& bareClient() {
  static benchsupport::BareClient client(setup().stub.caFile());
  return client;
}

// The same tokeninfo GET, bare: new handle, new connection, TLS against the stand-in's CA alone,
// session resumed; the reply read and dropped. Seconds, or negative on failure.
double bareRequestOnce() {
  auto& s = setup();
  const std::string url = s.stub.url("/rest/oauth2app/tokeninfo?access_token=" + s.parentToken);
  const double start = benchsupport::now();
  if (!bareClient().request("GET", url, {{"Content-Type", OrvoIDService::kFormContentType}}))
    return -1;
  return benchsupport::now() - start;
}

void BM_BareCurlRequest(benchmark::State& state) {
  for (auto _ : state) {
    if (bareRequestOnce() < 0) {
      state.SkipWithError("the bare request failed");
      break;
    }
  }
}
BENCHMARK(BM_BareCurlRequest)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// The same GET through the SDK's request path (HTTP client, transport worker, main loop) alone.
double serviceRequestOnce() {
  auto& s = setup();
  const std::string url = OrvoIDService::baseURL(OrvoIDService::Role::Authorisation, false) +
                          "/rest/oauth2app/tokeninfo?access_token=" + s.parentToken;
  bool answered = false, succeeded = false;
  const double start = benchsupport::now();
  OrvoIDService::send(
      "GET", url, {}, true, [&](const std::string&) { answered = succeeded = true; },
      [&](const platform::HTTPError&) { answered = true; });
  if (!platform::RunLoop::main().runUntil([&] { return answered; }, 10) || !succeeded) return -1;
  return benchsupport::now() - start;
}

void BM_ServiceRequest(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    if (serviceRequestOnce() < 0) {
      state.SkipWithError("the request failed");
      break;
    }
  }
}
BENCHMARK(BM_ServiceRequest)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);  // before any thread starts
  platform::RunLoop::main().bindToCurrentThread();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Both sides warm (sessions cached, device identifier made) before the pairs.
  if (sessionCheckOnce() < 0 || bareRequestOnce() < 0 || serviceRequestOnce() < 0) {
    std::printf("session bench: warm-up failed\n");
    return 0;
  }
  auto& stub = setup().stub;
  stub.clearRequests();
  const int pairs = benchsupport::pairCount();
  benchsupport::printPaired("session check / bare resumed request (per-pair ratios)",
                            benchsupport::runPairs(pairs, sessionCheckOnce, bareRequestOnce), "ms");
  benchsupport::printPaired("SDK request path / bare resumed request (per-pair ratios)",
                            benchsupport::runPairs(pairs, serviceRequestOnce, bareRequestOnce),
                            "ms");
  std::size_t resumed = 0;
  const auto requests = stub.requests();
  for (const auto& request : requests) resumed += request.tlsSessionReused ? 1 : 0;
  std::printf("connections that resumed a TLS session: %zu of %zu\n", resumed, requests.size());
  return 0;
}
