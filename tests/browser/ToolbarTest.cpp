// The browser's buttons, their arrangement on phones and tablets, load events, sharing, rotation
// and tear-down.
#include <type_traits>

#include "identity_sdk/browser/OVDTarnOpenInBrowserActivity.h"
#include "platform/foundation/Console.h"
#include "platform/uikit/UIActivityViewController.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIToolbar.h"
#include "tests/browser/BrowserFixture.h"

namespace browsertest {
namespace {

using platform::UIBarButtonSystemItem;
using platform::UIUserInterfaceIdiom;
using Item = OVDTarnWebViewController::Item;

// Both browsers rely on the shared_ptr that owns them (their buttons' targets, the web view's
// delegate slot, the Done button), so only their factories make one: a browser made any other way
// could not build its view. Each of these fails to compile while a browser can be made bare.
template <class T>
concept MadeFromEmptyBraces = requires {
  T({});
};
static_assert(!std::is_default_constructible_v<OVDTarnWebViewController>);
static_assert(!std::is_default_constructible_v<OVDTarnModalWebViewController>);
// Rejects a constructor that one braced argument could satisfy, such as an aggregate or a
// single-parameter constructor, which the default-constructible check alone would let through.
static_assert(!MadeFromEmptyBraces<OVDTarnWebViewController>);
static_assert(!MadeFromEmptyBraces<OVDTarnModalWebViewController>);

// "back", "forward", "refresh", "stop", "action", "S" (flexible space) or "F5" (fixed, width 5).
std::string nameOf(OVDTarnWebViewController& browser, const Item& item) {
  // The browser's own buttons are recognised by comparing with what its accessors return now;
  // anything else is classed by its system item.
  if (item == browser.backBarButtonItem()) return "back";
  if (item == browser.forwardBarButtonItem()) return "forward";
  if (item == browser.refreshBarButtonItem()) return "refresh";
  if (item == browser.stopBarButtonItem()) return "stop";
  if (item == browser.actionBarButtonItem()) return "action";
  if (item->systemItem() == UIBarButtonSystemItem::FlexibleSpace) return "S";
  if (item->systemItem() == UIBarButtonSystemItem::FixedSpace) {
    // The width is cast to int, so a spacer of width 5 reads "F5" and a fractional width is
    // truncated.
    return "F" + std::to_string(static_cast<int>(item->width()));
  }
  // Any other item, such as a button that is not this browser's current one, reads "?" and so
  // fails the row comparison.
  return "?";
}

// Names a toolbar's items in order, so a whole layout can be checked against a row's expected list
// with one comparison.
Events namesOf(OVDTarnWebViewController& browser, const std::vector<Item>& items) {
  Events names;
  for (const auto& item : items) names.push_back(nameOf(browser, item));
  return names;
}

// One case of the layout table: device idiom, whether the browser opens with an address, whether a
// load is still running when the toolbar is checked, the expected item names, and the tablet
// toolbar's width.
struct ToolbarRow {
  UIUserInterfaceIdiom idiom;
  bool withURL;
  bool loading;
  Events items;
  double tabletWidth;  // 0 on a phone
};

// Labels each row in the trace; "?" covers a value outside the three idioms.
const char* idiomName(UIUserInterfaceIdiom idiom) {
  switch (idiom) {
    case UIUserInterfaceIdiom::Phone:
      return "phone";
    case UIUserInterfaceIdiom::Pad:
      return "tablet";
    case UIUserInterfaceIdiom::Unspecified:
      return "unspecified";
  }
  return "?";
}

using Toolbar = BrowserFixture;

// The rows follow a pattern. Phone and unspecified idioms share one layout in the bottom toolbar.
// Tablets put refresh or stop first, in a toolbar inside the navigation bar. With an address, the
// action button and 5-wide end spacers appear; tablets then widen their toolbar from 200 to 250.
TEST_F(Toolbar, ItemsByDeviceAddressAndLoading) {
  const auto phone = UIUserInterfaceIdiom::Phone;
  const auto tablet = UIUserInterfaceIdiom::Pad;
  const auto unknown = UIUserInterfaceIdiom::Unspecified;
  const ToolbarRow rows[] = {
      {phone, true, false, {"F5", "back", "S", "forward", "S", "refresh", "S", "action", "F5"}, 0},
      {phone, true, true, {"F5", "back", "S", "forward", "S", "stop", "S", "action", "F5"}, 0},
      {phone, false, false, {"S", "back", "S", "forward", "S", "refresh", "S"}, 0},
      {phone, false, true, {"S", "back", "S", "forward", "S", "stop", "S"}, 0},
      {unknown,
       true,
       false,
       {"F5", "back", "S", "forward", "S", "refresh", "S", "action", "F5"},
       0},
      {unknown, false, true, {"S", "back", "S", "forward", "S", "stop", "S"}, 0},
      {tablet,
       true,
       false,
       {"F5", "refresh", "S", "back", "S", "forward", "S", "action", "F5"},
       250},
      {tablet, true, true, {"F5", "stop", "S", "back", "S", "forward", "S", "action", "F5"}, 250},
      {tablet, false, false, {"F5", "refresh", "S", "back", "S", "forward", "F5"}, 200},
      {tablet, false, true, {"F5", "stop", "S", "back", "S", "forward", "F5"}, 200},
  };
  // The three-second delay keeps the load running while the loading rows check the toolbar.
  auto slow = identitystub::StubReply::text("<title>Slow</title>", 200, "text/html");
  slow.delaySeconds = 3;
  // The same tint goes to the navigation bar and to the browser's bars, so each row can check that
  // whichever toolbar holds the buttons took it.
  const auto tint = platform::UIColor::colorWithRed(0.1, 0.2, 0.3, 1);

  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(idiomName(row.idiom)) + (row.withURL ? ", with URL" : ", no URL") +
                 (row.loading ? ", loading" : ", idle"));
    // Set before the browser is made, since the layout depends on the idiom.
    platform::UIDevice::currentDevice().setUserInterfaceIdiom(row.idiom);
    platform::ConsoleCapture console(true);
    // Clears the previous row's script, so only loading rows reach the delayed reply.
    stub().clearScripts();
    if (row.loading) stub().script("GET", "/page/slow", slow);
    const std::string page = row.loading ? "/page/slow" : "/page/one";
    // Rows without an address start from no URL at all, not from an empty string.
    auto modal = row.withURL ? OVDTarnModalWebViewController::initWithAddress(stub().url(page))
                             : OVDTarnModalWebViewController::initWithURL(std::nullopt);
    ASSERT_TRUE(modal);
    modal->navigationBar()->setBarStyle(platform::UIBarStyle::Black);
    modal->navigationBar()->setTintColor(tint);
    modal->setBarsTintColor(tint);
    auto browser = modal->webViewController();
    present(modal);
    // An idle row with an address waits for its page to finish loading; rows without an address
    // have nothing to wait for.
    if (row.withURL && !row.loading) {
      ASSERT_TRUE(settled(browser));
    }
    // Without an address nothing loads by itself, so the load is started on the web view after
    // presenting, once the view exists.
    if (!row.withURL && row.loading) {
      browser->mainWebView()->loadRequest(platform::requestWithURL(stub().url(page)));
    }
    // Everything below depends on this state, so a mismatch stops the row.
    ASSERT_EQ(browser->mainWebView()->isLoading(), row.loading);

