/*
 * Tests windows, the tab bar and navigation containers, and the parsing of a comma-separated URL
 * scheme list. TearDown resets the main run loop and the shared application after every fixture
 * test. The tab bar test checks that selection decides which child view sits inside the bar's
 * view. The scheme test checks a table of inputs against expected sets.
 */
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIWindow.h"

namespace platform {
namespace {

class WindowsAndTabsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
  }
};

TEST_F(WindowsAndTabsTest, WindowStartsOnTheMainScreenAtTheNormalLevelOpaqueAndHidden) {
  auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 10, 10));
  EXPECT_EQ(&window->screen(), &UIScreen::mainScreen());
  EXPECT_EQ(window->windowLevel(), UIWindowLevelNormal);
  EXPECT_EQ(window->alpha(), 1.0);
  EXPECT_TRUE(window->isHidden());
  // Window levels must rise from normal, through status bar, to alert.
  EXPECT_LT(UIWindowLevelNormal, UIWindowLevelStatusBar);
  EXPECT_LT(UIWindowLevelStatusBar, UIWindowLevelAlert);

  // The checks compare addresses, so they test that the window holds this very screen, not an
  // equal one.
  UIScreen external;
  window->setScreen(external);
  window->setWindowLevel(UIWindowLevelAlert);
  window->setAlpha(0.5);
  EXPECT_EQ(&window->screen(), &external);
  EXPECT_EQ(window->windowLevel(), UIWindowLevelAlert);
  EXPECT_EQ(window->alpha(), 0.5);
}

TEST_F(WindowsAndTabsTest, TabBarShowsTheSelectedTab) {
  auto first = std::make_shared<UIViewController>();
  auto second = std::make_shared<UIViewController>();
  auto elsewhere = std::make_shared<UIViewController>();
  // Rooting elsewhere in a navigation controller gives it a parent, which is why the tab bar later
  // skips it.
  auto holder = UINavigationController::initWithRootViewController(elsewhere);

  auto bar = std::make_shared<UITabBarController>();
  EXPECT_EQ(bar->selectedViewController(), nullptr);
  EXPECT_EQ(bar->selectedIndex(), UITabBarController::NSNotFound);

  // A controller that sits in another container is left out.
  bar->setViewControllers({first, elsewhere, second});
  // The kept tabs stay in their given order, and the first becomes the selection.
  EXPECT_EQ(bar->viewControllers(),
            (std::vector<std::shared_ptr<UIViewController>>{first, second}));
  EXPECT_EQ(bar->selectedViewController(), first);
  EXPECT_EQ(first->parentViewController(), bar);

  auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
  window->setRootViewController(bar);
  // Installing the bar as root puts the selected child's view inside the bar's view.
  EXPECT_TRUE(first->view()->isDescendantOf(*bar->view()));

  bar->setSelectedViewController(second);
  // The index is 1, not 2, because elsewhere was dropped from the list.
  EXPECT_EQ(bar->selectedIndex(), 1u);
  EXPECT_TRUE(second->view()->isDescendantOf(*bar->view()));
  EXPECT_FALSE(first->view()->isDescendantOf(*bar->view()));

  // Neither a stranger nor an index past the end changes the selection.
  bar->setSelectedViewController(elsewhere);
  // With two tabs, index 2 is past the end.
  bar->setSelectedIndex(2);
  EXPECT_EQ(bar->selectedViewController(), second);

  // New tabs replace the old ones, which leave the container.
  bar->setViewControllers({});
  EXPECT_EQ(bar->selectedViewController(), nullptr);
  EXPECT_EQ(first->parentViewController(), nullptr);
  EXPECT_FALSE(second->view()->isDescendantOf(*bar->view()));
}

TEST_F(WindowsAndTabsTest, NavigationStackShowsWhatItPresents) {
  auto top = std::make_shared<UIViewController>();
  auto nav = UINavigationController::initWithRootViewController(top);
  auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  EXPECT_EQ(nav->visibleViewController(), top);
  auto shown = std::make_shared<UIViewController>();
  // Presenting from the root, unanimated and with no completion, makes visibleViewController
  // return the presented controller.
  top->presentViewController(shown, false, nullptr);
  EXPECT_EQ(nav->visibleViewController(), shown);
  // With no root, visibleViewController returns null.
  EXPECT_EQ(std::make_shared<UINavigationController>()->visibleViewController(), nullptr);
}

TEST(URLSchemeList, ReadsCommaSeparatedSchemes) {
  struct Row {
    const char* text;
    std::set<std::string> schemes;
  };
  // Rows show that pieces are trimmed, empty pieces vanish, and case is kept. Pieces starting with
  // a digit or holding a space or colon are dropped. A set is compared, so order is ignored.
  const std::vector<Row> rows = {
      {"", {}},
      {"orvo-orvoid", {"orvo-orvoid"}},
      {" orvo-orvoid , maps ,", {"orvo-orvoid", "maps"}},
      {",,  ,", {}},
      {"a.b+c-d,x1", {"a.b+c-d", "x1"}},
      {"1abc,ok", {"ok"}},
      {"has space,ok", {"ok"}},
      {"with:colon,http://x,ok", {"ok"}},
      {"\tTabbed\n", {"Tabbed"}},
  };
  for (const auto& row : rows) {
    // Each failure is labelled with its input text.
    SCOPED_TRACE(row.text);
    EXPECT_EQ(urlSchemeList(row.text), row.schemes);
  }
}

}  // namespace
}  // namespace platform
