/*
 * Implements view loading, the appearance state machine, child links and modal presentation for
 * controllers. Presentation state is read and written only on the outermost container, reached
 * through parent links. presentViewController and dismissViewControllerAnimated link the host and
 * the presented controller through presented_ (strong) and presenting_ (weak). Each starts its
 * appearance transition at once and posts the end to the main run loop. endDismissal unlinks the
 * pair, ends the disappearance, takes down any chain presented above, then runs the queued
 * completions.
 */
#include "platform/uikit/UIViewController.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UINavigationController.h"

namespace platform {

UIViewController::UIViewController() : navigationItem_(std::make_shared<UINavigationItem>()) {}

UIViewController::~UIViewController() {
  // Children still alive elsewhere stop reporting this controller as their parent.
  for (auto& child : children_) child->parent_.reset();
}

std::shared_ptr<UIView> UIViewController::view() {
  // A subclass loadView may leave view_ unset; the fallback below still gives the caller a
  // screen-sized plain view.
  if (!view_) loadView();
  if (!view_) view_ = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
  // The flag is set before viewDidLoad, so a call to view() from inside viewDidLoad does not run
  // it a second time.
  if (!viewDidLoadCalled_) {
    viewDidLoadCalled_ = true;
    // viewDidLoad may drop the last outside reference to this controller.
    auto keep = weak_from_this().lock();
    viewDidLoad();
  }
  return view_;
}

void UIViewController::setView(std::shared_ptr<UIView> view) {
  view_ = std::move(view);
}

void UIViewController::loadView() {
  if (storyboardView_) {
    // The storyboard tree is handed over once; a reload after a memory warning gets a plain view
    // instead.
    view_ = std::move(storyboardView_);
    storyboardView_.reset();
  } else {
    view_ = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
  }
}

void UIViewController::didReceiveMemoryWarning() {
  // A controller that is Disappearing counts as not showing, so it may lose its view.
  if (!view_ || isShowing() || view_->superview()) return;
  auto keep = weak_from_this().lock();
  view_.reset();
  // Clearing the flag makes the next view() run loadView and viewDidLoad again.
  viewDidLoadCalled_ = false;
  viewDidUnload();
}

void UIViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
  // Appearing while Appearing or Appeared, or disappearing while Disappearing or Disappeared, is
  // ignored, so a will-call is never repeated.
  if (isAppearing == isShowing()) return;
  auto keep = weak_from_this().lock();
  appearance_ = isAppearing ? Appearance::Appearing : Appearance::Disappearing;
  // Stored so the matching did-call reports the same flag as the will-call.
  appearanceAnimated_ = animated;
  if (isAppearing) {
    viewWillAppear(animated);
  } else {
    viewWillDisappear(animated);
  }
  // Children start after this controller's own will-call, so the container hears first.
  for (const auto& child : appearanceChildren()) {
    child->beginAppearanceTransition(isAppearing, animated);
  }
}

void UIViewController::endAppearanceTransition(bool isAppearing) {
  const Appearance under = isAppearing ? Appearance::Appearing : Appearance::Disappearing;
  // An end only counts for the transition under way. For example, endAppearanceTransition(true)
  // after a dismissal has started finds Disappearing and does nothing.
  if (appearance_ != under) return;
  auto keep = weak_from_this().lock();
  appearance_ = isAppearing ? Appearance::Appeared : Appearance::Disappeared;
  if (isAppearing) {
    viewDidAppear(appearanceAnimated_);
  } else {
    viewDidDisappear(appearanceAnimated_);
  }
  for (const auto& child : appearanceChildren()) child->endAppearanceTransition(isAppearing);
}

void UIViewController::setToolbarItems(std::vector<std::shared_ptr<UIBarButtonItem>> items,
                                       bool animated) {
  toolbarItems_ = std::move(items);
  // Only the navigation controller that directly holds this controller updates its toolbar, and
  // only while this controller is on top; otherwise the items are only stored.
  auto nav = std::dynamic_pointer_cast<UINavigationController>(parent_.lock());
  if (nav && nav->topViewController().get() == this) {
    nav->toolbar()->setItems(toolbarItems_, animated);
  }
}

bool UIViewController::setOutlet(const std::string&, const std::shared_ptr<UIView>&) {
  return false;
}

void UIViewController::setTitle(std::optional<std::string> title) {
  title_ = title;
  navigationItem_->setTitle(std::move(title));
}

std::shared_ptr<UINavigationController> UIViewController::navigationController() const {
  // Climbs past plain containers to the nearest navigation controller.
  for (auto parent = parent_.lock(); parent; parent = parent->parent_.lock()) {
    if (auto nav = std::dynamic_pointer_cast<UINavigationController>(parent)) return nav;
  }
  return nullptr;
}

void UIViewController::addChildViewController(const std::shared_ptr<UIViewController>& child) {
  if (!child || child.get() == this) return;
  // The child's link to the parent is weak; the parent's link to the child is strong.
  child->parent_ = weak_from_this();
  children_.push_back(child);
}

void UIViewController::removeChildViewController(const std::shared_ptr<UIViewController>& child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  (*it)->parent_.reset();
  children_.erase(it);
}

