// The web sign-in road on loopback, from the controller's first page load to loginSuccess, as a
// ratio to its floor measured in the same run: the same HTTPS requests made with bare libcurl
// (a fresh connection each) plus as many bare atomic fsync'd file replaces as the road makes
// token-store writes.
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

// The road's store writes: the four tokens and the expiry, one synchronised replace each.
constexpr int kStoreWrites = 5;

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

size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// One request as a bare client makes it: a new handle and a new connection, trusting the stub's
// CA alone.
bool bareRequest(const identitystub::RecordedRequest& recorded) {
  auto& w = world();
  CURL* easy = curl_easy_init();
  if (!easy) return false;
  std::string url =
      w.stub.url(recorded.path + (recorded.rawQuery.empty() ? "" : "?" + recorded.rawQuery));
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : recorded.headers) {
    if (name == "Content-Type") headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_CAINFO, w.stub.caFile().c_str());
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (recorded.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, recorded.body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(recorded.body.size()));
  }
  CURLcode result = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return result == CURLE_OK && status >= 200 && status < 400;
}

// The bare durable write: as many bytes as the defaults file, to a temporary file, fsync, rename
// over the target, fsync of the directory.
bool bareReplace(const std::string& bytes) {
  const std::string dir = world().dataDir;
  const std::string target = dir + "/bare.json", temp = target + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
  ::close(fd);
  ok = ok && std::rename(temp.c_str(), target.c_str()) == 0;
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = ok && dfd >= 0 && ::fsync(dfd) == 0;
  if (dfd >= 0) ::close(dfd);
  return ok;
}

void BM_Floor(benchmark::State& state) {
  auto& w = world();
  if (w.roadRequests.empty()) {
    state.SkipWithError("the road ran first and recorded nothing");
    return;
  }
  std::ifstream in(platform::NSUserDefaults::standardUserDefaults().filePath(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    for (const auto& request : w.roadRequests) {
      if (!bareRequest(request)) {
        state.SkipWithError("bare request failed");
        return;
      }
    }
    for (int i = 0; i < kStoreWrites; ++i) {
      if (!bareReplace(bytes)) {
        state.SkipWithError("bare replace failed");
        return;
      }
    }
  }
  state.counters["requests"] = static_cast<double>(w.roadRequests.size());
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Floor)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  platform::RunLoop::main().bindToCurrentThread();
  benchmark::Initialize(&argc, argv);
  struct Medians : benchmark::ConsoleReporter {
    double road = 0, floor = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const auto& run : runs) {
        if (run.aggregate_name != "median") continue;
        if (run.run_name.function_name == "BM_SignInRoad") road = run.GetAdjustedRealTime();
        if (run.run_name.function_name == "BM_Floor") floor = run.GetAdjustedRealTime();
      }
      ConsoleReporter::ReportRuns(runs);
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.road > 0 && reporter.floor > 0) {
    std::printf("sign-in road / floor (medians): %.3f\n", reporter.road / reporter.floor);
  }
  benchmark::Shutdown();
  return 0;
}
