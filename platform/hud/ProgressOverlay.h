#pragma once

#include <cstdint>

namespace platform {

// How the screen behind the overlay is covered while it shows.
enum class ProgressOverlayMaskType {
  None,      // the screen behind stays as it is and takes touches
  Clear,     // not dimmed, but takes no touches
  Black,     // dimmed evenly, takes no touches
  Gradient,  // dimmed by a radial gradient, takes no touches
};

// The process's one modal progress overlay. Nothing is drawn: what the screen would show is kept
// as state. The mask in force is the default mask at the time the overlay was shown; a hidden
// overlay covers nothing.
// Thread-safe: any thread may show, dismiss and query.
class ProgressOverlay {
 public:
  struct State {
    bool visible = false;
    ProgressOverlayMaskType mask = ProgressOverlayMaskType::None;
    bool dimsScreen = false;
    bool blocksTouches = false;
  };

  // Showing a visible overlay leaves it as it is.
  static void show();
  // Dismissing a hidden overlay does nothing.
  static void dismiss();
  static bool isVisible();
  static State state();

  // Process-wide; applies from the next show on. The default is None.
  static void setDefaultMaskType(ProgressOverlayMaskType mask);
  static ProgressOverlayMaskType defaultMaskType();

  // How many times the overlay went from hidden to visible (lets a caller see a show that a
  // dismiss followed at once).
  static std::uint64_t timesShown();

  // Hidden, default mask None, count zero (test tear-down).
  static void reset();
};

}  // namespace platform
