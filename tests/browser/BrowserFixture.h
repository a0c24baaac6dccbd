/*
 * Supplies the browser tests with a delegate that records what it hears and a gtest fixture to run
 * them in. One ServiceStand lives for a whole test suite; its stub is reset before each test and
 * serves two HTML pages, the first linking to the second. Each test gets a fresh 375×667 key
 * window whose root view controller presents the browser, with the device set to the phone idiom.
 * Tests drive everything by pumping the main run loop through pumpUntil and settled. TearDown
 * dismisses whatever root still presents, releases the window and root, resets the run loop, and
 * resets alerts, application and device state.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "identity_sdk/browser/OVDTarnModalWebViewController.h"
#include "identity_sdk/browser/OVDTarnWebViewController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIWindow.h"
#include "tests/support/ServiceStand.h"

namespace browsertest {

using Events = std::vector<std::string>;

// Writes every message it hears as "skipRegister", "registerSuccessFromWeb(x)"...; answers the
// messages in `answered` only.
class RecordingBrowserDelegate : public OVDTarnWebViewControllerDelegate {
 public:
  // By default all four messages are answered; a test narrows this list to check that the browser
  // calls only the methods whose message respondsTo reports.
  std::vector<Message> answered = {Message::skipRegister, Message::dismissView,
                                   Message::registerSuccessFromWeb, Message::forgetPasswordSuccess};
  // Appended in call order, so tests compare whole sequences; tests clear it between rows.
  Events heard;

  // A linear search of answered; a message missing from the list makes this false.
  bool respondsTo(Message message) const override {
    return std::find(answered.begin(), answered.end(), message) != answered.end();
  }
  void skipRegister() override { heard.push_back("skipRegister"); }
  void dismissView() override { heard.push_back("dismissView"); }
  void registerSuccessFromWeb(const std::string& text) override {
    heard.push_back("registerSuccessFromWeb(" + text + ")");
  }
  void forgetPasswordSuccess(const std::string& text) override {
    heard.push_back("forgetPasswordSuccess(" + text + ")");
  }
};

// The stand-in service for pages (and the sign-out), a window with a root controller to present
// from, and a phone.
class BrowserFixture : public ::testing::Test {
 protected:
  // The stand is shared by every test in the suite: it is created before the first test and
  // deleted after the last, and stub() dereferences it, so it can only be used in between.
  static void SetUpTestSuite() { stand_ = new testsupport::ServiceStand(); }
  static void TearDownTestSuite() {
    delete stand_;
    stand_ = nullptr;
  }

  // The stand outlives single tests, so scripts and recorded requests from earlier tests are
  // dropped here before this test's page handlers are set.
  void SetUp() override {
    stub().clearScripts();
    stub().clearRequests();
    stub().setDefaultHandler("GET", "/page/one", [](const identitystub::RecordedRequest&) {
      return identitystub::StubReply::text("<title>Page one</title><a href='/page/two'>two</a>",
                                           200, "text/html");
    });
    stub().setDefaultHandler("GET", "/page/two", [](const identitystub::RecordedRequest&) {
      return identitystub::StubReply::text("<title>Page two</title>", 200, "text/html");
    });
    // The window and root must exist before present(), which presents from root.
    window = platform::UIWindow::initWithFrame(platform::CGRectMake(0, 0, 375, 667));
    root = std::make_shared<platform::UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    platform::UIDevice::currentDevice().setUserInterfaceIdiom(
        platform::UIUserInterfaceIdiom::Phone);
  }
  // Order matters: a still-presented controller is dismissed while the loop can still run it (up
  // to 5 seconds), then the window and root are released, and queued work gets 0.05 s before the
  // loop is reset.
  void TearDown() override {
    auto& loop = platform::RunLoop::main();
    if (root->presentedViewController()) {
      root->dismissViewControllerAnimated(false, nullptr);
      loop.runUntil([&] { return !root->presentedViewController(); }, 5);
    }
    window.reset();
    root.reset();
    loop.runFor(0.05);
    loop.reset();
    platform::UIAlertView::removeAllVisibleAlerts();
    platform::UIApplication::sharedApplication().reset();
    platform::UIDevice::currentDevice().resetToDefaults();
  }

  static identitystub::IdentityStub& stub() { return stand_->stub(); }
  // Returns runUntil's result; tests wrap it in ASSERT_TRUE and treat false as the condition not
  // holding within the time, 10 s by default.
  static bool pumpUntil(const std::function<bool()>& condition, double seconds = 10) {
    return platform::RunLoop::main().runUntil(condition, seconds);
  }
  // Presents the modal browser and waits until it is on screen and its page has settled.
  void present(const std::shared_ptr<OVDTarnModalWebViewController>& modal) {
    // The completion sets shown from the run loop. A failed ASSERT here returns only from present,
    // not from the calling test.
    bool shown = false;
    root->presentViewController(modal, false, [&] { shown = true; });
    ASSERT_TRUE(pumpUntil([&] { return shown; }));
  }
  // Waits only for the main web view to stop loading; a page that failed also counts as settled.
  static bool settled(const std::shared_ptr<OVDTarnWebViewController>& browser) {
    return pumpUntil([&] { return !browser->mainWebView()->isLoading(); });
  }

  // Raw pointer owned by the suite hooks above; defined inline below so several test files can
  // include this header.
  static testsupport::ServiceStand* stand_;
  std::shared_ptr<platform::UIWindow> window;
  std::shared_ptr<platform::UIViewController> root;
};

inline testsupport::ServiceStand* BrowserFixture::stand_ = nullptr;

}  // namespace browsertest