    // Each row shows at most its first page, so neither direction has history yet.
    EXPECT_FALSE(browser->backBarButtonItem()->isEnabled());
    EXPECT_FALSE(browser->forwardBarButtonItem()->isEnabled());
    // The action button is off only while a load runs.
    EXPECT_EQ(browser->actionBarButtonItem()->isEnabled(), !row.loading);
    auto right = browser->navigationItem()->rightBarButtonItem();
    // A width of 0 marks the phone-style rows: buttons in the modal's bottom toolbar and no
    // right-hand navigation item.
    if (row.tabletWidth == 0) {
      EXPECT_EQ(namesOf(*browser, browser->toolbarItems()), row.items);
      EXPECT_EQ(modal->toolbar()->items(), browser->toolbarItems());
      EXPECT_FALSE(modal->isToolbarHidden());
      EXPECT_EQ(modal->toolbar()->barStyle(), platform::UIBarStyle::Black);
      EXPECT_TRUE(platform::sameColor(modal->toolbar()->tintColor(), tint));
      EXPECT_EQ(right, nullptr);
    } else {
      // On a tablet the buttons sit in a toolbar that is the custom view of the right navigation
      // item, and the bottom toolbar stays hidden and empty.
      ASSERT_NE(right, nullptr);
      auto toolbar = std::dynamic_pointer_cast<platform::UIToolbar>(right->customView());
      ASSERT_NE(toolbar, nullptr);
      EXPECT_EQ(namesOf(*browser, toolbar->items()), row.items);
      EXPECT_EQ(toolbar->frame().origin.x, 0);
      EXPECT_EQ(toolbar->frame().origin.y, 0);
      EXPECT_EQ(toolbar->frame().size.width, row.tabletWidth);
      EXPECT_EQ(toolbar->frame().size.height, 44);
      EXPECT_EQ(toolbar->barStyle(), platform::UIBarStyle::Black);
      EXPECT_TRUE(platform::sameColor(toolbar->tintColor(), tint));
      EXPECT_TRUE(modal->isToolbarHidden());
      EXPECT_TRUE(browser->toolbarItems().empty());
    }
    // Dismissed and pumped until gone, so the next row starts with nothing presented.
    root->dismissViewControllerAnimated(false, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !root->presentedViewController(); }));
    // Gone from the screen: the bottom toolbar is hidden again and the indicator is off.
    EXPECT_TRUE(modal->isToolbarHidden());
    EXPECT_FALSE(platform::UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());
  }
}

