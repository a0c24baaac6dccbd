/*
 * Keeps an ordered list of child controllers as tabs plus a selected index, and keeps only the
 * selected child's view in the container view, sized to its bounds. Each change of tabs or
 * selection ends in showSelected, which does nothing until the container view exists. loadView
 * builds that container and calls showSelected once, so a selection made before loading shows
 * then.
 */
#include "platform/uikit/UITabBarController.h"

#include "platform/uikit/UIDevice.h"

namespace platform {

void UITabBarController::setViewControllers(
    const std::vector<std::shared_ptr<UIViewController>>& controllers) {
  // Only views already loaded are detached, so old tabs never load a view just to have it removed.
  for (const auto& old : childViewControllers()) {
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
  }
  // Unlinks from the back, one at a time, asking for the list again after each removal.
  while (!childViewControllers().empty()) {
    removeChildViewController(childViewControllers().back());
  }
  for (const auto& controller : controllers) {
    // Null entries, this controller, and controllers already held by a container are skipped. A
    // controller listed twice is added once, because after the first add its parent is this
    // controller.
    if (!controller || controller->parentViewController() || controller.get() == this) continue;
    addChildViewController(controller);
  }
  // NSNotFound is the largest size_t, so selectedViewController's bounds check turns it into null.
  selectedIndex_ = childViewControllers().empty() ? NSNotFound : 0;
  showSelected();
}

std::shared_ptr<UIViewController> UITabBarController::selectedViewController() const {
  const auto& tabs = childViewControllers();
  return selectedIndex_ < tabs.size() ? tabs[selectedIndex_] : nullptr;
}

void UITabBarController::setSelectedViewController(
    const std::shared_ptr<UIViewController>& controller) {
  const auto& tabs = childViewControllers();
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (tabs[i] == controller) {
      setSelectedIndex(i);
      return;
    }
  }
}

void UITabBarController::setSelectedIndex(std::size_t index) {
  if (index >= childViewControllers().size()) return;
  selectedIndex_ = index;
  showSelected();
}

void UITabBarController::loadView() {
  setView(std::make_shared<UIView>(UIScreen::mainScreen().bounds()));
  showSelected();
}

void UITabBarController::showSelected() {
  if (!isViewLoaded()) return;
  auto container = view();
  auto selected = selectedViewController();
  // Only the selected tab's view is in the tree.
  for (const auto& tab : childViewControllers()) {
    if (tab != selected && tab->isViewLoaded()) tab->view()->removeFromSuperview();
  }
  if (!selected) return;
  auto shown = selected->view();
  shown->setFrame(container->bounds());
  if (shown->superview() != container) container->addSubview(shown);
}

}  // namespace platform
