// The modal browser: its Done button with the sign-out, and its answers to the inner browser with
// their order against the dismissal.
#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDService.h"
#include "platform/foundation/Console.h"
#include "platform/net/NSHTTPCookieStorage.h"
#include "tests/browser/BrowserFixture.h"

namespace browsertest {
namespace {

using identitystub::StubReply;
using identitystub::TokenModel;

// Writes each result with whether the modal browser was being dismissed when it came.
class RecordingModelDelegate : public OVDTarnModelDelegate {
 public:
  // Weak, so the recorder does not keep the modal alive; once it has expired, add reports " while
  // shown".
  std::weak_ptr<OVDTarnModalWebViewController> modal;
  Events heard;

  void skipRegister() override { add("skipRegister"); }
  void registerSuccess(const std::string& text) override { add("registerSuccess(" + text + ")"); }
  void forgetPasswordSuccess(const std::string& text) override {
    add("forgetPasswordSuccess(" + text + ")");
  }

 private:
  // Tags each message: " while dismissing" only when the modal still exists and isBeingDismissed,
  // otherwise " while shown".
  void add(const std::string& message) {
    auto m = modal.lock();
    heard.push_back(message + (m && m->isBeingDismissed() ? " while dismissing" : " while shown"));
  }
};

class Modal : public BrowserFixture {
 protected:
  // Every test starts in English, outside dev mode, with the app client set up and all four tokens
  // of signedIn() stored.
  void SetUp() override {
    BrowserFixture::SetUp();
    OrvoIDAuthentication::setLanguage("en");
    sdk()->setIsDevMode(false);
    sdk()->initWithClientID(TokenModel::kAppClientId, TokenModel::kAppClientSecret);
    for (const auto& [key, value] : signedIn()) OrvoIDAuthentication::storePass(value, key);
  }

  static std::shared_ptr<OrvoIDAuthentication> sdk() {
    return OrvoIDAuthentication::sharedInstance();
  }
  static std::map<std::string, std::string> signedIn() {
    return {{"accessToken1st", "P-AT"},
            {"refreshToken1st", "P-RT"},
            {"accessToken2st", "C-AT"},
            {"refreshToken2st", "C-RT"}};
  }
  // The recorder learns its modal before setDelegate and present, so an answer that arrives during
  // presenting can already check the dismissal. The result of settled is not checked.
  std::shared_ptr<OVDTarnModalWebViewController> presentModal() {
    auto modal = OVDTarnModalWebViewController::initWithAddress(stub().url("/page/one"));
    delegate->modal = modal;
    modal->setDelegate(delegate);
    present(modal);
    settled(modal->webViewController());
    return modal;
  }
  // Whether the dismissal asked for ends on the next turn (not animated) or takes the transition.
  bool endsWithoutAnimation() {
    platform::RunLoop::main().runFor(0.05);
    return root->presentedViewController() == nullptr;
  }

