#pragma once

#include <memory>

namespace platform {

// An RGBA colour with components in 0...1. Immutable, so one object may be shared freely between
// threads and views.
class UIColor {
 public:
  static std::shared_ptr<UIColor> colorWithRed(double red, double green, double blue, double alpha);
  static std::shared_ptr<UIColor> whiteColor();
  static std::shared_ptr<UIColor> blackColor();
  static std::shared_ptr<UIColor> redColor();
  static std::shared_ptr<UIColor> clearColor();

  UIColor(double red, double green, double blue, double alpha);

  double red() const { return red_; }
  double green() const { return green_; }
  double blue() const { return blue_; }
  double alpha() const { return alpha_; }
  bool isEqual(const UIColor& other) const;

 private:
  double red_, green_, blue_, alpha_;
};

// Whether two colour references name equal colours (both null counts as equal).
bool sameColor(const std::shared_ptr<UIColor>& a, const std::shared_ptr<UIColor>& b);

}  // namespace platform