// The test sets no idiom, and the bottom toolbar's item 5 is read later, so the fixture's default
// must give the phone-style layout.
TEST_F(Toolbar, ButtonsAreMadeOnceWithTheirLookAndFollowTheHistory) {
  platform::ConsoleCapture console(true);
  auto modal = OVDTarnModalWebViewController::initWithAddress(stub().url("/page/one"));
  auto browser = modal->webViewController();
  present(modal);
  ASSERT_TRUE(settled(browser));

  // Back and forward share one look: plain style, image shifted down by 2 points, width 18.
  for (auto item : {browser->backBarButtonItem(), browser->forwardBarButtonItem()}) {
    ASSERT_NE(item->image(), nullptr) << "the image is in the app bundle";
    EXPECT_EQ(item->style(), platform::UIBarButtonItemStyle::Plain);
    EXPECT_EQ(item->imageInsets(), platform::UIEdgeInsetsMake(2, 0, -2, 0));
    EXPECT_EQ(item->width(), 18);
  }
  // The two images must be different files, not one image reused.
  EXPECT_NE(browser->backBarButtonItem()->image()->path(),
            browser->forwardBarButtonItem()->image()->path());
  EXPECT_EQ(browser->refreshBarButtonItem()->systemItem(), UIBarButtonSystemItem::Refresh);
  EXPECT_EQ(browser->stopBarButtonItem()->systemItem(), UIBarButtonSystemItem::Stop);
  EXPECT_EQ(browser->actionBarButtonItem()->systemItem(), UIBarButtonSystemItem::Action);
  // Two calls return the same item, so the buttons are made once and kept.
  EXPECT_EQ(browser->backBarButtonItem(), browser->backBarButtonItem());
  EXPECT_EQ(browser->navigationItem()->title(), "Page one");
  // The load of the address is the first thing written to the console.
  EXPECT_EQ(console.lines().front(), "loadURL :: " + stub().url("/page/one"));
  EXPECT_TRUE(console.contains("navigationItem.title Page one"));

  ASSERT_TRUE(browser->mainWebView()->clickLink("two"));
  // The indicator turns on as soon as the link starts loading, before the page settles.
  EXPECT_TRUE(platform::UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());
  ASSERT_TRUE(settled(browser));
  EXPECT_FALSE(platform::UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());
  EXPECT_EQ(browser->navigationItem()->title(), "Page two");
  // One step into the history enables back only.
  EXPECT_TRUE(browser->backBarButtonItem()->isEnabled());
  EXPECT_FALSE(browser->forwardBarButtonItem()->isEnabled());

  // Back, then forward, walks the history both ways and the title follows each page.
  ASSERT_TRUE(browser->backBarButtonItem()->tap());
  ASSERT_TRUE(settled(browser));
  EXPECT_EQ(browser->navigationItem()->title(), "Page one");
  EXPECT_FALSE(browser->backBarButtonItem()->isEnabled());
  EXPECT_TRUE(browser->forwardBarButtonItem()->isEnabled());
  ASSERT_TRUE(browser->forwardBarButtonItem()->tap());
  ASSERT_TRUE(settled(browser));
  EXPECT_EQ(browser->navigationItem()->title(), "Page two");

  // Reload, then stop it: the refresh button is back and the page stays.
  ASSERT_TRUE(browser->refreshBarButtonItem()->tap());
  EXPECT_TRUE(browser->mainWebView()->isLoading());
  // Index 5 is the button after F5, back, S, forward, S in the layout with an address.
  EXPECT_EQ(nameOf(*browser, modal->toolbar()->items()[5]), "stop");
  ASSERT_TRUE(browser->stopBarButtonItem()->tap());
  EXPECT_FALSE(browser->mainWebView()->isLoading());
  EXPECT_EQ(nameOf(*browser, modal->toolbar()->items()[5]), "refresh");
  // The action button comes back on once the stopped load ends.
  EXPECT_TRUE(browser->actionBarButtonItem()->isEnabled());
  EXPECT_FALSE(platform::UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());
  // Stopping the reload keeps page two as the current request.
  EXPECT_EQ(browser->mainWebView()->request()->url, stub().url("/page/two"));
}

