// Bar button items, toolbars, the navigation controller's bottom toolbar, appearance calls, view
// unloading, images by name and the share sheet.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIActivityViewController.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UIWindow.h"
#include "tests/support/TestEnvironment.h"
#include "tests/uikit/KeyWindowTest.h"

namespace platform {
namespace {

using Events = std::vector<std::string>;

// Items get a shared_ptr to this target together with a member pointer. Once the test drops its
// own pointer a tap returns false, so the items do not keep the target alive.
class Target {
 public:
  int taps = 0;
  void tapped(const std::shared_ptr<UIBarButtonItem>&) { ++taps; }
};

// A Done system item takes the Done style and calls its target. Fixed and flexible spaces never
// call it, so the count stays at 1. A disabled item refuses taps until it is enabled again. An
// item built on a custom view has no target, so tapping it returns false.
TEST(BarButtonItemTest, StandardItemsSpacesImagesAndCustomViews) {
  auto target = std::make_shared<Target>();
  auto done = UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem::Done, target,
                                                           &Target::tapped);
  EXPECT_EQ(done->systemItem(), UIBarButtonSystemItem::Done);
  EXPECT_EQ(done->style(), UIBarButtonItemStyle::Done);
  EXPECT_TRUE(done->tap());
  EXPECT_EQ(target->taps, 1);

  for (auto kind : {UIBarButtonSystemItem::FixedSpace, UIBarButtonSystemItem::FlexibleSpace}) {
    auto space = UIBarButtonItem::initWithBarButtonSystemItem(kind, target, &Target::tapped);
    EXPECT_FALSE(space->tap()) << "a space takes no taps";
  }
  EXPECT_EQ(target->taps, 1);

  auto image = std::make_shared<UIImage>("/nowhere.png", CGSize{12, 20});
  auto arrow =
      UIBarButtonItem::initWithImage(image, UIBarButtonItemStyle::Plain, target, &Target::tapped);
  arrow->setImageInsets(UIEdgeInsetsMake(2, 0, -2, 0));
  arrow->setWidth(18);
  EXPECT_EQ(arrow->image(), image);
  EXPECT_EQ(arrow->imageInsets(), UIEdgeInsetsMake(2, 0, -2, 0));
  EXPECT_EQ(arrow->width(), 18);
  EXPECT_FALSE(arrow->systemItem().has_value());
  arrow->setEnabled(false);
  EXPECT_FALSE(arrow->tap());
  arrow->setEnabled(true);
  EXPECT_TRUE(arrow->tap());

  auto toolbar = std::make_shared<UIToolbar>(CGRectMake(0, 0, 200, 44));
  // The toolbar keeps its items in the order given, here arrow then done.
  toolbar->setItems({arrow, done});
  auto custom = UIBarButtonItem::initWithCustomView(toolbar);
  EXPECT_EQ(custom->customView(), toolbar);
  EXPECT_FALSE(custom->tap());
  EXPECT_EQ(toolbar->items(), (std::vector<std::shared_ptr<UIBarButtonItem>>{arrow, done}));

