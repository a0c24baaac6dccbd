/*
 * Builds windows that start hidden, puts a root controller's view into them and hands key status
 * to the shared application, which is also asked whether this window is key. A window made through
 * initWithFrame is registered with the application before it is returned; makeKeyAndVisible then
 * shows it and makes it key.
 */
#include "platform/uikit/UIWindow.h"

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"

namespace platform {

UIWindow::UIWindow(CGRect frame) : UIView(frame), screen_(&UIScreen::mainScreen()) {
  setHidden(true);
}

std::shared_ptr<UIWindow> UIWindow::initWithFrame(CGRect frame) {
  auto window = std::make_shared<UIWindow>(frame);
  UIApplication::sharedApplication().registerWindow(window);
  return window;
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
  // The old root's view is removed only when it was ever loaded, so replacing a root does not load
  // a view just to take it out.
  if (rootViewController_ && rootViewController_->isViewLoaded()) {
    rootViewController_->view()->removeFromSuperview();
  }
  rootViewController_ = std::move(controller);
  if (!rootViewController_) return;
  auto view = rootViewController_->view();
  // The view is sized to the window's bounds as they are at this call.
  view->setFrame(bounds());
  addSubview(view);
}

void UIWindow::makeKeyAndVisible() {
  setHidden(false);
  UIApplication::sharedApplication().makeKey(
      std::static_pointer_cast<UIWindow>(shared_from_this()));
}

bool UIWindow::isKeyWindow() const {
  return UIApplication::sharedApplication().keyWindow().get() == this;
}

std::shared_ptr<UIViewController> UIWindow::topmostViewController() const {
  auto top = rootViewController_;
  // Follows presented controllers until one presents none; a null root gives null.
  while (top) {
    auto next = top->presentedViewController();
    if (!next) break;
    top = next;
  }
  return top;
}

}  // namespace platform