  // gtest builds a new fixture per test, so each test starts with an empty recorder.
  std::shared_ptr<RecordingModelDelegate> delegate = std::make_shared<RecordingModelDelegate>();
};

// consoleLine nullptr means no console line is checked; animated says whether the dismissal takes
// the transition.
struct AnswerRow {
  const char* callback;
  Events heard;
  const char* consoleLine;
  bool animated;
};

// Rows trace each answer: a skip reaches the delegate after the dismissal was asked for, a result
// with text before it, and a bare forgetpassword_success reaches nobody and dismisses with
// animation.
TEST_F(Modal, AnswersTellTheDelegateAndDismissInTheirOrder) {
  const AnswerRow rows[] = {
      // A skip is heard after the dismissal was asked for; results before it.
      {"orvoid://user_skip", {"skipRegister while dismissing"}, "skipRegister", false},
      {"orvoid://register_success?abc",
       {"registerSuccess(abc) while shown"},
       "registerSuccess = abc",
       false},
      {"orvoid://forgetpassword_success?u=1",
       {"forgetPasswordSuccess(u=1) while shown"},
       "forgetPasswordSuccess = u=1",
       false},
      {"orvoid://forgetpassword_success", {}, nullptr, true},
  };
  // Each row presents a new modal and ends only once root presents nothing, so the next row's
  // present can succeed.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.callback);
    delegate->heard.clear();
    platform::ConsoleCapture console(true);
    auto modal = presentModal();
    EXPECT_EQ(modal->title(), std::nullopt) << "the browser's own title, which nobody set";
    // Sent through the web view as a page's navigation is; the delegate's answer is checked right
    // after, before the loop runs again.
    modal->webViewController()->mainWebView()->loadRequest(platform::requestWithURL(row.callback));
    EXPECT_EQ(delegate->heard, row.heard);
    EXPECT_TRUE(modal->isBeingDismissed());
    if (row.consoleLine) {
      EXPECT_TRUE(console.contains(row.consoleLine));
    }
    EXPECT_EQ(endsWithoutAnimation(), !row.animated);
    ASSERT_TRUE(pumpUntil([&] { return !root->presentedViewController(); }));
    // Checked again once the dismissal has finished, so a late or second message would fail here.
    EXPECT_EQ(delegate->heard, row.heard) << "nothing more after the dismissal";
  }
}

// The modal's sheet is leaving with animation when a result comes in: the delegate still hears it,
// but the modal itself stays presented.
TEST_F(Modal, NoSecondDismissalWhileWhatItPresentsIsGoing) {
  platform::ConsoleCapture console(true);
  auto modal = presentModal();
  auto sheet = std::make_shared<platform::UIViewController>();
  modal->presentViewController(sheet, false, nullptr);
  // The sheet's presentation must be over before it is dismissed.
  ASSERT_TRUE(pumpUntil([&] { return !sheet->isBeingPresented(); }));
  sheet->dismissViewControllerAnimated(true, nullptr);
  modal->registerSuccessFromWeb("x");
  EXPECT_EQ(delegate->heard, Events{"registerSuccess(x) while shown"});
  ASSERT_TRUE(pumpUntil([&] { return !modal->presentedViewController(); }));
  platform::RunLoop::main().runFor(0.05);
  EXPECT_EQ(root->presentedViewController(), modal) << "only the sheet went";
}

TEST_F(Modal, AppearanceSetsTheTitleAndTheBarTint) {
  platform::ConsoleCapture console(true);
  auto modal = OVDTarnModalWebViewController::initWithAddress(stub().url("/page/one"));
  ASSERT_TRUE(modal);
  // The inner browser is the first controller in the stack, with the modal as its delegate.
  EXPECT_EQ(modal->viewControllers().front(), modal->webViewController());
  EXPECT_EQ(modal->webViewController()->delegate(), modal);
  auto done = modal->webViewController()->navigationItem()->leftBarButtonItem();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->systemItem(), platform::UIBarButtonSystemItem::Done);
  EXPECT_EQ(modal->barsTintColor(), nullptr);
  // The inner browser's title is set before presenting; the modal shows it once on screen.
  modal->webViewController()->setTitle("Register");
  const auto red = platform::UIColor::redColor();
  modal->setBarsTintColor(red);
  present(modal);
  EXPECT_EQ(modal->title(), "Register");
  EXPECT_EQ(modal->navigationBar()->tintColor(), red);
  // An address that is not a URL leaves the browser without one: nothing is loaded.
  auto empty = OVDTarnModalWebViewController::initWithAddress("not a url");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->webViewController()->URL().has_value());
}

struct DoneRow {
  const char* name;
  std::map<std::string, std::string> store;  // the tokens stored before Done
  bool revokeSent;
  const char* alertMessage;  // none: no alert
};

