/*
 * Keeps the navigation stack as the controller's child list, with the last child on top. The bar
 * and toolbar are made once, sized from the main screen. Each change of stack or toolbar state
 * goes through showTop(), which refreshes the toolbar items and, once the container view exists,
 * lays it out: the bar at the top, the toolbar at the bottom unless hidden, and the top
 * controller's view filling the space between. Push and pop wrap the stack change in appearance
 * transitions only while the controller is showing.
 */
#include "platform/uikit/UINavigationController.h"

#include "platform/uikit/UIDevice.h"

namespace platform {

namespace {
// Heights in points, used both for the first frames and for every later layout.
constexpr double kNavigationBarHeight = 44;
constexpr double kToolbarHeight = 44;
}  // namespace

// With the default 375 x 667 screen, the bar starts at (0, 0, 375, 44) and the toolbar at (0, 623,
// 375, 44); showTop() later recomputes the toolbar from the container's bounds.
UINavigationController::UINavigationController()
    : navigationBar_(std::make_shared<UINavigationBar>(
          CGRectMake(0, 0, UIScreen::mainScreen().bounds().size.width, kNavigationBarHeight))),
      toolbar_(std::make_shared<UIToolbar>(
          CGRectMake(0, UIScreen::mainScreen().bounds().size.height - kToolbarHeight,
                     UIScreen::mainScreen().bounds().size.width, kToolbarHeight))) {}

std::shared_ptr<UINavigationController> UINavigationController::initWithRootViewController(
    const std::shared_ptr<UIViewController>& root) {
  auto nav = std::make_shared<UINavigationController>();
  // A null root leaves the stack empty, so topViewController() gives null.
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
                                                bool animated) {
  // A controller that already has a parent, whether this stack or another container, is refused,
  // as are null and the navigation controller itself.
  if (!controller || controller->parentViewController() || controller.get() == this) return false;
  auto old = topViewController();
  // Read once before the stack changes, so the begin and end calls below stay paired even if
  // showing changes in between.
  const bool showing = isShowing();
  // The old top starts disappearing before the new controller is added. The new one starts
  // appearing only after showTop() has put its view in place, and both transitions end in that
  // order.
  if (showing && old) old->beginAppearanceTransition(false, animated);
  addChildViewController(controller);
  showTop();
  if (showing) {
    controller->beginAppearanceTransition(true, animated);
    if (old) old->endAppearanceTransition(false);
    controller->endAppearanceTransition(true);
  }
  return true;
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated) {
  const auto& stack = childViewControllers();
  // With zero or one controller nothing is popped, so the root can never be removed this way.
  if (stack.size() < 2) return nullptr;
  auto top = stack.back();
  const bool showing = isShowing();
  if (showing) top->beginAppearanceTransition(false, animated);
  // The view leaves the tree before the child is removed; showTop() only clears the views of
  // controllers still in the stack.
  if (top->isViewLoaded()) top->view()->removeFromSuperview();
  removeChildViewController(top);
  showTop();
  if (showing) {
    auto below = topViewController();
    // Not null: the stack held at least two controllers before the pop.
    below->beginAppearanceTransition(true, animated);
    top->endAppearanceTransition(false);
    below->endAppearanceTransition(true);
  }
  return top;
}

// The animation flag is ignored; the new state is applied by showTop() at once, and it is laid out
// only if the view has loaded.
void UINavigationController::setToolbarHidden(bool hidden, bool) {
  toolbarHidden_ = hidden;
  showTop();
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::appearanceChildren() const {
  // Appearance calls reach only the top controller, never those waiting below it.
  if (auto top = topViewController()) return {top};
  return {};
}

void UINavigationController::loadView() {
  auto container = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
  // The view is set before laying out so that the container passed to showTop() is the
  // controller's own view.
  setView(container);
  showTop(container);
}

void UINavigationController::showTop() {
  auto top = topViewController();
  toolbar_->setItems(top ? top->toolbarItems() : std::vector<std::shared_ptr<UIBarButtonItem>>());
  // The toolbar items are refreshed even before the view loads; the layout itself waits for a
  // loaded view.
  if (isViewLoaded()) showTop(view());
}

void UINavigationController::showTop(const std::shared_ptr<UIView>& container) {
  // Each subview is added only when it is not already in this container, so repeated layouts do
  // not add it again.
  if (navigationBar_->superview() != container) container->addSubview(navigationBar_);
  auto bounds = container->bounds();
  if (toolbarHidden_) {
    if (toolbar_->superview()) toolbar_->removeFromSuperview();
  } else {
    toolbar_->setFrame(
        CGRectMake(0, bounds.size.height - kToolbarHeight, bounds.size.width, kToolbarHeight));
    if (toolbar_->superview() != container) container->addSubview(toolbar_);
  }
  auto top = topViewController();
  toolbar_->setItems(top ? top->toolbarItems() : std::vector<std::shared_ptr<UIBarButtonItem>>());
  if (!top) return;
  // Asking for view() may load the top controller's view at this point.
  auto topView = top->view();
  // Only the top controller's view is in the tree; the ones below wait off screen.
  for (const auto& child : childViewControllers()) {
    if (child != top && child->isViewLoaded()) child->view()->removeFromSuperview();
  }
  // On a 375 x 667 container with the toolbar shown, the top view gets (0, 44, 375, 579); with it
  // hidden, (0, 44, 375, 623).
  const double below = toolbarHidden_ ? 0 : kToolbarHeight;
  topView->setFrame(CGRectMake(0, kNavigationBarHeight, bounds.size.width,
                               bounds.size.height - kNavigationBarHeight - below));
  if (topView->superview() != container) container->addSubview(topView);
}

}  // namespace platform
