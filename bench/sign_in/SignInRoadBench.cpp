// The web sign-in road on loopback, from the controller's first page load to loginSuccess, against
// its floor: the same HTTPS requests made with bare libcurl (a fresh connection each, TLS sessions
// resumed as the transport resumes them) plus one bare atomic fsync'd replace of a file as large as
// the defaults file, for the token set the exchange stores in one save. After the table the road
// and its floor run in alternating pairs, reported as the median (min-max) of per-pair ratios.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BareClient.h"
#include "bench/support/PairedRatio.h"
#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDService.h"
#include "identity_sdk/OrvoIDWebViewController.h"
#include "identity_sdk/QVLanguage.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/HTTPTransport.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIStoryboard.h"
#include "platform/uikit/UIWindow.h"
#include "testing/identity_stub/IdentityStub.h"
#include "testing/identity_stub/MemberPages.h"
#include "tests/support/ServiceStand.h"

namespace {

using identitystub::TokenModel;

// The road's store writes: the exchange's tokens and expiry, one token set in one replace.
constexpr int kStoreWrites = 1;

struct Delegate : OrvoLoginWebViewDelegate {
  int successes = 0, others = 0;
  void loginSuccess(const nlohmann::json&) override { ++successes; }
  void loginPageError(const std::string&) override { ++others; }
  void cancelLoginOrvoIDView() override { ++others; }
};

struct World {
  std::string dataDir;
  testsupport::ServiceStand stand{&identitystub::installMemberPages};
  identitystub::IdentityStub& stub = stand.stub();
  std::shared_ptr<platform::UIStoryboard> storyboard;
  std::vector<identitystub::RecordedRequest> roadRequests;  // one road's requests, for the floor

  World() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "halvane-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dataDir = pattern;
    platform::NSUserDefaults::setDataDirectory(dataDir);
    setenv("HALVANE_DATA_DIR", dataDir.c_str(), 1);
    platform::NSBundle::setMainBundlePath(HALVANE_SDK_RESOURCES);
    QVLanguage::setLanguage("en");
    OrvoIDAuthentication::sharedInstance()->initWithClientID(TokenModel::kAppClientId,
                                                             TokenModel::kAppClientSecret);
    storyboard = platform::UIStoryboard::storyboardWithName(
        "Main-OrvoID",
        platform::NSBundle::bundleWithPath(
            platform::NSBundle::mainBundle()->pathForResource("OrvoIDResource", "bundle").value()));
    if (!storyboard) std::abort();
  }
  ~World() {
    stub.stop();
    std::error_code ec;
    std::filesystem::remove_all(dataDir, ec);
  }
};

World& world() {
  static World* w = new World();  // kept to the end of the process: the loop may still hold work
  return *w;
}

