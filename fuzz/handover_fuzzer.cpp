// The identity app's answer as the app hands it to the SDK: handleOpenURL with the opening
// application's identifier, that is parseQueryString, the source and token tests, the overlay,
// the decryption and the exchange, whose requests the fuzz input answers (no input reaches the
// network). parseQueryString also gets the raw query text, URL or not.
//
// Input, cut at NUL bytes: the first piece is a mode byte (bit 0: no source application) followed
// by the source application's identifier; the second the query text; the rest the service's
// replies in order (see ScriptedResponder for their form; once they are used up, transfers fail as
// if nothing answered).
//
// Checked on every input: parseQueryString gives only valid UTF-8 and no more items than the
// query has parts; an answer that is refused sends nothing and tells the host nothing; a taken
// one tells the host exactly one outcome; the overlay is down once everything has answered.
//
// Seeds (corpus/handover_fuzzer/): accepted and refused sources, encoded and raw "=" and "+", a
// repeated key, empty and undecryptable tokens, malformed parts, replies that succeed and fail.
// Their tokens were encrypted in the identity app's format by the command-line tool:
//   printf %s TOKEN | openssl enc -aes-256-cbc -base64 -A \
//     -K 6b376d327176356e783864336277367a61316668346a63300000000000000000 \
//     -iv 00000000000000000000000000000000
// (the key is the switch key text's bytes, zero-padded to 32).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "identity_sdk/OrvoIDAuthentication.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/hud/ProgressOverlay.h"

namespace {

struct CountingHost : OrvoIDAuthenticationDelegate {
  int outcomes = 0;
  void loginSuccess(const nlohmann::json&) override { ++outcomes; }
  void loginPageError(const std::string&) override { ++outcomes; }
  void cancelLoginOrvoIDView() override { ++outcomes; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::setUpProcess();
  platform::ConsoleCapture quiet(true);

  auto pieces = fuzzsupport::split(data, size, '\0');
  if (pieces[0].empty()) return 0;
  const bool noSource = (pieces[0][0] & 1) != 0;
  std::optional<std::string> source = pieces[0].substr(1);
  if (noSource) source.reset();
  const std::string query = pieces.size() > 1 ? pieces[1] : "";
  std::vector<std::string> replies(pieces.begin() + std::min<std::size_t>(2, pieces.size()),
                                   pieces.end());

  const auto items = OrvoIDAuthentication::parseQueryString(query);
  std::size_t parts = 1;
  for (char c : query) parts += c == '&';
  if (items.size() > parts) fuzzsupport::fail("more items than parts");
  for (const auto& [key, value] : items) {
    if (!platform::isValidUTF8(key) || !platform::isValidUTF8(value)) {
      fuzzsupport::fail("an item that is not UTF-8");
    }
  }

  auto url = platform::NSURL::URLWithString("links.halvane.example://answer?" + query);
  if (!url) return 0;

  auto sdk = OrvoIDAuthentication::sharedInstance();
  sdk->initWithClientID(std::string("332"), std::string("client-secret"));
  auto host = std::make_shared<CountingHost>();
  sdk->setDelegate(host);
  platform::ProgressOverlay::reset();

  auto responder = std::make_shared<fuzzsupport::ScriptedResponder>(std::move(replies));
  {
    fuzzsupport::RespondingScope scope(responder);
    const bool taken = sdk->handleOpenURL(*url, source);
    scope.pump();
    if (!taken) {
      if (responder->started() != 0) fuzzsupport::fail("a refused answer sent a request");
      if (host->outcomes != 0) fuzzsupport::fail("a refused answer told the host");
      if (platform::ProgressOverlay::timesShown() != 0) fuzzsupport::fail("overlay for a refusal");
    } else if (host->outcomes != 1) {
      fuzzsupport::fail("a taken answer did not end in exactly one outcome");
    }
    if (platform::ProgressOverlay::isVisible()) fuzzsupport::fail("overlay left up");
  }
  sdk->setDelegate({});
  fuzzsupport::clearDataDirectory();
  return 0;
}
