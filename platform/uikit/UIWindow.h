#pragma once

#include <memory>

#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

namespace platform {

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

  // The controller on top of the root's presentation chain (the root when it presents none).
  std::shared_ptr<UIViewController> topmostViewController() const;

 private:
  std::shared_ptr<UIViewController> rootViewController_;
};

}  // namespace platform