TEST_F(Toolbar, AFailedLoadLeavesTheBrowserAsItWasWithTheIndicatorOff) {
  platform::ConsoleCapture console(true);
  // The dropped reply makes the load fail instead of returning a page.
  stub().script("GET", "/page/broken", identitystub::StubReply::dropped());
  auto modal = OVDTarnModalWebViewController::initWithAddress(stub().url("/page/broken"));
  auto browser = modal->webViewController();
  present(modal);
  // A failed load still counts as settled.
  ASSERT_TRUE(settled(browser));
  EXPECT_FALSE(platform::UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());
  // The title stays unset, not an empty string.
  EXPECT_FALSE(browser->navigationItem()->title().has_value());
  // The failure is not reported to the user with an alert.
  EXPECT_EQ(platform::UIAlertView::visibleAlerts().size(), 0u);
  EXPECT_EQ(nameOf(*browser, modal->toolbar()->items()[5]), "refresh");
  EXPECT_TRUE(browser->actionBarButtonItem()->isEnabled());

  // Nothing was shown, so there is no address to share: no sheet comes up.
  ASSERT_TRUE(browser->actionBarButtonItem()->tap());
  EXPECT_EQ(modal->presentedViewController(), nullptr);
}

TEST_F(Toolbar, SharingOffersThePageShownNowToTheBrowsersTheDeviceHas) {
  platform::ConsoleCapture console(true);
  auto& application = platform::UIApplication::sharedApplication();
  // Only the alternative browser's schemes count as installed; the third browser's do not.
  application.setInstalledURLSchemes({"altbrowser", "altbrowser-https"});
  auto modal = OVDTarnModalWebViewController::initWithAddress(stub().url("/page/one"));
  auto browser = modal->webViewController();
  present(modal);
  ASSERT_TRUE(settled(browser));
  // Moving on to page two checks that sharing uses the page shown now, not the address the browser
  // was opened with.
  ASSERT_TRUE(browser->mainWebView()->clickLink("two"));
  ASSERT_TRUE(settled(browser));

  ASSERT_TRUE(browser->actionBarButtonItem()->tap());
  auto sheet = std::dynamic_pointer_cast<platform::UIActivityViewController>(
      modal->presentedViewController());
  ASSERT_NE(sheet, nullptr);
  // Still being presented right after the tap shows the presentation is animated.
  EXPECT_TRUE(sheet->isBeingPresented()) << "presented with animation";
  ASSERT_EQ(sheet->activityItems().size(), 1u);
  const std::string shared = stub().url("/page/two");
  EXPECT_EQ(std::get<platform::NSURL>(sheet->activityItems()[0]).absoluteString(), shared);
  // Three browser activities are attached, but only those whose browser is installed are
  // available.
  ASSERT_EQ(sheet->applicationActivities().size(), 3u);
  Events offered;
  for (const auto& activity : sheet->availableActivities()) {
    offered.push_back(activity->activityType());
  }
  EXPECT_EQ(offered, (Events{OVDTarnOpenInBrowserActivity::kSystemBrowserType,
                             OVDTarnOpenInBrowserActivity::kAltBrowserType}));

  // A choice is made only after the sheet has finished appearing.
  ASSERT_TRUE(pumpUntil([&] { return !sheet->isBeingPresented(); }));
  ASSERT_TRUE(sheet->selectActivity(OVDTarnOpenInBrowserActivity::kAltBrowserType));
  ASSERT_TRUE(pumpUntil([&] { return !modal->presentedViewController(); }));
  // A second tap builds a new sheet, so the pointer is read again.
  ASSERT_TRUE(browser->actionBarButtonItem()->tap());
  sheet = std::dynamic_pointer_cast<platform::UIActivityViewController>(
      modal->presentedViewController());
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !sheet->isBeingPresented(); }));
  ASSERT_TRUE(sheet->selectActivity(OVDTarnOpenInBrowserActivity::kSystemBrowserType));
  ASSERT_TRUE(pumpUntil([&] { return !modal->presentedViewController(); }));
  const std::string rest = shared.substr(shared.find(':'));
  // URLs are opened in the order chosen: the alternative browser first, then the system browser.
  EXPECT_EQ(application.openedURLs(), (Events{"altbrowser-https" + rest, shared}));
}

