/*
 * Sets up the sign-in entry fixture and supplies its helpers. SetUp makes an EntryDelegate the
 * shared SDK's delegate, captures the console, clears the installed URL schemes and remembers the
 * main bundle path. useAppInfo and useAppScheme point the main bundle at a temporary copy, and
 * TearDown restores the path before the copy is deleted. storeSignedIn writes both token
 * generations and an expiry into the SDK's store. opensslEncrypt runs the openssl tool to make the
 * text the identity app would send.
 */
#include "tests/sign_in/LoginEntryFixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/foundation/NSBundle.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINavigationController.h"

namespace signin {

void LoginEntryTest::SetUp() {
  SignInTest::SetUp();
  host_ = std::make_shared<EntryDelegate>();
  sdk()->setDelegate(std::static_pointer_cast<OrvoIDAuthenticationDelegate>(host_));
  console_ = std::make_unique<platform::ConsoleCapture>(true);
  // With no schemes installed, the identity app counts as absent unless a test installs it.
  platform::UIApplication::sharedApplication().setInstalledURLSchemes({});
  // Kept so that useAppInfo can link the SDK's resources from it and TearDown can point the main
  // bundle back at it.
  originalMainBundle_ = platform::NSBundle::mainBundle()->bundlePath();
}

void LoginEntryTest::TearDown() {
  SignInTest::TearDown();
  platform::UIAlertView::removeAllVisibleAlerts();
  // Clears the delegate so the shared instance does not go on reporting to this test's host.
  sdk()->setDelegate({});
  // Restores the bundle path before appBundle_ is reset, which removes the temporary directory it
  // pointed at.
  platform::NSBundle::setMainBundlePath(originalMainBundle_);
  appBundle_.reset();
  console_.reset();
}

void LoginEntryTest::useAppInfo(const nlohmann::json& info) {
  appBundle_ = std::make_unique<testsupport::TempDir>();
  // The link keeps the SDK's resource bundle reachable from the temporary main bundle.
  std::filesystem::create_directory_symlink(
      std::filesystem::path(originalMainBundle_) / "OrvoIDResource.bundle",
      std::filesystem::path(appBundle_->path()) / "OrvoIDResource.bundle");
  std::ofstream(appBundle_->path() + "/Info.json") << info.dump();
  platform::NSBundle::setMainBundlePath(appBundle_->path());
}

void LoginEntryTest::useAppScheme(const std::string& scheme) {
  useAppInfo({{"CFBundleURLTypes",
               {{{"CFBundleURLName", "com.example.host"}, {"CFBundleURLSchemes", {scheme}}}}}});
}

// Waits until a presented controller has finished presenting; the wait's result is not checked.
// Returns null unless that controller is a navigation controller whose top is the web sign-in
// screen.
std::shared_ptr<OrvoIDWebViewController> LoginEntryTest::presentedScreen() {
  pumpUntil([&] {
    auto shown = root_->presentedViewController();
    return shown && !shown->isBeingPresented();
  });
  auto navigation =
      std::dynamic_pointer_cast<platform::UINavigationController>(root_->presentedViewController());
  if (!navigation) return nullptr;
  return std::dynamic_pointer_cast<OrvoIDWebViewController>(navigation->topViewController());
}

void LoginEntryTest::storeSignedIn(double expiresIn) {
  auto parent = stub_->tokens().issueParentTokens("somchai");
  auto child = stub_->tokens().issueTokens("somchai", identitystub::TokenModel::kAppClientId);
  OrvoIDAuthentication::storePass(parent.accessToken, "accessToken1st");
  OrvoIDAuthentication::storePass(parent.refreshToken, "refreshToken1st");
  OrvoIDAuthentication::storePass(child.accessToken, "accessToken2st");
  OrvoIDAuthentication::storePass(child.refreshToken, "refreshToken2st");
  char expiry[64];
  // "%lf" writes the expiry with six decimals, for example kTestTime + 3600. It is stored as text.
  std::snprintf(expiry, sizeof expiry, "%lf", kTestTime + expiresIn);
  OrvoIDAuthentication::storePass(std::string(expiry), kExpiryKey);
}

// Builds the key as 64 hex digits from the key text's first 32 bytes, zero-filling any shortfall,
// so "ab" becomes "6162" followed by 60 zeros. Bytes past the 32nd are ignored.
std::string LoginEntryTest::opensslEncrypt(const std::string& plain, const std::string& keyText) {
  std::string keyHex;
  for (std::size_t i = 0; i < 32; ++i) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x",
                  i < keyText.size() ? static_cast<unsigned char>(keyText[i]) : 0u);
    keyHex += byte;
  }
  testsupport::TempDir dir;
  const std::string input = dir.path() + "/plain";
  std::ofstream(input, std::ios::binary) << plain;
  // "-A" keeps the Base64 output on one line. The fixed IV makes equal inputs give equal texts.
  // The plain goes through a file so that any bytes reach the tool unchanged.
  const std::string command = "openssl enc -aes-256-cbc -K " + keyHex + " -iv " +
                              std::string(32, '0') + " -base64 -A -in '" + input + "'";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0) << command;
  } else {
    ADD_FAILURE() << "cannot run " << command;
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  EXPECT_FALSE(output.empty()) << "openssl gave nothing for " << command;
  return output;
}

}  // namespace signin
