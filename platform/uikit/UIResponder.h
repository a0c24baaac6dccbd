#pragma once

namespace platform {

// The common base of the objects that take part in the app's event handling: views, view
// controllers and the application's delegate.
class UIResponder {
 public:
  virtual ~UIResponder() = default;
};

}  // namespace platform
