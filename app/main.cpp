// The `halvane` executable: the app on the stand-in OS.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/AppDelegate.h"
#include "app/DataDirectoryLock.h"
#include "app/ForcedStop.h"
#include "app/SystemEventServer.h"
#include "app/SystemEvents.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/HTTPTransport.h"
#include "platform/script/BundleURLProvider.h"
#include "platform/script/LaunchScreen.h"
#include "platform/script/ScriptRootView.h"
#include "platform/uikit/UIApplication.h"

using namespace platform;

namespace {

constexpr const char* kUsage =
    "Usage: halvane [--js-bundle FILE] [--data-dir DIR]\n"
    "\n"
    "Runs the Halvane app: the script bundle of Halvane.app (next to this program) in the app's\n"
    "window, until SIGINT or SIGTERM.\n"
    "\n"
    "  --js-bundle FILE  run this script bundle in place of the packaged main.jsbundle\n"
    "  --data-dir DIR    keep the user defaults (and the socket for halvane-event) in DIR\n"
    "                    (default: $HALVANE_DATA_DIR, else $XDG_DATA_HOME/halvane,\n"
    "                    else ~/.local/share/halvane)\n"
    "  --help            show this text\n"
    "\n"
    "$HALVANE_INSTALLED_URL_SCHEMES names the other apps on this device by their URL schemes\n"
    "(comma-separated, e.g. \"orvo-orvoid\"); the app can open their URLs.\n";

struct Options {
  std::optional<std::string> jsBundle;
  std::optional<std::string> dataDir;
};

// Returns no value after printing why the program must stop (the exit code goes in `exitCode`).
std::optional<Options> parse(int argc, char** argv, int& exitCode) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "halvane: %s needs a value\n\n%s", arg.c_str(), kUsage);
        return false;
      }
      into = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      exitCode = 0;
      return std::nullopt;
    }
    bool ok = arg == "--js-bundle"  ? value(options.jsBundle)
              : arg == "--data-dir" ? value(options.dataDir)
                                    : false;
    if (!ok) {
      if (arg != "--js-bundle" && arg != "--data-dir") {
        std::fprintf(stderr, "halvane: unknown option %s\n\n%s", arg.c_str(), kUsage);
      }
      exitCode = 2;
      return std::nullopt;
    }
  }
  if (options.jsBundle && !std::filesystem::is_regular_file(*options.jsBundle)) {
    std::fprintf(stderr, "halvane: no script bundle at %s\n", options.jsBundle->c_str());
    exitCode = 2;
    return std::nullopt;
  }
  return options;
}

// Exit statuses of an app that does not start on its data directory.
constexpr int kAnotherAppExitCode = 3;
constexpr int kNotLockedExitCode = 4;

// How long a stop may take from the first SIGINT or SIGTERM before the app is ended at once.
constexpr int kStopSeconds = 2;
// How long the HTTP transport's worker may take to end on the way out (well within kStopSeconds).
constexpr double kTransportStopSeconds = 1;

const char* signalName(int received) {
  return received == SIGINT ? "SIGINT" : "SIGTERM";
}

// SIGINT and SIGTERM end the app through its main loop, so that it stops like any other shutdown:
// every thread blocks them and one thread waits for them. A stop that has not ended within
// kStopSeconds (something the app waits on never returns, or its console is not being read), or a
// second signal, writes the user defaults and ends the process at once (see stopAtOnce()).
void handleStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    RunLoop::main().post([received] {
      NSLog(std::string("Stopping on ") + signalName(received));
      LaunchScreenHolder::hide();  // a launch still waiting for the script gives up
      RunLoop::main().stop();
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopSeconds);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) stopAtOnce("the app did not stop in time", deadline);
      timespec wait{static_cast<time_t>(left.count() / 1000000000),
                    static_cast<long>(left.count() % 1000000000)};
      int again = sigtimedwait(&signals, nullptr, &wait);
      if (again > 0) stopAtOnce(std::string("a second ") + signalName(again), deadline);
      // EINTR: wait out the rest; EAGAIN: the time is up, seen on the next turn.
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  // A line to a pipe whose reader has gone (a log reader that quit, `halvane | head`) fails with
  // EPIPE and is dropped, rather than end the app with its changes unsaved. Set before any thread
  // starts, as every thread (libcurl's sockets and TLS too) writes under it.
  ::signal(SIGPIPE, SIG_IGN);
  int exitCode = 0;
  auto options = parse(argc, argv, exitCode);
  if (!options) return exitCode;

  // Before anything reads, sets aside or cleans up the store there, or touches the event socket:
  // a second app on the directory leaves it all to the first.
  const std::string dataDir =
      options->dataDir ? *options->dataDir : NSUserDefaults::dataDirectory();
  std::string notLocked;
  switch (lockDataDirectory(dataDir, &notLocked)) {
    case DataDirectoryLock::kTaken:
      break;
    case DataDirectoryLock::kHeldByAnotherApp:
      std::fprintf(stderr, "halvane: %s\n", notLocked.c_str());
      return kAnotherAppExitCode;
    case DataDirectoryLock::kNotTaken:
      std::fprintf(stderr, "halvane: %s\n", notLocked.c_str());
      return kNotLockedExitCode;
  }

  handleStopSignals();
  RunLoop::main().bindToCurrentThread();
  if (options->dataDir) NSUserDefaults::setDataDirectory(*options->dataDir);
  if (options->jsBundle) {
    BundleURLProvider::sharedSettings().setPackagedBundleOverride(
        std::filesystem::absolute(*options->jsBundle).string());
  }

  // Which other apps this device has is the device's business, not the app's: the person running
  // the app says so. http and https always open (the browser).
  if (const char* installed = std::getenv("HALVANE_INSTALLED_URL_SCHEMES")) {
    UIApplication::sharedApplication().setInstalledURLSchemes(urlSchemeList(installed));
  }

  SystemEventServer events(dataDir + "/" + kSystemEventSocketName);
  events.start();

  auto delegate = std::make_shared<AppDelegate>();
  int result = UIApplicationMain(argc, argv, delegate);

  events.stop();
  if (delegate->window && delegate->window->rootViewController()) {
    auto view = delegate->window->rootViewController()->view();
    if (auto root = std::dynamic_pointer_cast<ScriptRootView>(view)) root->bridge()->invalidate();
  }
  // The exit handlers tear down libcurl's TLS library: no transfer may still be running in it.
  // What is in flight is cancelled; nobody is left to hear of it.
  bool transportStopped = HTTPTransport::shared().stop(kTransportStopSeconds);
  // A forced stop from here on gives this save its time, and once it is done ends the process at
  // once: the last line, or the exit handlers, may be what holds it up.
  beginOrderlySave();
  bool written = NSUserDefaults::standardUserDefaults().synchronize();
  endOrderlySave(written);
  if (!written) result = 1;
  NSLog("Halvane stopped");
  // A worker stuck inside libcurl would have the library torn down under it by the exit handlers:
  // with the defaults written, the process ends without them.
  if (!transportStopped) std::_Exit(result);
  return result;
}
