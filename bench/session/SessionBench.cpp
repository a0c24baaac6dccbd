// Session check figure: a check whose stored child expiry lies far ahead costs one tokeninfo
// request. It is reported as a ratio to one bare libcurl request over a fresh HTTPS connection to
// the same stand-in service, measured in the same run, and, to tell the check's own cost from the
// request path's, as a ratio to the same GET sent through the SDK's request path alone.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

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

void BM_SessionCheckValid(benchmark::State& state) {
  auto sdk = OrvoIDAuthentication::sharedInstance();
  auto& loop = platform::RunLoop::main();
  setup();
  for (auto _ : state) {
    bool valid = false, answered = false;
    sdk->refreshAccessToken([&](const nlohmann::json& result) {
      answered = true;
      valid = result.is_object() && result.contains("status") && result["status"] == "true";
    });
    if (!loop.runUntil([&] { return answered; }, 10) || !valid) {
      state.SkipWithError("the session check did not answer valid");
      break;
    }
    // The debug text grows with each check; keep it from dominating the figure.
    sdk->debugText()->clear();
  }
}
BENCHMARK(BM_SessionCheckValid)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// The same tokeninfo GET with a standalone easy handle: new connection, TLS against the stand-in's
// CA alone, response read and dropped.
void BM_BareCurlRequest(benchmark::State& state) {
  auto& s = setup();
  const std::string url = s.stub.url("/rest/oauth2app/tokeninfo?access_token=" + s.parentToken);
  curl_slist* headers = curl_slist_append(
      nullptr, (std::string("Content-Type: ") + OrvoIDService::kFormContentType).c_str());
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, s.stub.caFile().c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK || status != 200) {
      state.SkipWithError("the bare request failed");
      break;
    }
  }
  curl_slist_free_all(headers);
}
BENCHMARK(BM_BareCurlRequest)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// The same GET through the SDK's request path (HTTP client, transport worker, main loop) alone.
void BM_ServiceRequest(benchmark::State& state) {
  auto& s = setup();
  auto& loop = platform::RunLoop::main();
  const std::string url = OrvoIDService::baseURL(OrvoIDService::Role::Authorisation, false) +
                          "/rest/oauth2app/tokeninfo?access_token=" + s.parentToken;
  for (auto _ : state) {
    bool answered = false, succeeded = false;
    OrvoIDService::send(
        "GET", url, {}, true, [&](const std::string&) { answered = succeeded = true; },
        [&](const platform::HTTPError&) { answered = true; });
    if (!loop.runUntil([&] { return answered; }, 10) || !succeeded) {
      state.SkipWithError("the request failed");
      break;
    }
  }
}
BENCHMARK(BM_ServiceRequest)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

// The ratios of the medians is printed after the table.
int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);  // before any thread starts
  platform::RunLoop::main().bindToCurrentThread();
  benchmark::Initialize(&argc, argv);
  struct Medians : benchmark::ConsoleReporter {
    double check = 0, bare = 0, service = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const auto& run : runs) {
        if (run.aggregate_name != "median") continue;
        if (run.run_name.function_name == "BM_SessionCheckValid") check = run.GetAdjustedRealTime();
        if (run.run_name.function_name == "BM_BareCurlRequest") bare = run.GetAdjustedRealTime();
        if (run.run_name.function_name == "BM_ServiceRequest") service = run.GetAdjustedRealTime();
      }
      ConsoleReporter::ReportRuns(runs);
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.check > 0 && reporter.bare > 0) {
    std::printf("session check (expiry far ahead) / bare libcurl request (medians): %.3f\n",
                reporter.check / reporter.bare);
  }
  if (reporter.check > 0 && reporter.service > 0) {
    std::printf("session check (expiry far ahead) / SDK request path alone (medians): %.3f\n",
                reporter.check / reporter.service);
  }
  benchmark::Shutdown();
  return 0;
}
