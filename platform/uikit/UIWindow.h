#pragma once

#include <memory>

#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

namespace platform {

class UIScreen;

// Window levels: windows of a higher level stand in front of those of a lower one.
using UIWindowLevel = double;
inline constexpr UIWindowLevel UIWindowLevelNormal = 0;
inline constexpr UIWindowLevel UIWindowLevelStatusBar = 1000;
inline constexpr UIWindowLevel UIWindowLevelAlert = 2000;

// A window: the root of a view tree on the screen. Windows register with the shared application
// when they are made (the application does not keep them alive: the app delegate holds its
// window). Main thread.
class UIWindow : public UIView {
 public:
  static std::shared_ptr<UIWindow> initWithFrame(CGRect frame);

  explicit UIWindow(CGRect frame);

  std::shared_ptr<UIViewController> rootViewController() const { return rootViewController_; }
  // Loads the controller's view and shows it in the window, sized to the window.
  void setRootViewController(std::shared_ptr<UIViewController> controller);

  // Shows the window and makes it the application's key window.
  void makeKeyAndVisible();
  bool isKeyWindow() const;

  // The screen the window shows on: the main screen unless another one is set (an external
  // display). Not owned: a screen outlives the windows on it.
  UIScreen& screen() const { return *screen_; }
  void setScreen(UIScreen& screen) { screen_ = &screen; }
  UIWindowLevel windowLevel() const { return windowLevel_; }
  void setWindowLevel(UIWindowLevel level) { windowLevel_ = level; }
  // 0 (fully transparent) to 1 (opaque); a window at 0 shows nothing and takes no touches.
  double alpha() const { return alpha_; }
  void setAlpha(double alpha) { alpha_ = alpha; }

  // The controller on top of the root's presentation chain (the root when it presents none).
  std::shared_ptr<UIViewController> topmostViewController() const;

 private:
  std::shared_ptr<UIViewController> rootViewController_;
  UIScreen* screen_;
  UIWindowLevel windowLevel_ = UIWindowLevelNormal;
  double alpha_ = 1;
};

}  // namespace platform
