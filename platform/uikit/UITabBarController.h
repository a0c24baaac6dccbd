#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/uikit/UIViewController.h"

namespace platform {

// A row of tabs, each a view controller; the selected one's view fills the container. Main thread
// once shown (see UIViewController).
class UITabBarController : public UIViewController {
 public:
  // Not found: no tab is selected.
  static constexpr std::size_t NSNotFound = static_cast<std::size_t>(-1);

  // The tabs, in order. Controllers that already sit in another container are left out. The first
  // tab is selected (none when the list is empty).
  void setViewControllers(const std::vector<std::shared_ptr<UIViewController>>& controllers);
  std::vector<std::shared_ptr<UIViewController>> viewControllers() const {
    return childViewControllers();
  }

  // The selected tab; null when there are no tabs.
  std::shared_ptr<UIViewController> selectedViewController() const;
  // Selecting a controller that is not one of the tabs changes nothing.
  void setSelectedViewController(const std::shared_ptr<UIViewController>& controller);
  std::size_t selectedIndex() const { return selectedIndex_; }
  // An index past the last tab changes nothing.
  void setSelectedIndex(std::size_t index);

  void loadView() override;

 private:
  void showSelected();

  std::size_t selectedIndex_ = NSNotFound;
};

}  // namespace platform
