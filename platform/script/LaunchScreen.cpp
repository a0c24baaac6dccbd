/*
 * Keeps the launch-screen state in one mutex-guarded value that moves from Never to Showing to
 * Hidden. show() blocks the main thread, pumping its run loop, until hide() sets Hidden. hide()
 * may come from any thread or from the script's LaunchScreen module. A hide recorded before show
 * makes show return at once, and reset returns the state to Never.
 */
#include "platform/script/LaunchScreen.h"

#include <mutex>

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/script/ModuleRegistry.h"

namespace platform {
namespace {

enum class Shown { Never, Showing, Hidden };

std::mutex gMutex;
Shown gState = Shown::Never;

Shown state() {
  std::lock_guard lock(gMutex);
  return gState;
}

}  // namespace

void LaunchScreenHolder::show() {
  {
    std::lock_guard lock(gMutex);
    // A recorded hide wins, even one that came before show.
    if (gState == Shown::Hidden) return;
    gState = Shown::Showing;
  }
  NSLog("Launch screen shown");
  // The state is re-checked around each run-loop slice, so show() keeps waiting even if runUntil
  // returns before its predicate holds.
  while (state() == Shown::Showing) {
    RunLoop::main().runUntil([] { return state() != Shown::Showing; }, 0.1);
  }
}

void LaunchScreenHolder::hide() {
  {
    std::lock_guard lock(gMutex);
    // A repeated hide returns without logging or posting again.
    if (gState == Shown::Hidden) return;
    gState = Shown::Hidden;
  }
  NSLog("Launch screen hidden");
  RunLoop::main().post({});  // wakes the waiting show() at once
}

bool LaunchScreenHolder::isShowing() {
  return state() == Shown::Showing;
}
bool LaunchScreenHolder::wasHidden() {
  return state() == Shown::Hidden;
}

void LaunchScreenHolder::reset() {
  std::lock_guard lock(gMutex);
  gState = Shown::Never;
}

// The script's handle on the holder.
class LaunchScreen : public NativeModule {
 public:
  // Exported with no arguments and no promise, so a script call runs hide on this module's method
  // queue.
  LaunchScreen() { exportMethod("hide", &LaunchScreen::hide); }

 private:
  void hide() { LaunchScreenHolder::hide(); }
};

// Registers the module under the name "LaunchScreen".
HALVANE_EXPORT_MODULE(LaunchScreen);

}  // namespace platform