  target.reset();
  EXPECT_FALSE(done->tap()) << "the target has gone";
}

// Lookup joins the name to the main bundle path and adds ".png" when the name lacks it, so "arrow"
// and "arrow.png" both find folder/arrow.png. The size, 3 by 5, comes from the header bytes. A
// text file fails the PNG check and returns nullptr, as do a missing name and an empty one.
TEST(UIImageTest, ImagesAreFoundByNameInTheMainBundleAndMustBePNG) {
  testsupport::TempDir dir;
  const std::string folder = dir.path() + "/Some.bundle/iPhone";
  // mkdir -p creates the nested folders in one step, and the quotes keep a temporary path with
  // spaces in it whole.
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  // A 3 x 5 PNG header is all the reader looks at.
  const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                               'I',  'H', 'D', 'R', 0,    0,    0,    3,    0, 0, 0, 5};
  std::ofstream(folder + "/arrow.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png), sizeof png);
  std::ofstream(folder + "/text.png") << "not an image at all, only text";
  // The main bundle path is process-wide, so the earlier value is kept here and put back at the
  // end for the tests that follow.
  const std::string previous = NSBundle::mainBundle()->bundlePath();
  NSBundle::setMainBundlePath(dir.path());

  auto arrow = UIImage::imageNamed("Some.bundle/iPhone/arrow");
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(arrow->path(), folder + "/arrow.png");
  EXPECT_EQ(arrow->size().width, 3);
  EXPECT_EQ(arrow->size().height, 5);
  EXPECT_NE(UIImage::imageNamed("Some.bundle/iPhone/arrow.png"), nullptr);
  EXPECT_EQ(UIImage::imageNamed("Some.bundle/iPhone/text"), nullptr);
  EXPECT_EQ(UIImage::imageNamed("Some.bundle/iPhone/missing"), nullptr);
  EXPECT_EQ(UIImage::imageNamed(""), nullptr);
  NSBundle::setMainBundlePath(previous);
}

// Writes every appearance call as "<name> will appear", "<name> did disappear"...
class Watched : public UIViewController {
 public:
  // Several controllers share one events list, so the list keeps one order across all of them.
  Watched(std::string name, std::shared_ptr<Events> events)
      : name_(std::move(name)), events_(std::move(events)) {}
  int unloads = 0;
  void viewWillAppear(bool animated) override { add("will appear", animated); }
  void viewDidAppear(bool animated) override { add("did appear", animated); }
  void viewWillDisappear(bool animated) override { add("will disappear", animated); }
  void viewDidDisappear(bool animated) override { add("did disappear", animated); }
  void viewDidUnload() override { ++unloads; }

