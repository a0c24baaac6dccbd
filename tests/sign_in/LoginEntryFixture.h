#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "identity_sdk/OrvoIDAuthentication.h"
#include "platform/foundation/Console.h"
#include "tests/sign_in/SignInFixture.h"
#include "tests/support/TestEnvironment.h"

namespace signin {

// A host's delegate as the SDK's entry points expect it: it takes the SDK's outcomes and those of
// the web sign-in screen the SDK presents. Each report is kept as "success", "error: <message>"
// or "cancel".
struct EntryDelegate : OrvoIDAuthenticationDelegate, OrvoLoginWebViewDelegate {
  std::vector<std::string> reports;
  nlohmann::json profile;

  void loginSuccess(const nlohmann::json& p) override {
    reports.push_back("success");
    profile = p;
  }
  void loginPageError(const std::string& message) override {
    reports.push_back("error: " + message);
  }
  void cancelLoginOrvoIDView() override { reports.push_back("cancel"); }
};

// The sign-in fixture with the SDK's delegate set, the console captured, no other apps installed,
// no alerts up, and the main bundle given back after a test that changed the app's info.
class LoginEntryTest : public SignInTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  static std::shared_ptr<OrvoIDAuthentication> sdk() {
    return OrvoIDAuthentication::sharedInstance();
  }

  // Makes the main bundle a copy of the test bundle whose info is `info` (the SDK's resources
  // stay reachable in it).
  void useAppInfo(const nlohmann::json& info);
  // The same with one URL type whose first scheme is `scheme`.
  void useAppScheme(const std::string& scheme);

  // The web sign-in screen presented from the window's root, if any, after its presentation
  // ended.
  std::shared_ptr<OrvoIDWebViewController> presentedScreen();

  // Signs "somchai" in as the web sign-in road would leave it: both token generations issued by
  // the stand-in, stored, with the child expiry `expiresIn` seconds from the test clock.
  void storeSignedIn(double expiresIn);

  // The text the identity app sends: `plain` encrypted by the `openssl enc` command-line tool
  // under the key text (its bytes zero-padded to 32), Base64 on one line.
  static std::string opensslEncrypt(
      const std::string& plain,
      const std::string& keyText = OrvoIDAuthentication::kOrvoIDAppSwitchKey);

  std::shared_ptr<EntryDelegate> host_;
  std::unique_ptr<platform::ConsoleCapture> console_;
  std::unique_ptr<testsupport::TempDir> appBundle_;
  std::string originalMainBundle_;
};

}  // namespace signin
