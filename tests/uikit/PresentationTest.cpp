/*
 * Exercises presenting and dismissing view controllers from the key window's root, which the
 * KeyWindowTest fixture supplies along with `window` and `pumpUntil`. Presentation loads the shown
 * view at once, but completions run later, on the main run loop, so each test waits with
 * `pumpUntil` or `RunLoop::main().runFor`. Dismissal keeps controllers alive and still presented
 * until its completion has run. A root that is already presenting refuses a second presentation.
 * The remaining tests cover the navigation stack, bar button targets, the application's window
 * list and `UIApplicationMain`.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "tests/uikit/KeyWindowTest.h"

namespace platform {
namespace {

// Counts `viewDidLoad` and `close` calls, so tests can check how often a view is loaded and how
// often a bar button sends its action.
class CountingController : public UIViewController {
 public:
  int viewDidLoadCalls = 0;
  int closeCalls = 0;
  void viewDidLoad() override { ++viewDidLoadCalls; }
  // Has the member-action shape that `UIBarButtonItem::initWithTitle` takes with a target; the
  // item that was tapped is passed in.
  void close(const std::shared_ptr<UIBarButtonItem>&) { ++closeCalls; }
};

using PresentationTest = KeyWindowTest;

TEST_F(PresentationTest, PresentLoadsTheViewOnceAndCompletesLater) {
  // The same steps run once without animation and once with it, and `SCOPED_TRACE` labels
  // whichever run fails.
  for (bool animated : {false, true}) {
    SCOPED_TRACE(animated ? "animated" : "not animated");
    auto shown = std::make_shared<CountingController>();
    bool completed = false;
    root->presentViewController(shown, animated, [&] { completed = true; });
    EXPECT_EQ(shown->viewDidLoadCalls, 1);
    // The completion must not run inside `presentViewController`; it only runs once the loop is
    // pumped.
    EXPECT_FALSE(completed);
    EXPECT_EQ(root->presentedViewController(), shown);
    EXPECT_EQ(shown->presentingViewController(), root);
    EXPECT_TRUE(shown->isBeingPresented());
    ASSERT_TRUE(pumpUntil([&] { return completed; }));
    EXPECT_FALSE(shown->isBeingPresented());
    // A second `view()` must reuse the loaded view, so `viewDidLoadCalls` stays at 1.
    shown->view();
    EXPECT_EQ(shown->viewDidLoadCalls, 1);

    // Dismissing before the next round leaves `root` presenting nothing; otherwise the second
    // round's presentation would be refused, as the refusal test shows.
    bool dismissed = false;
    shown->dismissViewControllerAnimated(false, [&] { dismissed = true; });
    ASSERT_TRUE(pumpUntil([&] { return dismissed; }));
  }
}

// A reporter that speaks as soon as it asks for the dismissal is heard before the dismissal ends;
// one that waits for the completion is heard after it. Both orders must be observable.
TEST_F(PresentationTest, DismissalEndsOnTheMainLoopAndOnlyThenRunsItsCompletion) {
  for (bool animated : {false, true}) {
    SCOPED_TRACE(animated ? "animated" : "not animated");
    auto content = std::make_shared<CountingController>();
    // Asking the child to dismiss removes the navigation controller that `root` presents, not the
    // child alone.
    auto nav = UINavigationController::initWithRootViewController(content);
    root->presentViewController(nav, false, nullptr);
    ASSERT_EQ(root->presentedViewController(), nav);

    std::vector<std::string> events;
    content->dismissViewControllerAnimated(animated, [&] {
      events.push_back("completion");
      // By the time the completion runs, `root` has already let go of the presented controller.
      EXPECT_EQ(root->presentedViewController(), nullptr);
    });
    // "asked" is pushed only after the call returns, so the expected order {"asked", "completion"}
    // shows the completion was deferred for both animation flags.
    events.push_back("asked");
    EXPECT_TRUE(nav->isBeingDismissed());
    // Until the dismissal ends the navigation controller is still the presented one.
    EXPECT_EQ(root->presentedViewController(), nav);
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"asked", "completion"}));
    EXPECT_EQ(content->presentingViewController(), nullptr);
    EXPECT_FALSE(nav->isBeingDismissed());
  }
}

// The controllers are made in an inner scope, so once it closes only the presentation machinery
// holds them.
TEST_F(PresentationTest, DismissedControllersLiveUntilTheCompletionHasRun) {
  std::weak_ptr<UIViewController> weakContent;
  std::weak_ptr<UIViewController> weakNav;
  bool completionSawContent = false;
  {
    auto content = std::make_shared<CountingController>();
    auto nav = UINavigationController::initWithRootViewController(content);
    weakContent = content;
    weakNav = nav;
    root->presentViewController(nav, false, nullptr);
    // The lambda captures `weakContent` by value, so the completion itself does not keep `content`
    // alive.
    content->dismissViewControllerAnimated(true, [&completionSawContent, weakContent] {
      completionSawContent = !weakContent.expired();
    });
  }
  // The navigation controller outlives its last local owner while its dismissal is still pending.
  EXPECT_FALSE(weakNav.expired());
  ASSERT_TRUE(pumpUntil([&] { return weakNav.expired(); }));
  // The completion saw `content` alive, so both controllers were released only after it ran.
  EXPECT_TRUE(completionSawContent);
  EXPECT_TRUE(weakContent.expired());
}

TEST_F(PresentationTest, EveryCompletionRunsOnceAlsoWhenDismissalIsAskedTwiceOrForNothing) {
  auto shown = std::make_shared<UIViewController>();
  root->presentViewController(shown, false, nullptr);
  int first = 0, second = 0, nothing = 0;
  shown->dismissViewControllerAnimated(true, [&] { ++first; });
  shown->dismissViewControllerAnimated(false, [&] { ++second; });
  auto lone = std::make_shared<UIViewController>();
  // `lone` was never presented, yet its completion must still run exactly once.
  lone->dismissViewControllerAnimated(true, [&] { ++nothing; });
  ASSERT_TRUE(pumpUntil([&] { return first && second && nothing; }));
  // Running one more transition length plus 0.1 s would let a second, late call of any completion
  // show up in the counts.
  RunLoop::main().runFor(UIViewController::kTransitionSeconds + 0.1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(nothing, 1);
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

// `first` stays presented, and the refused `second` is never wired in, never loaded and never
// completed.
TEST_F(PresentationTest, PresentingWhileAlreadyPresentingIsRefused) {
  auto first = std::make_shared<UIViewController>();
  auto second = std::make_shared<UIViewController>();
  root->presentViewController(first, false, nullptr);
  bool secondCompleted = false;
  root->presentViewController(second, false, [&] { secondCompleted = true; });
  // The same controller cannot be presented twice either.
  first->presentViewController(first, false, nullptr);
  // Gives any deferred completion 0.05 s to run, so `secondCompleted` being false means it was
  // never scheduled.
  RunLoop::main().runFor(0.05);
  EXPECT_EQ(root->presentedViewController(), first);
  EXPECT_EQ(second->presentingViewController(), nullptr);
  EXPECT_FALSE(secondCompleted);
  EXPECT_FALSE(second->isViewLoaded());
}

// A child of a navigation controller presents through its parent: the presenting controller it
// reports, and the one that holds `sheet`, is `nav`.
TEST_F(PresentationTest, ChildOfNavigationControllerPresentsAndIsDismissedThroughIt) {
  auto content = std::make_shared<UIViewController>();
  content->setTitle("Sign in");
  auto nav = UINavigationController::initWithRootViewController(content);
  EXPECT_EQ(content->navigationController(), nav);
  EXPECT_EQ(content->navigationItem()->title(), "Sign in");
  root->presentViewController(nav, false, nullptr);
  // Presenting the navigation controller loads the view of the controller it shows.
  EXPECT_TRUE(content->isViewLoaded());
  EXPECT_EQ(content->presentingViewController(), root);

  auto sheet = std::make_shared<UIViewController>();
  content->presentViewController(sheet, false, nullptr);
  EXPECT_EQ(nav->presentedViewController(), sheet);
  EXPECT_EQ(sheet->presentingViewController(), nav);

  // Dismissing from the child while it presents something dismisses that first.
  bool done = false;
  // Because `nav` is presenting `sheet`, this call only takes `sheet` away; `nav` stays presented
  // by `root`.
  content->dismissViewControllerAnimated(false, [&] { done = true; });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(nav->presentedViewController(), nullptr);
  EXPECT_EQ(root->presentedViewController(), nav);
}

TEST_F(PresentationTest, NavigationStackPushAndPop) {
  auto first = std::make_shared<UIViewController>();
  auto second = std::make_shared<UIViewController>();
  auto nav = UINavigationController::initWithRootViewController(first);
  // Loading `nav`'s view first makes the superview checks below meaningful.
  nav->view();
  EXPECT_TRUE(nav->pushViewController(second, true));
  // Pushing a controller already on the stack returns false and changes nothing.
  EXPECT_FALSE(nav->pushViewController(second, true));
  EXPECT_EQ(nav->topViewController(), second);
  EXPECT_EQ(second->view()->superview(), nav->view());
  // Only the top controller's view sits in `nav`'s view; pushing detached `first`'s view.
  EXPECT_EQ(first->view()->superview(), nullptr);
  EXPECT_EQ(nav->popViewControllerAnimated(false), second);
  // Popping when only the root controller is left returns nullptr and keeps it on the stack.
  EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr);
  EXPECT_EQ(second->navigationController(), nullptr);
  EXPECT_EQ(first->view()->superview(), nav->view());
}

// `tap` returns whether the action was sent: it is not sent while the item is disabled or after
// the target is gone, so the item does not keep its target alive.
TEST_F(PresentationTest, BarButtonItemSendsItsActionOnlyWhileTheTargetLives) {
  auto target = std::make_shared<CountingController>();
  auto item = UIBarButtonItem::initWithTitle("Cancel", UIBarButtonItemStyle::Plain, target,
                                             &CountingController::close);
  EXPECT_TRUE(item->tap());
  EXPECT_EQ(target->closeCalls, 1);
  item->setEnabled(false);
  EXPECT_FALSE(item->tap());
  item->setEnabled(true);
  target.reset();
  EXPECT_FALSE(item->hasTarget());
  EXPECT_FALSE(item->tap());
}

TEST_F(PresentationTest, WindowsAreListedWhileTheyLiveAndTheLastMadeKeyIsTheKeyWindow) {
  auto& app = UIApplication::sharedApplication();
  // The fixture made `window` key and put `root`'s view in it.
  EXPECT_EQ(app.keyWindow(), window);
  EXPECT_EQ(root->view()->superview(), window);
  EXPECT_EQ(window->topmostViewController(), root);
  {
    auto other = UIWindow::initWithFrame(CGRectMake(0, 0, 10, 10));
    EXPECT_EQ(app.windows().size(), 2u);
    // A new window is listed at once but starts hidden, until `makeKeyAndVisible`.
    EXPECT_TRUE(other->isHidden());
    other->makeKeyAndVisible();
    EXPECT_TRUE(other->isKeyWindow());
    EXPECT_FALSE(window->isKeyWindow());
  }
  EXPECT_EQ(app.windows(), std::vector<std::shared_ptr<UIWindow>>{window});
  // When the key window goes away, no window is key; the key role does not return to `window`.
  EXPECT_EQ(app.keyWindow(), nullptr);

  auto shown = std::make_shared<UIViewController>();
  root->presentViewController(shown, false, nullptr);
  // `topmostViewController` follows the presented chain down from the root.
  EXPECT_EQ(window->topmostViewController(), shown);
}

TEST_F(PresentationTest, ApplicationMainLaunchesTheDelegateOnTheLoopAndRunsUntilStopped) {
  struct Delegate : UIApplicationDelegate {
    int launches = 0;
    bool application(UIApplication& app, const nlohmann::json& options) override {
      ++launches;
      EXPECT_TRUE(options.is_object());
      EXPECT_EQ(app.delegate().get(), this);
      // Stopping the main loop from inside launch is what lets `UIApplicationMain` return its 0.
      RunLoop::main().stop();
      return true;
    }
  };
  auto delegate = std::make_shared<Delegate>();
  // Called with no arguments, the launch options the delegate receives must still be a JSON
  // object.
  EXPECT_EQ(UIApplicationMain(0, nullptr, delegate), 0);
  EXPECT_EQ(delegate->launches, 1);
}

}  // namespace
}  // namespace platform