// Rows: all four tokens stored send one revoke POST; without refreshToken1st no request goes out,
// an alert shows and the console gets "refresh_access_parent == nil "; with nothing stored nothing
// happens. Each row ends signed out.
TEST_F(Modal, DoneSignsOutWhenASignInIsStoredAndDismissesAtOnce) {
  const std::string notLoggedIn = OrvoIDService::localized("you_havent_logged_in");
  // Comparing against the key makes sure the row checks the translated text.
  ASSERT_NE(notLoggedIn, "you_havent_logged_in") << "the strings table is in the app bundle";
  const DoneRow rows[] = {
      {"nothing stored", {}, false, nullptr},
      {"signed in", signedIn(), true, nullptr},
      {"signed in without a parent refresh token",
       {{"accessToken1st", "P-AT"}, {"accessToken2st", "C-AT"}, {"refreshToken2st", "C-RT"}},
       false,
       notLoggedIn.c_str()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // All four keys are deleted so the tokens SetUp stored do not leak into rows that store fewer.
    for (const char* key :
         {"accessToken1st", "refreshToken1st", "accessToken2st", "refreshToken2st"}) {
      OrvoIDAuthentication::deletePassforKey(key);
    }
    for (const auto& [key, value] : row.store) OrvoIDAuthentication::storePass(value, key);
    stub().clearRequests();
    // Scripted again after clearRequests so each row counts only its own revoke requests.
    stub().script("POST", "/rest/oauth2app/revoke", StubReply::json({{"code", 200}}));
    platform::ConsoleCapture console(true);
    auto modal = presentModal();
    // Cleared after presenting, so only what Done causes is compared.
    delegate->heard.clear();
    console.clear();

    ASSERT_TRUE(modal->webViewController()->navigationItem()->leftBarButtonItem()->tap());
    EXPECT_EQ(console.lines().front(), "doneButtonClicked");
    EXPECT_TRUE(modal->isBeingDismissed());
    auto alerts = platform::UIAlertView::visibleAlerts();
    if (row.alertMessage) {
      // The failure came before the call returned, so its alert was up before the dismissal.
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0]->title(), "OrvoID");
      EXPECT_EQ(alerts[0]->message(), row.alertMessage);
      EXPECT_EQ(alerts[0]->numberOfButtons(), 1);
      EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "OK");
      EXPECT_EQ(alerts[0]->delegate(), nullptr);
      // Clicking OK takes the alert down; the later check that no alert is visible relies on it.
      EXPECT_TRUE(alerts[0]->clickButtonAtIndex(0));
    } else {
      EXPECT_TRUE(alerts.empty());
    }
    EXPECT_FALSE(endsWithoutAnimation()) << "Done dismisses with animation";
    ASSERT_TRUE(pumpUntil([&] { return !root->presentedViewController(); }));
    // The revoke finishes later: the loop is pumped until the sign-in is gone before the single
    // request is counted.
    if (row.revokeSent) {
      ASSERT_TRUE(pumpUntil([] { return !OrvoIDAuthentication::checkHasLogin(); }));
      EXPECT_EQ(stub().requestsTo("POST", "/rest/oauth2app/revoke").size(), 1u);
    }
    // Another 0.1 s lets a late second request or alert show up before the final counts.
    platform::RunLoop::main().runFor(0.1);
    EXPECT_EQ(stub().requestsTo("POST", "/rest/oauth2app/revoke").size(), row.revokeSent ? 1u : 0u);
    EXPECT_FALSE(OrvoIDAuthentication::checkHasLogin());
    EXPECT_TRUE(platform::UIAlertView::visibleAlerts().empty()) << "a later outcome shows nothing";
    EXPECT_EQ(delegate->heard, Events{}) << "Done tells the delegate nothing";
    // The console line appears only in the row missing the parent refresh token.
    EXPECT_EQ(console.contains("refresh_access_parent == nil "), row.alertMessage != nullptr);
  }
}

}  // namespace
}  // namespace browsertest
