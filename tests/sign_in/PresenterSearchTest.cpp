// Where the SDK's entry points present the web sign-in screen: which window, and which controller
// in it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIWindow.h"
#include "tests/sign_in/LoginEntryFixture.h"

namespace signin {
namespace {

using platform::UINavigationController;
using platform::UITabBarController;
using platform::UIViewController;
using platform::UIWindow;
using Controller = std::shared_ptr<UIViewController>;

platform::UIScreen& externalScreen() {
  static platform::UIScreen screen;
  return screen;
}

// A bare controller with nothing presented and no children, so any row that uses it as a window's
// root expects that root itself as the presenter.
Controller plain() {
  return std::make_shared<UIViewController>();
}

// The given controller becomes the only entry of the new navigation stack, so it is also that
// stack's top.
std::shared_ptr<UINavigationController> navigation(const Controller& top) {
  return UINavigationController::initWithRootViewController(top);
}

// The controllers are set before the index is chosen. With an empty list, index 0 names no tab,
// and the "tab bar with no tabs" row expects no presenter from such a bar.
std::shared_ptr<UITabBarController> tabs(const std::vector<Controller>& controllers,
                                         std::size_t selected) {
  auto bar = std::make_shared<UITabBarController>();
  bar->setViewControllers(controllers);
  bar->setSelectedIndex(selected);
  return bar;
}

// Presents and lets the presentation end.
void presentNow(const Controller& from, const Controller& shown) {
  // Presents without animation, then pumps the main loop for up to 5 seconds until the transition
  // has ended. This way the presented controller is fully in place before the SDK searches the
  // scene.
  from->presentViewController(shown, false, nullptr);
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !shown->isBeingPresented(); }, 5));
}

// A window made visible (at the normal level unless changed), with its root.
std::shared_ptr<UIWindow> window(const Controller& root) {
  // The frame is the main screen's bounds, so the window starts on the main screen; only the
  // "another screen" row moves a window off it.
  auto made = UIWindow::initWithFrame(platform::UIScreen::mainScreen().bounds());
  if (root) made->setRootViewController(root);
  // The window is unhidden but never made key. In every row the window made later is the front
  // one, which matches the back-to-front order of Scene::windows.
  made->setHidden(false);
  return made;
}

// One arrangement for a row. The windows and keep hold shared pointers, so nothing built inside
// the row's lambda is released before the SDK searches it; presenting is compared by pointer with
// the presenter of the new screen.
struct Scene {
  std::vector<std::shared_ptr<UIWindow>> windows;  // kept alive; back to front
  std::vector<Controller> keep;                    // other controllers kept alive
  Controller presenting;  // the controller that ends up presenting the screen; null: none
};

class PresenterSearch : public LoginEntryTest {
 protected:
  void SetUp() override {
    LoginEntryTest::SetUp();
    // Hiding the fixture's window leaves the row's own windows as the only visible ones, so the
    // expected presenter depends on the row alone.
    window_->setHidden(true);  // the fixture's window takes no part
  }
};

