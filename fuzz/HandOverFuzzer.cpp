// libFuzzer target: the identity app's answer as handleOpenURL takes it (parseQueryString, the
// source test, the token test, the overlay, the decryption) up to the exchange, which a stand-in
// answers in place of the token request, so no input reaches the network.
//
// Input: the first byte chooses the case (bit 0: no source application; bit 1: the exchange
// succeeds rather than fails); then the source application's identifier up to the first line
// break, then the query text.
//
// Checked on every input: parseQueryString gives only valid UTF-8 and no more items than the
// query has parts; the exchange starts exactly when the answer is taken, once, with the two
// tokens decrypted under the switch key; the host hears exactly one outcome then and none
// otherwise; the overlay is down once the exchange has answered.
//
// Seeds (corpus/handover/): accepted and refused sources, encoded and raw "=" and "+", a repeated
// key, empty and undecryptable tokens, malformed parts. Their tokens were encrypted with the
// identity app's format by the command-line tool:
//   printf %s TOKEN | openssl enc -aes-256-cbc -base64 -A \
//     -K 6b376d327176356e783864336277367a61316668346a63300000000000000000 \
//     -iv 00000000000000000000000000000000
// (the key is the switch key text's bytes, zero-padded to 32).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "identity_sdk/OrvoIDAppHandOver.h"
#include "identity_sdk/OrvoIDAuthentication.h"
#include "platform/crypto/TextCipher.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/hud/ProgressOverlay.h"

namespace {

struct CountingHost : OrvoIDAuthenticationDelegate {
  int outcomes = 0;
  void loginSuccess(const nlohmann::json&) override { ++outcomes; }
  void loginPageError(const std::string&) override { ++outcomes; }
  void cancelLoginOrvoIDView() override { ++outcomes; }
};

void check(bool condition) {
  if (!condition) __builtin_trap();
}

std::optional<std::string> decryptedValue(const std::map<std::string, std::string>& items,
                                          const char* key) {
  auto it = items.find(key);
  if (it == items.end()) return std::nullopt;
  return platform::TextCipher::decrypt(it->second, OrvoIDAuthentication::kOrvoIDAppSwitchKey);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t lineBreak = rest.find('\n');
  std::optional<std::string> source = rest.substr(0, lineBreak);
  if (mode & 1) source.reset();
  const std::string query = lineBreak == std::string::npos ? "" : rest.substr(lineBreak + 1);
  const bool exchangeSucceeds = (mode & 2) != 0;

  platform::ConsoleCapture quiet(true);  // the refusal lines would flood the fuzzer's output

  const auto items = OrvoIDAuthentication::parseQueryString(query);
  std::size_t parts = 1;
  for (char c : query) parts += c == '&';
  check(items.size() <= parts);
  for (const auto& [key, value] : items) {
    check(platform::isValidUTF8(key));
    check(platform::isValidUTF8(value));
  }

  static const auto sdk = std::make_shared<OrvoIDAuthentication>();
  auto host = std::make_shared<CountingHost>();
  sdk->setDelegate(host);
  platform::ProgressOverlay::reset();

  int exchanges = 0;
  const auto expectedAccess = decryptedValue(items, "access_token");
  const auto expectedRefresh = decryptedValue(items, "refresh_token");
  const bool taken = OrvoIDTakeAppAnswer(
      *sdk, query, source,
      [&](const std::optional<std::string>& access, const std::optional<std::string>& refresh,
          OrvoIDAuthentication::DictionaryBlock completed,
          OrvoIDAuthentication::FailedBlock failed) {
        ++exchanges;
        check(access == expectedAccess);
        check(refresh == expectedRefresh);
        check(platform::ProgressOverlay::isVisible());
        if (exchangeSucceeds) {
          completed({{"data", {{"username", "fuzz"}}}});
        } else {
          failed({{"status", "false"}, {"description", "refused"}});
        }
      });

  check(exchanges == (taken ? 1 : 0));
  check(host->outcomes == (taken ? 1 : 0));
  check(!platform::ProgressOverlay::isVisible());
  if (!taken) check(platform::ProgressOverlay::timesShown() == 0);
  return 0;
}
