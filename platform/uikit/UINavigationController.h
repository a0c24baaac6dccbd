#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UIViewController.h"

namespace platform {

// A stack of view controllers under a navigation bar. The top controller's view is shown below
// the bar, and above the bottom toolbar when that is shown; the toolbar holds the top controller's
// toolbar items. The navigation controller's appearance passes on to its top controller, and
// pushing or popping while it shows makes the old top disappear and the new one appear. Main
// thread once shown (see UIViewController).
class UINavigationController : public UIViewController {
 public:
  static std::shared_ptr<UINavigationController> initWithRootViewController(
      const std::shared_ptr<UIViewController>& root);

  UINavigationController();

  std::shared_ptr<UINavigationBar> navigationBar() const { return navigationBar_; }
  // The bottom toolbar; hidden until shown.
  std::shared_ptr<UIToolbar> toolbar() const { return toolbar_; }
  bool isToolbarHidden() const { return toolbarHidden_; }
  // Shows or hides the bottom toolbar. The change takes effect at once; the animation flag is
  // taken for the platform's sake (nothing is drawn).
  virtual void setToolbarHidden(bool hidden, bool animated);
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

 protected:
  std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const override;

 private:
  void showTop();
  void showTop(const std::shared_ptr<UIView>& container);

  std::shared_ptr<UINavigationBar> navigationBar_;
  std::shared_ptr<UIToolbar> toolbar_;
  bool toolbarHidden_ = true;
};

}  // namespace platform