// Each row builds a scene and calls the entry point once. Then either the new screen's navigation
// controller was presented by scene.presenting, or nothing was presented and the console shows the
// root-controller error.
TEST_F(PresenterSearch, FindsTheWindowAndTheControllerOnTop) {
  struct Row {
    const char* name;
    std::function<Scene()> build;
  };
  const std::vector<Row> rows = {
      {"one normal window",
       [] {
         auto root = plain();
         return Scene{{window(root)}, {}, root};
       }},
      {"front window at alert level: the normal window behind",
       [] {
         auto behind = plain();
         auto back = window(behind);
         auto front = window(plain());
         front->setWindowLevel(platform::UIWindowLevelAlert);
         return Scene{{back, front}, {}, behind};
       }},
      {"front window at status-bar level: the normal window behind",
       [] {
         auto behind = plain();
         auto back = window(behind);
         auto front = window(plain());
         front->setWindowLevel(platform::UIWindowLevelStatusBar);
         return Scene{{back, front}, {}, behind};
       }},
      {"front window a little above the normal level",
       [] {
         auto behind = plain();
         auto back = window(behind);
         auto front = window(plain());
         front->setWindowLevel(platform::UIWindowLevelNormal + 1);
         return Scene{{back, front}, {}, behind};
       }},
      {"front window on another screen",
       [] {
         auto behind = plain();
         auto back = window(behind);
         auto front = window(plain());
         front->setScreen(externalScreen());
         return Scene{{back, front}, {}, behind};
       }},
      {"front normal window hidden",
       [] {
         auto behind = plain();
         auto back = window(behind);
         auto front = window(plain());
         front->setHidden(true);
         return Scene{{back, front}, {}, behind};
       }},
      {"front normal window transparent",
       [] {
         auto behind = plain();
         auto back = window(behind);
         auto front = window(plain());
         front->setAlpha(0);
         return Scene{{back, front}, {}, behind};
       }},
      {"front normal window nearly transparent still counts",
       [] {
         // Here the front window is the one expected to present: an alpha of 0.01 is above zero
         // and so counts as visible, unlike the fully transparent row before it.
         auto behind = window(plain());
         auto front = plain();
         auto frontWindow = window(front);
         frontWindow->setAlpha(0.01);
         return Scene{{behind, frontWindow}, {}, front};
       }},
      {"the only normal window hidden",
       [] {
         // The only normal window is hidden and the sole visible window is at alert level, so no
         // presenter is expected: the alert window's root is not used as a fallback.
         auto only = window(plain());
         only->setHidden(true);
         auto alert = window(plain());
         alert->setWindowLevel(platform::UIWindowLevelAlert);
         return Scene{{only, alert}, {}, nullptr};
       }},
      {"the only normal window transparent",
       [] {
         auto only = window(plain());
         only->setAlpha(0);
         return Scene{{only}, {}, nullptr};
       }},
      {"front normal window without a root: the one behind is not looked at",
       [] {
         auto back = window(plain());
         // The front normal window has no root, and the search is expected to stop there instead
         // of moving on to the window behind it, which does have a root.
         return Scene{{back, window(nullptr)}, {}, nullptr};
       }},
      {"tab bar, navigation, modal navigation: the modal's top",
       [] {
         auto top = plain();
         auto tab = navigation(plain());
         // The second tab is selected, so the search has to enter that tab's navigation. The modal
         // navigation is presented from its top, and the row expects the modal navigation
         // controller itself, not its top, as the presenter of the new screen.
         auto bar = tabs({navigation(plain()), tab}, 1);
         auto root = window(bar);
         auto modal = navigation(top);
         presentNow(tab->topViewController(), modal);
         return Scene{{root}, {modal, top}, modal};
       }},
      {"navigation whose top presents a controller",
       [] {
         auto shown = plain();
         auto nav = navigation(plain());
         auto root = window(nav);
         presentNow(nav->topViewController(), shown);
         return Scene{{root}, {shown}, shown};
       }},
      {"root presenting a chain: the last one",
       [] {
         auto root = plain();
         auto first = plain();
         auto second = navigation(plain());
         auto made = window(root);
         // Each step of the chain is presented only after the previous one has ended, so second is
         // the last controller presented and the expected presenter.
         presentNow(root, first);
         presentNow(first, second);
         return Scene{{made}, {first, second}, second};
       }},
      {"tab bar with no tabs",
       [] {
         return Scene{{window(tabs({}, 0))}, {}, nullptr};
       }},
      {"navigation with an empty stack",
       [] {
         // A navigation controller made without a root has an empty stack and no top to present
         // from.
         return Scene{{window(std::make_shared<UINavigationController>())}, {}, nullptr};
       }},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene = row.build();
    // Clearing the console before the call means contains() below only sees messages caused by
    // this row.
    console_->clear();
    // Kept so the check below can show that each call builds a new login screen, even when the
    // screen cannot be presented.
    const auto before = sdk()->loginVC();

    sdk()->registerWithFlowType(std::string("A"));

    auto made = sdk()->loginVC();
    ASSERT_TRUE(made);
    EXPECT_NE(made, before) << "the new screen is kept whether or not it is shown";
    // When presented, the login screen sits inside its own navigation controller, and that
    // controller's presenter is compared. The screen is then dismissed without animation, and the
    // loop is pumped until the completion runs, so the next row starts with nothing presented.
    if (scene.presenting) {
      auto screenNavigation = made->navigationController();
      ASSERT_TRUE(screenNavigation);
      EXPECT_EQ(screenNavigation->presentingViewController(), scene.presenting);
      EXPECT_FALSE(console_->contains("Cannot get root view controller"));
      bool gone = false;
      screenNavigation->dismissViewControllerAnimated(false, [&] { gone = true; });
      EXPECT_TRUE(pumpUntil([&] { return gone; }));
    } else {
      EXPECT_EQ(made->presentingViewController(), nullptr);
      EXPECT_TRUE(console_->contains("Cannot get root view controller"));
      // Settling gives any late delegate report time to arrive; host_ must still hold none after a
      // presentation that never happened.
      settle();
      EXPECT_TRUE(host_->reports.empty());
    }
    // Hiding this row's windows keeps them out of the next row's search. They are released once
    // scene goes out of scope at the end of the iteration.
    for (auto& w : scene.windows) w->setHidden(true);
  }
}

TEST_F(PresenterSearch, TopmostControllerRules) {
  auto a = plain();
  auto nav = navigation(a);
  auto bar = tabs({plain(), nav}, 1);
  auto hold = window(bar);

  // Nothing presented: into the selected tab and down its stack.
  EXPECT_EQ(sdk()->topmostViewControllerFrom(bar, true), a);
  // Starting from the navigation controller instead of the bar gives the same top, a.
  EXPECT_EQ(sdk()->topmostViewControllerFrom(nav, false), a);
  EXPECT_EQ(sdk()->topmostViewControllerFrom(a, true), a);
  // A null start, a bar without tabs and an empty navigation stack all give null instead of a
  // controller.
  EXPECT_EQ(sdk()->topmostViewControllerFrom(nullptr, true), nullptr);
  EXPECT_EQ(sdk()->topmostViewControllerFrom(tabs({}, 0), true), nullptr);
  EXPECT_EQ(sdk()->topmostViewControllerFrom(std::make_shared<UINavigationController>(), true),
            nullptr);

  // A modal stack over the tab: followed only when modals are included.
  auto b = plain();
  auto modal = navigation(b);
  // Once the modal stack is over a, passing true follows the presented chain to the modal's top,
  // b; passing false stops at the top of the stack it started in.
  presentNow(a, modal);
  EXPECT_EQ(sdk()->topmostViewControllerFrom(bar, true), b);
  EXPECT_EQ(sdk()->topmostViewControllerFrom(bar, false), a);
  EXPECT_EQ(sdk()->topmostViewControllerFrom(nav, true), b);
  EXPECT_EQ(sdk()->topmostViewControllerFrom(nav, false), a);
}

}  // namespace
}  // namespace signin
