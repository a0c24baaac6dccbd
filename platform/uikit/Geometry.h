#pragma once

namespace platform {

struct CGPoint {
  double x = 0, y = 0;
};
struct CGSize {
  double width = 0, height = 0;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};
inline CGRect CGRectMake(double x, double y, double w, double h) {
  return {{x, y}, {w, h}};
}

}  // namespace platform
