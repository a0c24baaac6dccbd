#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UIViewController.h"

namespace platform {

// A stack of view controllers under a navigation bar. The top controller's view is shown below
// the bar. Main thread once shown (see UIViewController).
class UINavigationController : public UIViewController {
 public:
  static std::shared_ptr<UINavigationController> initWithRootViewController(
      const std::shared_ptr<UIViewController>& root);

  UINavigationController();

  std::shared_ptr<UINavigationBar> navigationBar() const { return navigationBar_; }
  std::vector<std::shared_ptr<UIViewController>> viewControllers() const {
    return childViewControllers();
  }
  std::shared_ptr<UIViewController> topViewController() const;
  // What the user sees of this stack: the controller it presents modally, when it presents one,
  // else the top controller.
  std::shared_ptr<UIViewController> visibleViewController() const;

  // Pushing a controller that is already in a container is refused (returns false).
  bool pushViewController(const std::shared_ptr<UIViewController>& controller, bool animated);
  // The root stays; popping it gives null.
  std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);

  void loadView() override;

 private:
  void showTop();
  void showTop(const std::shared_ptr<UIView>& container);

  std::shared_ptr<UINavigationBar> navigationBar_;
};

}  // namespace platform