// One sign-in: present the controller, the member submits the login form, loginSuccess arrives.
// Returns the seconds from presenting to loginSuccess, or a negative value on failure.
double signInOnce() {
  auto& w = world();
  auto& loop = platform::RunLoop::main();
  auto controller = std::dynamic_pointer_cast<OrvoIDWebViewController>(
      w.storyboard->instantiateViewControllerWithIdentifier("OrvoIDWebViewController"));
  auto delegate = std::make_shared<Delegate>();
  controller->setAppID(TokenModel::kAppClientId);
  controller->setSecretKey(TokenModel::kAppClientSecret);
  controller->setFlowType("code");
  controller->setUrlType(0);
  controller->setDelegate(delegate);
  auto window = platform::UIWindow::initWithFrame(platform::CGRectMake(0, 0, 375, 667));
  auto root = std::make_shared<platform::UIViewController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  auto navigation = platform::UINavigationController::initWithRootViewController(controller);

  auto start = std::chrono::steady_clock::now();
  root->presentViewController(navigation, false, nullptr);
  auto webView = controller->webView();
  if (!loop.runUntil([&] { return !webView->isLoading() && !webView->pageTitle().empty(); }, 10) ||
      !webView->submitForm("login", {{"username", "somchai"}, {"password", "Passw0rd!"}}) ||
      !loop.runUntil([&] { return delegate->successes + delegate->others > 0; }, 10) ||
      delegate->successes != 1) {
    return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SignInRoad(benchmark::State& state) {
  auto& w = world();
  if (w.roadRequests.empty()) {
    // A first run makes the device identifier and records the road's requests for the floor.
    w.stub.clearRequests();
    if (signInOnce() < 0) {
      state.SkipWithError("sign-in failed");
      return;
    }
    w.roadRequests = w.stub.requests();
  }
  for (auto _ : state) {
    double seconds = signInOnce();
    if (seconds < 0) {
      state.SkipWithError("sign-in failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["requests"] = static_cast<double>(w.roadRequests.size());
  // Let the dismissals under way end before the next benchmark.
  platform::RunLoop::main().runFor(platform::UIViewController::kTransitionSeconds + 0.05);
}
BENCHMARK(BM_SignInRoad)->Repetitions(5)->ReportAggregatesOnly(true)->UseManualTime();

benchsupport::BareClient& bareClient() {
  static benchsupport::BareClient client(world().stub.caFile());
  return client;
}

// One request as a bare client makes it: a new handle and a new connection, trusting the stub's
// CA alone, resuming the TLS session of an earlier one.
bool bareRequest(const identitystub::RecordedRequest& recorded) {
  auto& w = world();
  const std::string url =
      w.stub.url(recorded.path + (recorded.rawQuery.empty() ? "" : "?" + recorded.rawQuery));
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : recorded.headers) {
    if (name == "Content-Type") headers.emplace_back(name, value);
  }
  return bareClient().request(recorded.method, url, headers, recorded.body);
}

// The bare durable write: as many bytes as the defaults file, to a temporary file, fsync, rename
// over the target, fsync of the directory.
bool bareReplace(const std::string& bytes) {
  const std::string dir = world().dataDir;
  return benchsupport::bareAtomicReplace(dir, dir + "/bare.json", bytes);
}

std::string defaultsFileBytes() {
  std::ifstream in(platform::NSUserDefaults::standardUserDefaults().filePath(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The floor once, in seconds; negative on failure.
double floorOnce(const std::string& bytes) {
  const double start = benchsupport::now();
  for (const auto& request : world().roadRequests) {
    if (!bareRequest(request)) return -1;
  }
  for (int i = 0; i < kStoreWrites; ++i) {
    if (!bareReplace(bytes)) return -1;
  }
  return benchsupport::now() - start;
}

void BM_Floor(benchmark::State& state) {
  auto& w = world();
  if (w.roadRequests.empty()) {
    state.SkipWithError("the road ran first and recorded nothing");
    return;
  }
  const std::string bytes = defaultsFileBytes();
  for (auto _ : state) {
    const double seconds = floorOnce(bytes);
    if (seconds < 0) {
      state.SkipWithError("bare request or replace failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["requests"] = static_cast<double>(w.roadRequests.size());
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Floor)->Repetitions(5)->ReportAggregatesOnly(true)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);  // before any thread starts
  platform::RunLoop::main().bindToCurrentThread();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  auto& w = world();
  if (w.roadRequests.empty()) {
    w.stub.clearRequests();
    if (signInOnce() < 0) {
      std::printf("sign-in road bench: the road failed\n");
      return 0;
    }
    w.roadRequests = w.stub.requests();
  }
  const std::string bytes = defaultsFileBytes();
  if (floorOnce(bytes) < 0) {  // the bare client's sessions warm, as the transport's are
    std::printf("sign-in road bench: the floor failed\n");
    return 0;
  }
  const auto figures = benchsupport::runPairs(
      benchsupport::pairCount(), [] { return signInOnce(); },
      [&bytes] { return floorOnce(bytes); });
  // Dismissals under way end before the process does.
  platform::RunLoop::main().runFor(platform::UIViewController::kTransitionSeconds + 0.05);
  std::printf("sign-in road: %zu requests, %d replace of %zu bytes in the floor\n",
              w.roadRequests.size(), kStoreWrites, bytes.size());
  benchsupport::printPaired("sign-in road / floor (per-pair ratios)", figures, "ms");
  return 0;
}
