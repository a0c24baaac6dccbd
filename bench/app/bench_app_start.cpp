// Cold start of `halvane` up to the script's first native call, and the app's peak resident
// memory, each as a ratio to a bare program that makes a JavaScriptCore context and evaluates the
// same bundle (bare_jsc_start), measured in the same run.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A bundle of about 50 KB whose app makes its first native call at once.
std::string writeBundle(const std::string& dir) {
  std::string source;
  for (int i = 0; i < 400; ++i) {
    source += "function helper" + std::to_string(i) +
              "(items) {\n  const out = [];\n  for (const item of items) {\n"
              "    if (item && item.id % " +
              std::to_string(i + 2) +
              " === 0) out.push({ ...item, seen: true });\n  }\n  return out;\n}\n";
  }
  source +=
      "AppRegistry.registerComponent('Halvane', () => () => {\n"
      "  NativeModules.LaunchScreen.hide();\n});\n";
  std::string path = dir + "/bench.jsbundle";
  std::ofstream(path) << source;
  return path;
}

struct Run {
  double secondsToMarker = 0;
  long peakKilobytes = 0;
};

// Starts the program, waits for the first-native-call marker on its console, then (when
// `stopAfter`) ends it with SIGTERM; reports the time to the marker and its peak resident size.
Run run(const std::vector<std::string>& args, bool stopAfter) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto started = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Run result;
  std::string seen;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof(buffer))) > 0) {
    seen.append(buffer, static_cast<size_t>(n));
    if (seen.find("Launch screen hidden\n") != std::string::npos) break;
  }
  result.secondsToMarker =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (stopAfter) ::kill(pid, SIGTERM);
  while ((n = ::read(out[0], buffer, sizeof(buffer))) > 0) {
  }
  ::close(out[0]);
  int status;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  result.peakKilobytes = usage.ru_maxrss;
  return result;
}

void BM_ColdStartToFirstNativeCall(benchmark::State& state) {
  auto dir =
      std::filesystem::temp_directory_path() / ("halvane-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string bundle = writeBundle(dir.string());
  double bare = 0, app = 0;
  long bareRss = 0, appRss = 0;
  for (auto _ : state) {
    Run b = run({BARE_JSC_EXE, bundle}, false);
    Run a = run({HALVANE_EXE, "--js-bundle", bundle, "--data-dir", (dir / "data").string()}, true);
    bare += b.secondsToMarker;
    app += a.secondsToMarker;
    bareRss = std::max(bareRss, b.peakKilobytes);
    appRss = std::max(appRss, a.peakKilobytes);
    state.SetIterationTime(a.secondsToMarker);
  }
  double runs = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = 1000 * bare / runs;
  state.counters["app_ms"] = 1000 * app / runs;
  state.counters["start_ratio"] = app / bare;
  state.counters["bare_peak_MB"] = static_cast<double>(bareRss) / 1024;
  state.counters["app_peak_MB"] = static_cast<double>(appRss) / 1024;
  state.counters["peak_rss_ratio"] = static_cast<double>(appRss) / static_cast<double>(bareRss);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ColdStartToFirstNativeCall)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