TEST(OpenInBrowserActivity, EachBrowserTakesHttpAndHttpsUnderItsOwnSchemes) {
  struct Row {
    const char* item;
    // An empty value means that browser gets no URL for the item.
    std::optional<std::string> system, alt, second;
  };
  const Row rows[] = {
      {"https://example.com/a?b=c", "https://example.com/a?b=c",
       "altbrowser-https://example.com/a?b=c", "secondbrowser-https://example.com/a?b=c"},
      {"http://example.com/", "http://example.com/", "altbrowser://example.com/",
       "secondbrowser://example.com/"},
      {"HTTPS://example.com/", "https://example.com/", "altbrowser-https://example.com/",
       "secondbrowser-https://example.com/"},
      {"ftp://example.com/", std::nullopt, std::nullopt, std::nullopt},
      {"not a url", std::nullopt, std::nullopt, std::nullopt},
  };
  // Activities 0, 1 and 2 are the system, alternative and second browser, matching the columns of
  // each row.
  auto activities = OVDTarnOpenInBrowserActivity::browserActivities();
  ASSERT_EQ(activities.size(), 3u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.item);
    // The item is given as a string, not a URL object, and must still be understood.
    const std::vector<platform::UIActivityItem> items = {std::string(row.item)};
    const std::optional<std::string>* expected[] = {&row.system, &row.alt, &row.second};
    for (std::size_t i = 0; i < 3; ++i) {
      // The cast reaches browserURLFor on the concrete activity type.
      auto url = static_cast<OVDTarnOpenInBrowserActivity&>(*activities[i]).browserURLFor(items);
      // Compared as optionals, so "no URL" must match an empty expectation exactly.
      EXPECT_EQ(url ? std::optional(url->absoluteString()) : std::nullopt, *expected[i]);
    }
  }
  // Without the other browsers installed only the system browser is offered.
  platform::UIApplication::sharedApplication().reset();
  const std::vector<platform::UIActivityItem> items = {
      *platform::NSURL::URLWithString("https://e.x/")};
  // The system browser is offered whatever is installed.
  EXPECT_TRUE(activities[0]->canPerformWithActivityItems(items));
  EXPECT_FALSE(activities[1]->canPerformWithActivityItems(items));
  EXPECT_FALSE(activities[2]->canPerformWithActivityItems(items));
}

