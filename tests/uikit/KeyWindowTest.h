#pragma once

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace platform {

// A phone-sized key window with a plain root controller to present from; the main loop and the
// application are reset afterwards.
class KeyWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = UIWindow::initWithFrame(CGRectMake(0, 0, 375, 667));
    root = std::make_shared<UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
  }
  bool pumpUntil(const std::function<bool()>& condition) {
    return RunLoop::main().runUntil(condition, 5);
  }

  std::shared_ptr<UIWindow> window;
  std::shared_ptr<UIViewController> root;
};

}  // namespace platform
