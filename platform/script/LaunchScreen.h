#pragma once

namespace platform {

// Holds the launch screen while the script starts. The script hides it through the native module
// `LaunchScreen` (`NativeModules.LaunchScreen.hide()`); the bridge hides it when the bundle cannot
// be loaded or started.
//
// A hide that comes before show() is kept, so show() then returns at once: the script runs on its
// own thread and may be quicker than the launch that shows the screen.
class LaunchScreenHolder {
 public:
  // Main thread. Shows the launch screen and returns once it is hidden, running the main run loop
  // in slices of 0.1 seconds meanwhile, so work dispatched to the main thread goes on.
  static void show();
  // Any thread.
  static void hide();
  static bool isShowing();
  static bool wasHidden();
  // Back to "never shown" (tests, between launches).
  static void reset();
};

}  // namespace platform
