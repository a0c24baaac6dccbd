// The SDK's reply handling: the fuzz input scripts the identity service's answers to one SDK
// operation (the token exchange, the profile, the session check, the refreshes, the sign-out and
// the revoke). Beyond the sanitizers, it checks the SDK's promise that an operation taking two
// callbacks calls exactly one of them, once, whatever the replies.
//
// Input: the first byte picks the operation and the starting state; the rest is the replies in
// order, cut at NUL bytes (see ScriptedResponder for their form).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "identity_sdk/OrvoIDAuthentication.h"
#include "platform/foundation/Console.h"

namespace {

using nlohmann::json;

constexpr int kOperations = 10;

void storeTokens(bool expiryAhead) {
  OrvoIDAuthentication::storePass(std::string("parent-access"), "accessToken1st");
  OrvoIDAuthentication::storePass(std::string("parent-refresh"), "refreshToken1st");
  OrvoIDAuthentication::storePass(std::string("child-access"), "accessToken2st");
  OrvoIDAuthentication::storePass(std::string("child-refresh"), "refreshToken2st");
  OrvoIDAuthentication::storePass(std::string(expiryAhead ? "99999999999.000000" : "1.000000"),
                                  "hlyrermeuy15221uceHFdiegqi");
}

// Starts the operation; returns whether it promises exactly one callback.
bool startOperation(OrvoIDAuthentication& sdk, int operation, int* calls) {
  auto count = [calls](const auto&...) { ++*calls; };
  auto dictionary = [calls](const json&) { ++*calls; };
  auto text = [calls](const std::optional<std::string>&) { ++*calls; };
  auto heldPair = [&] {
    sdk.setFinishedBlock([calls] { ++*calls; });
    sdk.setFailedBlock(dictionary);
  };
  switch (operation) {
    case 0:
      sdk.getClientCredentialsPofile(std::string("parent-access"), std::string("parent-refresh"),
                                     dictionary, dictionary);
      return true;
    case 1:
      sdk.getProfileSucess(dictionary, dictionary);
      return true;
    case 2:
      sdk.checkParentToken(dictionary, dictionary, dictionary, dictionary);
      return true;
    case 3:
      sdk.refreshAccessToken(dictionary);
      return true;
    case 4:
      sdk.refreshAccessToken(std::string("parent-refresh"), std::string("app"),
                             std::string("secret"), text, dictionary);
      return true;
    case 5:
      sdk.refreshAccessToken();
      return false;
    case 6:
      sdk.getAccessToken(text, dictionary);
      return true;
    case 7:
      sdk.logoutSuccess(count, dictionary);
      return true;
    case 8:
      heldPair();
      sdk.logout();
      return true;
    default:
      heldPair();
      sdk.revokeToken();
      return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::setUpProcess();
  if (size == 0) return 0;
  platform::ConsoleCapture quiet(true);

  const int selector = data[0];
  const int operation = selector % kOperations;
  const bool withTokens = (selector / kOperations) % 2 == 0;
  const bool expiryAhead = (selector / (2 * kOperations)) % 2 == 1;
  const bool thai = (selector / (4 * kOperations)) % 2 == 1;

  auto sdk = OrvoIDAuthentication::sharedInstance();
  sdk->initWithClientID(std::string("fuzz-client"), std::string("fuzz-secret"));
  OrvoIDAuthentication::setLanguage(std::string(thai ? "th" : "en"));
  if (withTokens) storeTokens(expiryAhead);

  int calls = 0;
  bool exactlyOnce = false;
  {
    auto responder = std::make_shared<fuzzsupport::ScriptedResponder>(
        fuzzsupport::split(data + 1, size - 1, '\0'));
    fuzzsupport::RespondingScope scope(responder);
    exactlyOnce = startOperation(*sdk, operation, &calls);
    scope.pump();
  }
  if (exactlyOnce && calls != 1) {
    fuzzsupport::fail("operation " + std::to_string(operation) + " called its callbacks " +
                      std::to_string(calls) + " times");
  }

  sdk->setFinishedBlock(nullptr);
  sdk->setFailedBlock(nullptr);
  sdk->removeALLToken();
  return 0;
}
