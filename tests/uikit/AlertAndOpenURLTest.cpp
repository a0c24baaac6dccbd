/*
 * Tests alert button numbering, the show, press and dismiss cycle of an alert with its delegate
 * callback, and URL opening through the shared application. A shown alert stays in a shared list
 * of visible alerts that keeps it alive, so every alert test empties that list in TearDown. The
 * URL tests reset the shared application, and the second test shows that a reset clears both the
 * recorded URLs and the installed schemes. canOpenURL accepts http and https URLs and installed
 * schemes, ignoring letter case. openURL records each URL whole but logs it with any held
 * sensitive value replaced.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/SensitiveValues.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"

namespace platform {
namespace {

// Each press is stored with whether the alert still called itself visible at callback time, so a
// test can check that the alert was taken down before the delegate heard.
class RecordingAlertDelegate : public UIAlertViewDelegate {
 public:
  std::vector<std::pair<std::int64_t, bool>> presses;  // index, alert still visible when told
  void alertView(UIAlertView& alert, std::int64_t index) override {
    presses.emplace_back(index, alert.isVisible());
  }
};

// Shown alerts sit in a static list that lasts across tests unless it is emptied here.
class AlertViewTest : public ::testing::Test {
 protected:
  void TearDown() override { UIAlertView::removeAllVisibleAlerts(); }
};

// With a cancel button, that button takes index 0 and the other titles follow it. Without one,
// cancelButtonIndex is -1 and the first other title takes index 0. An index past either end gives
// nullopt.
TEST_F(AlertViewTest, ButtonsAreNumberedFromTheCancelButton) {
  auto withCancel = UIAlertView::initWithTitle(std::nullopt, "Install?", {}, "no", {"yes"});
  EXPECT_EQ(withCancel->numberOfButtons(), 2);
  EXPECT_EQ(withCancel->cancelButtonIndex(), 0);
  EXPECT_EQ(withCancel->buttonTitleAtIndex(0), "no");
  EXPECT_EQ(withCancel->buttonTitleAtIndex(1), "yes");
  EXPECT_EQ(withCancel->buttonTitleAtIndex(2), std::nullopt);
  EXPECT_EQ(withCancel->buttonTitleAtIndex(-1), std::nullopt);

  auto noCancel = UIAlertView::initWithTitle("OrvoID", std::nullopt, {}, std::nullopt, {"OK"});
  EXPECT_EQ(noCancel->cancelButtonIndex(), -1);
  EXPECT_EQ(noCancel->buttonTitleAtIndex(0), "OK");
}

// A press before show, or on index 2 of a two-button alert, returns false and never reaches the
// delegate. A second show adds no second entry to the list.
TEST_F(AlertViewTest, APressTakesTheAlertDownThenTellsTheDelegateOnce) {
  auto delegate = std::make_shared<RecordingAlertDelegate>();
  auto alert = UIAlertView::initWithTitle(std::nullopt, "Install?", delegate, "no", {"yes"});
  alert->setTag(100);
  std::weak_ptr<UIAlertView> weakAlert = alert;

  EXPECT_FALSE(alert->clickButtonAtIndex(1)) << "not on screen yet";
  alert->show();
  alert->show();
  // After this reset the visible list is the only owner, so the weak pointer expires once that
  // list and the local pointer `shown` both let go.
  alert.reset();  // the screen keeps a shown alert alive
  ASSERT_EQ(UIAlertView::visibleAlerts().size(), 1u);
  auto shown = UIAlertView::visibleAlerts().front();
  EXPECT_EQ(shown->tag(), 100);

  EXPECT_FALSE(shown->clickButtonAtIndex(2)) << "no such button";
  EXPECT_TRUE(shown->clickButtonAtIndex(1));
  EXPECT_FALSE(shown->clickButtonAtIndex(1)) << "already gone";
  ASSERT_EQ(delegate->presses.size(), 1u);
  // The pair (1, false) means button 1 was pressed and the alert was already hidden when the
  // delegate heard of it.
  EXPECT_EQ(delegate->presses[0], std::make_pair(std::int64_t{1}, false));
  EXPECT_TRUE(UIAlertView::visibleAlerts().empty());
  shown.reset();
  EXPECT_TRUE(weakAlert.expired());
}

// The only strong pointer to the delegate is gone before the press, yet the press still succeeds
// and hides the alert.
TEST_F(AlertViewTest, AnAlertWhoseDelegateIsGoneStillCloses) {
  auto alert = UIAlertView::initWithTitle("OrvoID", "failed", {}, std::nullopt, {"OK"});
  {
    auto delegate = std::make_shared<RecordingAlertDelegate>();
    alert->setDelegate(delegate);
  }
  alert->show();
  EXPECT_TRUE(alert->clickButtonAtIndex(0));
  EXPECT_FALSE(alert->isVisible());
}

class OpenURLTest : public ::testing::Test {
 protected:
  void TearDown() override { UIApplication::sharedApplication().reset(); }
  static NSURL url(const char* text) { return *NSURL::URLWithString(text); }
};

// "Orvo-OrvoID" is installed in mixed case and matches URLs in lower and upper case alike, but the
// whole scheme must match, so a trailing x fails. mailto is neither a web scheme nor installed.
TEST_F(OpenURLTest, OnlyTheBrowserAndInstalledAppsOpenURLs) {
  auto& application = UIApplication::sharedApplication();
  struct Row {
    const char* url;
    bool canOpen;
  };
  application.setInstalledURLSchemes({"Orvo-OrvoID"});
  for (const Row& row : std::vector<Row>{{"https://example.com/", true},
                                         {"HTTP://example.com/", true},
                                         {"orvo-orvoid://?app_id=a", true},
                                         {"ORVO-ORVOID://x", true},
                                         {"orvo-orvoidx://x", false},
                                         {"mailto:someone@example.com", false}}) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(application.canOpenURL(url(row.url)), row.canOpen);
  }
}

TEST_F(OpenURLTest, AnOpenedURLIsRecordedAndShownOnTheConsole) {
  auto& application = UIApplication::sharedApplication();
  ConsoleCapture console(true);
  // A failed open records nothing and logs nothing: both lists below hold only the one successful
  // URL.
  EXPECT_FALSE(application.openURL(url("orvo-orvoid://?referral=x")));
  application.setInstalledURLSchemes({"orvo-orvoid"});
  EXPECT_TRUE(application.openURL(url("orvo-orvoid://?referral=x")));
  EXPECT_EQ(application.openedURLs(), std::vector<std::string>{"orvo-orvoid://?referral=x"});
  EXPECT_EQ(console.lines(), std::vector<std::string>{"Opening URL: orvo-orvoid://?referral=x"});

  // A value held as sensitive goes from the line wherever it stands; the app still gets it whole.
  const int holder = 0;
  // The held value contains '&' and '#', so a redactor that stopped at query or fragment
  // separators would leak part of it. The expected console line shows the whole value replaced
  // while the parameters after it stay. The holder's address is the key released afterwards.
  holdSensitiveValue(&holder, "secret", std::string("s3cr&LEAKPART#FRAGLEAK"));
  const char* withSecret = "orvo-orvoid://?app_id=a&secret_id=s3cr&LEAKPART#FRAGLEAK&url_scheme=x";
  EXPECT_TRUE(application.openURL(url(withSecret)));
  releaseSensitiveValues(&holder);
  EXPECT_EQ(application.openedURLs().back(), withSecret);
  EXPECT_EQ(console.lines().back(),
            "Opening URL: orvo-orvoid://?app_id=a&secret_id=<redacted>&url_scheme=x");

  application.reset();
  EXPECT_TRUE(application.openedURLs().empty());
  EXPECT_FALSE(application.canOpenURL(url("orvo-orvoid://x")));
}

}  // namespace
}  // namespace platform
