/*
 * Models one process-wide progress overlay as plain state under one mutex, so every static method
 * of ProgressOverlay reads or changes the same flags and counter from any thread. show() takes a
 * snapshot of the default mask, which state() then reports along with the dimming and touch
 * blocking it implies. reset() returns everything to its starting values, the counter included.
 */
#include "platform/hud/ProgressOverlay.h"

#include <mutex>

namespace platform {

namespace {

struct Shared {
  std::mutex mutex;
  bool visible = false;
  ProgressOverlayMaskType shownMask = ProgressOverlayMaskType::None;
  ProgressOverlayMaskType defaultMask = ProgressOverlayMaskType::None;
  std::uint64_t timesShown = 0;
};

Shared& shared() {
  static Shared s;
  return s;
}

}  // namespace

void ProgressOverlay::show() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  // Showing again while visible neither counts nor picks up a changed default mask.
  if (s.visible) return;
  s.visible = true;
  s.shownMask = s.defaultMask;
  ++s.timesShown;
}

void ProgressOverlay::dismiss() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.visible = false;
}

bool ProgressOverlay::isVisible() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  return s.visible;
}

ProgressOverlay::State ProgressOverlay::state() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  State state;
  state.visible = s.visible;
  if (!s.visible) return state;
  state.mask = s.shownMask;
  // Only Black and Gradient dim the screen; any mask but None blocks touches.
  state.dimsScreen = s.shownMask == ProgressOverlayMaskType::Black ||
                     s.shownMask == ProgressOverlayMaskType::Gradient;
  state.blocksTouches = s.shownMask != ProgressOverlayMaskType::None;
  return state;
}

void ProgressOverlay::setDefaultMaskType(ProgressOverlayMaskType mask) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.defaultMask = mask;
}

ProgressOverlayMaskType ProgressOverlay::defaultMaskType() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  return s.defaultMask;
}

std::uint64_t ProgressOverlay::timesShown() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  return s.timesShown;
}

void ProgressOverlay::reset() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.visible = false;
  s.shownMask = ProgressOverlayMaskType::None;
  s.defaultMask = ProgressOverlayMaskType::None;
  s.timesShown = 0;
}

}  // namespace platform