TEST_F(Toolbar, RotationAndTearDown) {
  using O = platform::UIInterfaceOrientation;
  // Rotation is answered with no address and no view loaded.
  auto browser = OVDTarnWebViewController::initWithURL(std::nullopt);
  for (auto idiom : {UIUserInterfaceIdiom::Phone, UIUserInterfaceIdiom::Unspecified,
                     UIUserInterfaceIdiom::Pad}) {
    SCOPED_TRACE(idiomName(idiom));
    platform::UIDevice::currentDevice().setUserInterfaceIdiom(idiom);
    const bool tablet = idiom == UIUserInterfaceIdiom::Pad;
    EXPECT_TRUE(browser->shouldAutorotateToInterfaceOrientation(O::Portrait));
    EXPECT_TRUE(browser->shouldAutorotateToInterfaceOrientation(O::LandscapeLeft));
    EXPECT_TRUE(browser->shouldAutorotateToInterfaceOrientation(O::LandscapeRight));
    // Upside-down portrait is allowed only on a tablet.
    EXPECT_EQ(browser->shouldAutorotateToInterfaceOrientation(O::PortraitUpsideDown), tablet);
  }

  // A browser that goes mid-load stops the load, turns the indicator off and leaves its web view
  // (still held elsewhere) without a delegate.
  platform::ConsoleCapture console(true);
  auto slow = identitystub::StubReply::text("<title>Slow</title>", 200, "text/html");
  slow.delaySeconds = 3;
  stub().script("GET", "/page/slow", slow);
  // Reassigning releases the first browser; the new one starts loading the slow page at once.
  browser = OVDTarnWebViewController::initWithAddress(stub().url("/page/slow"));
  // The browser's view is its web view, which is why the static cast holds.
  auto webView = std::static_pointer_cast<platform::UIWebView>(browser->view());
  ASSERT_TRUE(webView->isLoading());
  EXPECT_TRUE(platform::UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());
  std::weak_ptr<OVDTarnWebViewController> weakBrowser = browser;
  browser.reset();
  // Expiry shows that nothing else, the web view included, kept the browser alive.
  EXPECT_TRUE(weakBrowser.expired());
  EXPECT_FALSE(webView->isLoading());
  EXPECT_EQ(webView->delegate(), nullptr);
  EXPECT_FALSE(platform::UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());
}

TEST_F(Toolbar, UnloadingTheViewDropsTheWebViewAndTheButtons) {
  platform::ConsoleCapture console(true);
  auto browser = OVDTarnWebViewController::initWithAddress(stub().url("/page/one"));
  // Asking for the view builds it and starts the load.
  browser->view();
  ASSERT_TRUE(settled(browser));
  // A strong reference to the old button keeps its address from being reused, so the comparison
  // below can only pass with a newly made button.
  auto back = browser->backBarButtonItem();
  // Held weakly so the test itself keeps nothing alive.
  std::weak_ptr<platform::UIWebView> oldWebView = browser->mainWebView();
  // The browser is not on screen, so the warning unloads its view.
  browser->didReceiveMemoryWarning();
  EXPECT_EQ(browser->mainWebView(), nullptr);
  // Expiry shows the browser was the web view's only owner.
  EXPECT_TRUE(oldWebView.expired());
  EXPECT_NE(browser->backBarButtonItem(), back) << "made again on next use";
  // Built again, the view loads the address once more.
  browser->view();
  EXPECT_NE(browser->mainWebView(), nullptr);
  ASSERT_TRUE(settled(browser));
  // The reloaded page sets the title again.
  EXPECT_EQ(browser->navigationItem()->title(), "Page one");
}

}  // namespace
}  // namespace browsertest
