// Runs the app's forced stop while other threads keep what it must not wait on.
//
//   halvane_stop_probe DATA_DIR CASE
//
// Makes the standard user defaults in DATA_DIR with one change pending ("greeting": "hello"),
// writes "StopProbe: CASE" to the console, sets up the case and calls the forced stop, which ends
// the process. A thread "stuck" here is held inside a console line, where a full pipe would hold
// it: with whatever locks it has, the console's among them.
//
//   free          nobody holds the defaults
//   lets-go       a failed save holds the defaults' writer lock, and lets go 0.2 s later
//   stuck-save    a failed save holds the defaults' writer lock for good
//   stuck-reload  a reload that sets a corrupt store aside holds both of the defaults' locks
//   orderly-stuck main()'s orderly save has begun and waits behind a stuck save
//   orderly-saved main()'s orderly save is done
//
// Exits with status 2 on a bad argument.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "app/ForcedStop.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/NSUserDefaults.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

// Set on the thread to be held: its next console line holds it until released.
thread_local bool holdHere = false;

std::mutex mutex;
std::condition_variable changed;
bool held = false;
bool released = false;

void holdUntilReleased(std::string_view) {
  if (!holdHere) return;
  std::unique_lock lock(mutex);
  held = true;
  changed.notify_all();
  changed.wait(lock, [] { return released; });
}

// Runs `step` on a thread that is held at its first console line; returns once it is.
void holdDuring(void (*step)()) {
  std::thread([step] {
    holdHere = true;
    step();
  }).detach();
  std::unique_lock lock(mutex);
  changed.wait(lock, [] { return held; });
}

// A save that fails logs why while it holds the writer lock: the directory is made a file.
void failedSave(const std::string& dataDir) {
  std::filesystem::remove_all(dataDir);
  std::ofstream(dataDir) << "in the way\n";
  holdDuring([] { NSUserDefaults::standardUserDefaults().synchronize(); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string dataDir = argv[1];
  const std::string what = argv[2];
  ConsoleCapture console(false, holdUntilReleased);
  NSUserDefaults::setDataDirectory(dataDir);
  auto& defaults = NSUserDefaults::standardUserDefaults();
  defaults.setObject("hello", "greeting");
  NSLog("StopProbe: " + what);

  auto deadline = Clock::now();
  if (what == "free") {
  } else if (what == "lets-go") {
    failedSave(dataDir);
    std::thread([dataDir] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::filesystem::remove(dataDir);
      std::filesystem::create_directory(dataDir);
      std::lock_guard lock(mutex);
      released = true;
      changed.notify_all();
    }).detach();
    deadline += std::chrono::seconds(2);
  } else if (what == "stuck-save") {
    failedSave(dataDir);
  } else if (what == "stuck-reload") {
    std::ofstream(dataDir + "/user-defaults.json") << "{ not settings";
    holdDuring([] { NSUserDefaults::standardUserDefaults().reload(); });
  } else if (what == "orderly-stuck") {
    failedSave(dataDir);
    beginOrderlySave();
    std::thread([] {
      endOrderlySave(NSUserDefaults::standardUserDefaults().synchronize());
    }).detach();
    deadline += std::chrono::milliseconds(300);
  } else if (what == "orderly-saved") {
    beginOrderlySave();
    endOrderlySave(defaults.synchronize());
    deadline += std::chrono::seconds(30);  // no reason to wait for it
  } else {
    return 2;
  }
  stopAtOnce("stop probe", deadline);
}
