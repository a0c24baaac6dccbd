#include "platform/uikit/UINavigationController.h"

#include "platform/uikit/UIDevice.h"

namespace platform {

namespace {
constexpr double kNavigationBarHeight = 44;
}

UINavigationController::UINavigationController()
    : navigationBar_(std::make_shared<UINavigationBar>(
          CGRectMake(0, 0, UIScreen::mainScreen().bounds().size.width, kNavigationBarHeight))) {}

std::shared_ptr<UINavigationController> UINavigationController::initWithRootViewController(
    const std::shared_ptr<UIViewController>& root) {
  auto nav = std::make_shared<UINavigationController>();
  if (root) nav->pushViewController(root, false);
  return nav;
}

std::shared_ptr<UIViewController> UINavigationController::topViewController() const {
  const auto& stack = childViewControllers();
  return stack.empty() ? nullptr : stack.back();
}

std::shared_ptr<UIViewController> UINavigationController::visibleViewController() const {
  if (auto presented = presentedViewController()) return presented;
  return topViewController();
}

bool UINavigationController::pushViewController(const std::shared_ptr<UIViewController>& controller,
                                                bool) {
  if (!controller || controller->parentViewController() || controller.get() == this) return false;
  addChildViewController(controller);
  showTop();
  return true;
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool) {
  const auto& stack = childViewControllers();
  if (stack.size() < 2) return nullptr;
  auto top = stack.back();
  if (top->isViewLoaded()) top->view()->removeFromSuperview();
  removeChildViewController(top);
  showTop();
  return top;
}

void UINavigationController::loadView() {
  auto container = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
  setView(container);
  showTop(container);
}

void UINavigationController::showTop() {
  if (isViewLoaded()) showTop(view());
}

void UINavigationController::showTop(const std::shared_ptr<UIView>& container) {
  if (navigationBar_->superview() != container) container->addSubview(navigationBar_);
  auto top = topViewController();
  if (!top) return;
  auto topView = top->view();
  // Only the top controller's view is in the tree; the ones below wait off screen.
  for (const auto& child : childViewControllers()) {
    if (child != top && child->isViewLoaded()) child->view()->removeFromSuperview();
  }
  auto bounds = container->bounds();
  topView->setFrame(CGRectMake(0, kNavigationBarHeight, bounds.size.width,
                               bounds.size.height - kNavigationBarHeight));
  if (topView->superview() != container) container->addSubview(topView);
}

}  // namespace platform
