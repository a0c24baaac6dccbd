/*
 * Clamps each component into 0...1 once, in the constructor, so every getter and comparison sees
 * only in-range values. The named colours are built through colorWithRed and come back as a fresh
 * object on each call.
 */
#include "platform/uikit/UIColor.h"

#include <algorithm>

namespace platform {

namespace {
double clampUnit(double v) {
  // colorWithRed(1.5, -0.2, 0.5, 2) stores 1, 0, 0.5, 1.
  return std::clamp(v, 0.0, 1.0);
}
}  // namespace

UIColor::UIColor(double red, double green, double blue, double alpha)
    : red_(clampUnit(red)),
      green_(clampUnit(green)),
      blue_(clampUnit(blue)),
      alpha_(clampUnit(alpha)) {}

std::shared_ptr<UIColor> UIColor::colorWithRed(double red, double green, double blue,
                                               double alpha) {
  return std::make_shared<UIColor>(red, green, blue, alpha);
}

std::shared_ptr<UIColor> UIColor::whiteColor() {
  // A new object on every call: compare colours with isEqual or sameColor, not by pointer.
  return colorWithRed(1, 1, 1, 1);
}
std::shared_ptr<UIColor> UIColor::blackColor() {
  return colorWithRed(0, 0, 0, 1);
}
std::shared_ptr<UIColor> UIColor::redColor() {
  return colorWithRed(1, 0, 0, 1);
}
std::shared_ptr<UIColor> UIColor::clearColor() {
  return colorWithRed(0, 0, 0, 0);
}

bool UIColor::isEqual(const UIColor& other) const {
  // Exact double comparison; components that differ in any bit make the colours unequal.
  return red_ == other.red_ && green_ == other.green_ && blue_ == other.blue_ &&
         alpha_ == other.alpha_;
}

bool sameColor(const std::shared_ptr<UIColor>& a, const std::shared_ptr<UIColor>& b) {
  // Two nulls are equal, null and non-null are not, and only two non-nulls reach isEqual.
  if (!a || !b) return !a && !b;
  return a->isEqual(*b);
}

}  // namespace platform