 private:
  void add(const std::string& what, bool animated) {
    // This gives, for example, "second will appear (animated)", or "first will disappear" when the
    // change is not animated.
    events_->push_back(name_ + " " + what + (animated ? " (animated)" : ""));
  }
  std::string name_;
  std::shared_ptr<Events> events_;
};

class NavigationBarsTest : public KeyWindowTest {
 protected:
  std::shared_ptr<Events> events = std::make_shared<Events>();
};

// A push made before the controller is on screen reports nothing. In an animated presentation,
// will-appear fires inside the call and did-appear only once the run loop has run to completion.
// Only the top child hears of it: first does not. An animated pop reports all four events before
// it returns, with the outgoing controller's will before the incoming one's. A dismissal that is
// not animated sends will-disappear at once and did-disappear only after the loop pumps.
TEST_F(NavigationBarsTest, PresentedControllersAndTheirTopChildHearAppearanceInOrder) {
  auto first = std::make_shared<Watched>("first", events);
  auto second = std::make_shared<Watched>("second", events);
  auto nav = UINavigationController::initWithRootViewController(first);
  nav->pushViewController(second, false);  // not showing yet: nobody hears of it
  EXPECT_EQ(*events, Events{});

  bool presented = false;
  root->presentViewController(nav, true, [&] { presented = true; });
  EXPECT_EQ(*events, Events{"second will appear (animated)"});
  ASSERT_TRUE(pumpUntil([&] { return presented; }));
  EXPECT_EQ(*events, (Events{"second will appear (animated)", "second did appear (animated)"}));
  EXPECT_TRUE(second->isShowing());
  EXPECT_FALSE(first->isShowing());

  events->clear();
  nav->popViewControllerAnimated(true);
  EXPECT_EQ(*events, (Events{"second will disappear (animated)", "first will appear (animated)",
                             "second did disappear (animated)", "first did appear (animated)"}));

  events->clear();
  bool dismissed = false;
  nav->dismissViewControllerAnimated(false, [&] { dismissed = true; });
  EXPECT_EQ(*events, Events{"first will disappear"});
  ASSERT_TRUE(pumpUntil([&] { return dismissed; }));
  EXPECT_EQ(*events, (Events{"first will disappear", "first did disappear"}));
  EXPECT_FALSE(first->isShowing());
}

// The dismissal is asked for while the animated presentation is still running. Even after waiting
// past kTransitionSeconds plus 0.05 s, no did-appear ever arrives.
TEST_F(NavigationBarsTest, ADismissalAskedForWhileComingInEndsWithoutAnAppearance) {
  auto shown = std::make_shared<Watched>("shown", events);
  root->presentViewController(shown, true, nullptr);
  bool dismissed = false;
  shown->dismissViewControllerAnimated(false, [&] { dismissed = true; });
  ASSERT_TRUE(pumpUntil([&] { return dismissed; }));
  RunLoop::main().runFor(UIViewController::kTransitionSeconds + 0.05);
  EXPECT_EQ(*events, (Events{"shown will appear (animated)", "shown will disappear",
                             "shown did disappear"}));
}

// The toolbar shows the top controller's items even while hidden. Shown, it becomes a subview of
// the navigation view at y = height − 44, and the child's view loses another 44. Pushing a
// controller with no items empties the toolbar. Setting the top controller's items updates it at
// once, while changes to a controller lower down wait until a pop brings that controller to the
// top. Hiding the toolbar removes it and gives back its 44.
TEST_F(NavigationBarsTest, TheBottomToolbarShowsTheTopControllersItemsAndTakesItsRoom) {
  auto first = std::make_shared<Watched>("first", events);
  auto second = std::make_shared<Watched>("second", events);
  auto target = std::make_shared<Target>();
  auto a =
      UIBarButtonItem::initWithTitle("a", UIBarButtonItemStyle::Plain, target, &Target::tapped);
  auto b =
      UIBarButtonItem::initWithTitle("b", UIBarButtonItemStyle::Plain, target, &Target::tapped);
  first->setToolbarItems({a});
  auto nav = UINavigationController::initWithRootViewController(first);
  EXPECT_TRUE(nav->isToolbarHidden());
  EXPECT_EQ(nav->toolbar()->items(), std::vector<std::shared_ptr<UIBarButtonItem>>{a});
  root->presentViewController(nav, false, nullptr);
  const double height = nav->view()->bounds().size.height;
  EXPECT_EQ(first->view()->frame().size.height, height - 44);
  EXPECT_EQ(nav->toolbar()->superview(), nullptr);

  nav->setToolbarHidden(false, true);
  EXPECT_FALSE(nav->isToolbarHidden());
  EXPECT_EQ(nav->toolbar()->superview(), nav->view());
  EXPECT_EQ(nav->toolbar()->frame().origin.y, height - 44);
  EXPECT_EQ(first->view()->frame().size.height, height - 88);

  nav->pushViewController(second, false);
  EXPECT_TRUE(nav->toolbar()->items().empty());
  second->setToolbarItems({b, a});
  EXPECT_EQ(nav->toolbar()->items(), (std::vector<std::shared_ptr<UIBarButtonItem>>{b, a}));
  first->setToolbarItems({b});  // not on top: the toolbar stays as it is
  EXPECT_EQ(nav->toolbar()->items().size(), 2u);
  nav->popViewControllerAnimated(false);
  EXPECT_EQ(nav->toolbar()->items(), std::vector<std::shared_ptr<UIBarButtonItem>>{b});

  nav->setToolbarHidden(true, false);
  EXPECT_EQ(nav->toolbar()->superview(), nullptr);
  EXPECT_EQ(first->view()->frame().size.height, height - 44);
}

// A controller outside any view tree drops its view and gets viewDidUnload once, and view() then
// builds a new one. A presented controller keeps its view, and so does the window's root.
TEST_F(NavigationBarsTest, AMemoryWarningUnloadsOnlyAViewThatIsNotShowing) {
  auto lone = std::make_shared<Watched>("lone", events);
  auto view = lone->view();
  lone->didReceiveMemoryWarning();
  EXPECT_FALSE(lone->isViewLoaded());
  EXPECT_EQ(lone->unloads, 1);
  EXPECT_NE(lone->view(), view) << "loaded again on next use";

  auto shown = std::make_shared<Watched>("shown", events);
  root->presentViewController(shown, false, nullptr);
  shown->didReceiveMemoryWarning();
  EXPECT_TRUE(shown->isViewLoaded());
  EXPECT_EQ(shown->unloads, 0);
  // The window's root is in a view tree, so it keeps its view as well.
  root->didReceiveMemoryWarning();
  EXPECT_TRUE(root->isViewLoaded());
}

// An activity that records what the sheet asks of it and finishes when told.
class RecordingActivity : public UIActivity {
 public:
  // The sheet offers this activity only when `can` is true and there are items. Setting
  // finishAtOnce to false lets a test finish it later by hand.
  RecordingActivity(std::string type, bool can, std::shared_ptr<Events> events)
      : type_(std::move(type)), can_(can), events_(std::move(events)) {}
  bool finishAtOnce = true;
  std::string activityType() const override { return type_; }
  std::string activityTitle() const override { return "Do " + type_; }
  bool canPerformWithActivityItems(const std::vector<UIActivityItem>& items) const override {
    return can_ && !items.empty();
  }
  void prepareWithActivityItems(const std::vector<UIActivityItem>& items) override {
    events_->push_back(type_ + " prepared with " + std::to_string(items.size()));
  }
  void performActivity() override {
    events_->push_back(type_ + " performed");
    if (finishAtOnce) activityDidFinish(true);
  }