// Follows parent links to the top, so a child asks and answers presentation questions for its
// outermost container.
UIViewController* UIViewController::outermost() {
  UIViewController* c = this;
  while (auto parent = c->parent_.lock()) c = parent.get();
  return c;
}

const UIViewController* UIViewController::outermost() const {
  return const_cast<UIViewController*>(this)->outermost();
}

std::shared_ptr<UIViewController> UIViewController::presentedViewController() const {
  return outermost()->presented_;
}

std::shared_ptr<UIViewController> UIViewController::presentingViewController() const {
  return outermost()->presenting_.lock();
}

bool UIViewController::isBeingDismissed() const {
  return outermost()->dismissing_;
}

namespace {
// Returns the dynamic class name in angle brackets, demangled when the ABI demangler succeeds,
// else the raw typeid name. std::free on a null result does nothing.
std::string describe(const UIViewController* c) {
  const char* mangled = typeid(*c).name();
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && readable ? readable : mangled;
  std::free(readable);
  return "<" + name + ">";
}
}  // namespace

void UIViewController::presentViewController(const std::shared_ptr<UIViewController>& controller,
                                             bool animated, std::function<void()> completion) {
  if (!controller) return;
  // Both sides are lifted to their outermost container, so presenting a navigation controller's
  // child presents the navigation controller. shared_from_this throws std::bad_weak_ptr for a
  // controller not owned by a shared_ptr.
  auto host = outermost()->shared_from_this();
  auto presented = controller->outermost()->shared_from_this();
  if (host->presented_) {
    NSLog("Warning: Attempt to present " + describe(presented.get()) + " on " +
          describe(host.get()) + " which is already presenting " +
          describe(host->presented_.get()));
    return;
  }
  // Refuses presenting onto itself, presenting a controller already presented elsewhere, and
  // presenting one whose dismissal is still running.
  if (presented == host || !presented->presenting_.expired() || presented->isBeingDismissed()) {
    NSLog("Warning: Attempt to present " + describe(presented.get()) + " on " +
          describe(host.get()) + " which is already presented or is the presenter");
    return;
  }
  host->presented_ = presented;
  presented->presenting_ = host;
  // The view is loaded before viewWillAppear is sent.
  presented->view();
  presented->beingPresented_ = true;
  presented->beginAppearanceTransition(true, animated);
  // A delay of 0 ends the presentation on the next turn. The closure holds the presented
  // controller strongly until then.
  RunLoop::main().postAfter(animated ? kTransitionSeconds : 0,
                            [presented, completion = std::move(completion)]() mutable {
                              presented->beingPresented_ = false;
                              presented->endAppearanceTransition(true);
                              // Moved out first, so the closure no longer holds the completion
                              // once it has run.
                              auto done = std::move(completion);
                              if (done) done();
                            });
}

void UIViewController::dismissViewControllerAnimated(bool animated,
                                                     std::function<void()> completion) {
  auto self = outermost()->shared_from_this();
  std::shared_ptr<UIViewController> presenter;
  std::shared_ptr<UIViewController> dismissed;
  // When this controller presents something, that one is dismissed; otherwise this controller is
  // dismissed by its presenter.
  if (self->presented_) {
    presenter = self;
    dismissed = self->presented_;
  } else if (auto presenting = self->presenting_.lock()) {
    presenter = presenting;
    dismissed = self;
  } else {
    // With nothing to dismiss, the completion is still posted to the next turn rather than run
    // inline.
    RunLoop::main().postAfter(0, [completion = std::move(completion)]() mutable {
      auto done = std::move(completion);
      if (done) done();
    });
    return;
  }
  // Completions queue on the dismissed controller. A second call during a running dismissal adds
  // to the same list, and the early return below starts no second transition.
  if (completion) dismissed->dismissCompletions_.push_back(std::move(completion));
  if (dismissed->dismissing_) return;
  dismissed->dismissing_ = true;
  dismissed->beginAppearanceTransition(false, animated);
  // Both controllers are held strongly by the closure until endDismissal runs.
  RunLoop::main().postAfter(animated ? kTransitionSeconds : 0,
                            [presenter, dismissed] { endDismissal(presenter, dismissed); });
}

void UIViewController::endDismissal(const std::shared_ptr<UIViewController>& presenter,
                                    const std::shared_ptr<UIViewController>& dismissed) {
  // The presenter's link is cleared only if it still points at this controller.
  if (presenter->presented_ == dismissed) presenter->presented_.reset();
  dismissed->presenting_.reset();
  dismissed->dismissing_ = false;
  dismissed->endAppearanceTransition(false);
  // Whatever the dismissed controller presented goes with it.
  for (auto above = std::move(dismissed->presented_); above;) {
    above->presenting_.reset();
    above->beginAppearanceTransition(false, false);
    above->endAppearanceTransition(false);
    auto next = std::move(above->presented_);
    above = std::move(next);
  }
  // Taken out before running, so a completion that dismisses this controller again queues into a
  // fresh list. clear() makes the moved-from vector definitely empty.
  auto completions = std::move(dismissed->dismissCompletions_);
  dismissed->dismissCompletions_.clear();
  for (auto& done : completions) done();
}

}  // namespace platform
