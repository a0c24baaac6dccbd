#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "identity_sdk/OrvoIDWebViewController.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIWindow.h"
#include "testing/identity_stub/IdentityStub.h"
#include "tests/support/ServiceStand.h"

namespace signin {

// The wall clock of every test here, so that expiry texts are known in advance.
inline constexpr double kTestTime = 1700000000.25;
inline constexpr const char* kExpiryKey = "hlyrermeuy15221uceHFdiegqi";

// What a sign-in screen reported, and a hook to look around at the moment it did.
struct RecordingDelegate : OrvoLoginWebViewDelegate {
  int successes = 0, errors = 0, cancels = 0;
  nlohmann::json profile;
  std::string message;
  std::function<void()> onReport;

  void loginSuccess(const nlohmann::json& p) override {
    ++successes;
    profile = p;
    if (onReport) onReport();
  }
  void loginPageError(const std::string& m) override {
    ++errors;
    message = m;
    if (onReport) onReport();
  }
  void cancelLoginOrvoIDView() override {
    ++cancels;
    if (onReport) onReport();
  }
  int reports() const { return successes + errors + cancels; }
};

// How often each callback of one SDK operation ran, and with what.
struct Outcome {
  int completed = 0, failed = 0;
  nlohmann::json value;
  int calls() const { return completed + failed; }
};

// One stand-in service (with its member pages) for the whole suite; per test a configured SDK, a
// fixed clock, English texts, an empty token store, a hidden overlay and a key window to present
// from.
class SignInTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The controller from the storyboard, configured as a presenter does.
  std::shared_ptr<OrvoIDWebViewController> makeController(unsigned long urlType = 0);
  // Presents it in a new navigation controller from the window's root (animated).
  std::shared_ptr<platform::UINavigationController> present(
      const std::shared_ptr<OrvoIDWebViewController>& controller);
  // Pumps until the web view shows the page with that title and loads nothing more.
  ::testing::AssertionResult waitForPage(const platform::UIWebView& webView,
                                         const std::string& title);
  static bool pumpUntil(const std::function<bool()>& condition, double seconds = 10);
  // Runs the loop a little longer, so that a second, unwanted callback would show.
  static void settle();

  // Runs the exchange and pumps until it has answered.
  Outcome exchange(const std::optional<std::string>& access,
                   const std::optional<std::string>& refresh);
  Outcome profile();
  // Runs one operation with a success and a failure callback that count into an Outcome, and
  // pumps the main loop until one of them ran (and a little longer, so a second call would show).
  template <class Start>
  static Outcome runOnce(const Start& start);

  // A parent token pair of the fixed member "somchai", as the login page hands it over.
  identitystub::TokenPair parentTokens();

  static testsupport::ServiceStand* stand_;

  static identitystub::IdentityStub* stub_;
  std::shared_ptr<platform::UIWindow> window_;
  std::shared_ptr<platform::UIViewController> root_;
  std::shared_ptr<RecordingDelegate> delegate_;
};

}  // namespace signin