 private:
  std::string type_;
  bool can_;
  std::shared_ptr<Events> events_;
};

// Only activities that can act are offered, in the order given: yes, then slow, with no dropped.
// selectActivity fails before presentation, while the sheet is still coming in, for a type that
// was not offered or is unknown, and while another pick is running. A pick is prepared with both
// items, then performed. Dismissal starts only when the pick finishes, and a second finish has no
// effect. The same sheet can be presented again, and an activity that finishes at once starts the
// dismissal inside selectActivity.
TEST_F(NavigationBarsTest, TheShareSheetOffersWhatCanActAndGoesOnceThePickHasFinished) {
  auto yes = std::make_shared<RecordingActivity>("yes", true, events);
  auto no = std::make_shared<RecordingActivity>("no", false, events);
  auto slow = std::make_shared<RecordingActivity>("slow", true, events);
  slow->finishAtOnce = false;
  auto url = NSURL::URLWithString("https://example.com/a");
  ASSERT_TRUE(url);
  auto sheet =
      UIActivityViewController::initWithActivityItems({*url, std::string("text")}, {yes, no, slow});
  ASSERT_EQ(sheet->availableActivities().size(), 2u);
  EXPECT_EQ(sheet->availableActivities()[0], yes);
  EXPECT_EQ(sheet->availableActivities()[1], slow);
  EXPECT_FALSE(sheet->selectActivity("yes")) << "not on screen";

  root->presentViewController(sheet, true, nullptr);
  EXPECT_FALSE(sheet->selectActivity("yes")) << "still coming in";
  ASSERT_TRUE(pumpUntil([&] { return !sheet->isBeingPresented(); }));
  EXPECT_FALSE(sheet->selectActivity("no")) << "not offered";
  EXPECT_FALSE(sheet->selectActivity("other"));

  ASSERT_TRUE(sheet->selectActivity("slow"));
  EXPECT_EQ(sheet->runningActivityType(), "slow");
  EXPECT_FALSE(sheet->selectActivity("yes")) << "a pick is running";
  EXPECT_FALSE(sheet->isBeingDismissed());
  slow->activityDidFinish(true);
  EXPECT_TRUE(sheet->isBeingDismissed());
  slow->activityDidFinish(true);  // a second finish changes nothing
  ASSERT_TRUE(pumpUntil([&] { return root->presentedViewController() == nullptr; }));
  EXPECT_EQ(*events, (Events{"slow prepared with 2", "slow performed"}));

  events->clear();
  root->presentViewController(sheet, false, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !sheet->isBeingPresented(); }));
  ASSERT_TRUE(sheet->selectActivity("yes"));
  EXPECT_EQ(*events, (Events{"yes prepared with 2", "yes performed"}));
  EXPECT_TRUE(sheet->isBeingDismissed());
  ASSERT_TRUE(pumpUntil([&] { return root->presentedViewController() == nullptr; }));
}

}  // namespace
}  // namespace platform
