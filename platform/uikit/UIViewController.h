#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIView.h"

namespace platform {

class UINavigationController;

enum class UIStatusBarStyle { Default, LightContent, DarkContent };

// The way the device is held.
enum class UIInterfaceOrientation {
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeLeft = 4,
  LandscapeRight = 3,
};

// How a presented controller comes on screen and goes (kept; nothing is drawn).
enum class UIModalTransitionStyle { CoverVertical = 0, FlipHorizontal = 1, CrossDissolve = 2 };

// Manages one view and takes part in presentation.
//
// Created with std::make_shared (or by a storyboard). Threads: a controller may be built and
// configured on any one thread before it is shown; once presented or made a window's root it
// belongs to the main thread, and every completion below runs there.
//
// View loading: view() loads the view on first use, through loadView() then viewDidLoad(), each
// once. A storyboard scene hands over its view tree, which the default loadView() takes; without
// one it makes a plain view the size of the main screen.
//
// Presentation: a controller presents one other controller at a time. The presenting side is the
// outermost container of the receiver (a child of a navigation controller presents through the
// navigation controller, and is dismissed with it). A presentation or dismissal ends later on the
// main run loop, after kTransitionSeconds when animated, else on the next turn; its completion
// runs only then. presentedViewController() keeps naming the presented controller until its
// dismissal has ended; the presenter holds it (strong) until then, so a controller whose dismissal
// is under way stays alive for its completion.
//
// Appearance: a presented controller hears viewWillAppear when its presentation starts and
// viewDidAppear when it has ended; viewWillDisappear when its dismissal starts and viewDidDisappear
// when it has ended. A container passes its appearance on to the children that show with it (a
// navigation controller to its top controller), after its own. Each will-call is followed by its
// did-call unless the opposite transition starts first; a controller that is showing does not
// hear viewWillAppear again.
class UIViewController : public UIResponder, public std::enable_shared_from_this<UIViewController> {
 public:
  static constexpr double kTransitionSeconds = 0.3;

  UIViewController();
  ~UIViewController() override;
  UIViewController(const UIViewController&) = delete;
  UIViewController& operator=(const UIViewController&) = delete;

  // --- view ---
  std::shared_ptr<UIView> view();
  // Sets the view without calling viewDidLoad() (as a host does that builds the view itself).
  void setView(std::shared_ptr<UIView> view);
  bool isViewLoaded() const { return view_ != nullptr; }
  virtual void loadView();
  virtual void viewDidLoad() {}
  // The system is short of memory. The base step releases the view of a controller that is not
  // showing (no appearance under way or done) and is in no view tree, then calls viewDidUnload;
  // the view is loaded again (loadView, viewDidLoad) on next use.
  virtual void didReceiveMemoryWarning();
  virtual void viewDidUnload() {}
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }
  // Starts or ends this controller's appearance (isAppearing true) or disappearance, passing it on
  // to its showing children. An end that does not match the transition under way does nothing.
  void beginAppearanceTransition(bool isAppearing, bool animated);
  void endAppearanceTransition(bool isAppearing);
  // Whether the view is on screen or coming on (from viewWillAppear to viewWillDisappear).
  bool isShowing() const {
    return appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared;
  }
  // Whether the interface may turn to the orientation; the base answers portrait only.
  virtual bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) const {
    return orientation == UIInterfaceOrientation::Portrait;
  }
  virtual UIStatusBarStyle preferredStatusBarStyle() const { return UIStatusBarStyle::Default; }
  // A storyboard connects a named outlet of the scene to `view`. Returns whether the controller
  // has an outlet of that name (and of a fitting view class); the base class has none.
  virtual bool setOutlet(const std::string& name, const std::shared_ptr<UIView>& view);

  // --- title and navigation ---
  // Setting the title also sets the navigation item's title.
  std::optional<std::string> title() const { return title_; }
  void setTitle(std::optional<std::string> title);
  std::shared_ptr<UINavigationItem> navigationItem() const { return navigationItem_; }
  // The container that holds this controller as a child (weak), and the nearest navigation
  // controller among its containers.
  std::shared_ptr<UIViewController> parentViewController() const { return parent_.lock(); }
  std::shared_ptr<UINavigationController> navigationController() const;
  // The items a navigation controller shows in its bottom toolbar while this controller is on top.
  const std::vector<std::shared_ptr<UIBarButtonItem>>& toolbarItems() const {
    return toolbarItems_;
  }
  void setToolbarItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated = false);

  // --- presentation ---
  UIModalTransitionStyle modalTransitionStyle() const { return modalTransitionStyle_; }
  void setModalTransitionStyle(UIModalTransitionStyle style) { modalTransitionStyle_ = style; }
  // Presents `controller` (loading its view at once). Refused with a console warning, and the
  // completion not run, when the presenter already presents a controller or `controller` is
  // already presented.
  void presentViewController(const std::shared_ptr<UIViewController>& controller, bool animated,
                             std::function<void()> completion);
  // Dismisses the controller this one presents, or, when it presents none, this controller
  // itself. The completion runs once, when the dismissal has ended; when a dismissal of the same
  // controller is already under way it runs when that one ends, after the completions given
  // before it (those of one dismissal run in the order they were given); when there is nothing to
  // dismiss it runs on the next turn of the main loop.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion);
  std::shared_ptr<UIViewController> presentedViewController() const;
  std::shared_ptr<UIViewController> presentingViewController() const;
  bool isBeingDismissed() const;
  // From presentViewController until its presentation has ended (its completion's turn).
  bool isBeingPresented() const { return beingPresented_; }

 protected:
  // The children whose appearance follows this controller's; none for a plain controller.
  virtual std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const { return {}; }
  // Containers link their children.
  void addChildViewController(const std::shared_ptr<UIViewController>& child);
  void removeChildViewController(const std::shared_ptr<UIViewController>& child);
  const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const {
    return children_;
  }

 private:
  friend class UIStoryboard;
  UIViewController* outermost();
  const UIViewController* outermost() const;
  static void endDismissal(const std::shared_ptr<UIViewController>& presenter,
                           const std::shared_ptr<UIViewController>& dismissed);

  enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

  std::shared_ptr<UIView> view_;
  std::shared_ptr<UIView> storyboardView_;  // the scene's view tree, taken by loadView()
  bool viewDidLoadCalled_ = false;
  std::optional<std::string> title_;
  std::shared_ptr<UINavigationItem> navigationItem_;
  std::weak_ptr<UIViewController> parent_;
  std::vector<std::shared_ptr<UIViewController>> children_;
  std::shared_ptr<UIViewController> presented_;
  std::weak_ptr<UIViewController> presenting_;
  bool dismissing_ = false;
  bool beingPresented_ = false;
  UIModalTransitionStyle modalTransitionStyle_ = UIModalTransitionStyle::CoverVertical;
  std::vector<std::function<void()>> dismissCompletions_;
  std::vector<std::shared_ptr<UIBarButtonItem>> toolbarItems_;
  Appearance appearance_ = Appearance::Disappeared;
  bool appearanceAnimated_ = false;
};

}  // namespace platform
