// Cold start of `halvane` against a bare program that makes a JavaScriptCore context and evaluates
// the same bundle (bare_jsc_start): the whole process from spawn to exit (the app is stopped with
// SIGTERM once the script's first native call shows), the time to that first call, and the peak
// resident memory. The two programs run in alternating pairs; each figure is the median (min-max)
// of the per-pair ratios.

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

#include "bench/support/PairedRatio.h"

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
  double secondsToExit = 0;
  long peakKilobytes = 0;
  bool ok = false;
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
  const bool sawMarker = seen.find("Launch screen hidden\n") != std::string::npos;
  if (stopAfter) ::kill(pid, SIGTERM);
  while ((n = ::read(out[0], buffer, sizeof(buffer))) > 0) {
  }
  ::close(out[0]);
  int status;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  result.secondsToExit =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.peakKilobytes = usage.ru_maxrss;
  result.ok = sawMarker && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace

int main() {
  auto dir =
      std::filesystem::temp_directory_path() / ("halvane-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string bundle = writeBundle(dir.string());
  const std::vector<std::string> bare = {BARE_JSC_EXE, bundle};
  const std::vector<std::string> app = {HALVANE_EXE, "--js-bundle", bundle, "--data-dir",
                                        (dir / "data").string()};
  // Warm the page cache for both before the pairs.
  run(bare, false);
  run(app, true);

  std::vector<Run> apps, bares;
  const auto exits = benchsupport::runPairs(
      benchsupport::pairCount(),
      [&] {
        apps.push_back(run(app, true));
        return apps.back().ok ? apps.back().secondsToExit : -1;
      },
      [&] {
        bares.push_back(run(bare, false));
        return bares.back().ok ? bares.back().secondsToExit : -1;
      });
  benchsupport::printPaired("halvane / bare JavaScriptCore, start to exit (per-pair ratios)", exits,
                            "ms");
  if (!exits.failed) {
    std::vector<double> appMarker, bareMarker, appPeak, barePeak;
    for (std::size_t i = 0; i < apps.size() && i < bares.size(); ++i) {
      appMarker.push_back(apps[i].secondsToMarker);
      bareMarker.push_back(bares[i].secondsToMarker);
      appPeak.push_back(static_cast<double>(apps[i].peakKilobytes));
      barePeak.push_back(static_cast<double>(bares[i].peakKilobytes));
    }
    benchsupport::printPaired("halvane / bare JavaScriptCore, start to first native call",
                              benchsupport::summarise(appMarker, bareMarker), "ms");
    benchsupport::printPaired("halvane / bare JavaScriptCore, peak resident memory (KB)",
                              benchsupport::summarise(appPeak, barePeak), "");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
