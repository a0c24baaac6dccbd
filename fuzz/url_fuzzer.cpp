// Percent decoding and the address parsers: NSURL (links the app is opened with, query items),
// the web view's address splitting and resolution, and the transport's reading of addresses and of
// a redirect's target. The input is a base address and a reference, cut at the first NUL byte.
// Also checks that a form field and a whole address read back from their escaped forms, that an
// address split and joined again is the same text, that a redirect is followed exactly when its
// target reads as the origin, and that the console's form of the base address holds the reference
// nowhere once that is a held secret.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/SensitiveValues.h"
#include "platform/foundation/URLRedaction.h"
#include "platform/net/AddressRules.h"
#include "platform/net/CurlLibrary.h"
#include "platform/uikit/WebAddress.h"

namespace {

void readURL(const std::string& text) {
  auto url = platform::NSURL::URLWithString(text);
  if (!url) return;
  if (url->absoluteString() != text) fuzzsupport::fail("NSURL changed its text");
  (void)url->host();
  for (const auto& item : url->queryItems()) {
    if (!platform::isValidUTF8(item.name)) fuzzsupport::fail("a query item name is not UTF-8");
  }
}

// The transport's rules: the request's own address, and the reference as a redirect's target.
void judgeAddresses(const std::string& base, const std::string& reference) {
  if (!platform::CurlLibrary::shared()) return;
  (void)platform::RequestAddress::read(base);
  const auto origin = platform::readAddress(base);
  if (!origin) return;
  const auto verdict = platform::judgeRedirectWithinOrigin(*origin, reference, base.c_str());
  const auto target = platform::readAddress(reference, base.c_str());
  if ((verdict == platform::RedirectVerdict::Follow) != (target && *target == *origin)) {
    fuzzsupport::fail("a redirect was judged apart from how its target reads");
  }
  if ((verdict == platform::RedirectVerdict::Unreadable) != !target) {
    fuzzsupport::fail("a readable target was judged unreadable, or the other way round");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto cut = input.find('\0');
  const std::string base = input.substr(0, cut);
  const std::string reference = cut == std::string::npos ? std::string() : input.substr(cut + 1);

  if (auto decoded = platform::percentDecodeUTF8(input)) {
    if (!platform::isValidUTF8(*decoded)) fuzzsupport::fail("decoded text is not UTF-8");
  }
  if (platform::isValidUTF8(input)) {
    auto back = platform::percentDecodeUTF8(platform::percentEncodeFormField(input));
    if (!back || *back != input) fuzzsupport::fail("a form field did not read back");
    auto whole = platform::percentDecodeUTF8(platform::percentEncodeURL(input));
    if (!whole || *whole != input) fuzzsupport::fail("a whole address did not read back");
  }

  readURL(base);
  readURL(platform::percentEncodeURL(base));

  const auto parts = platform::web::splitAddress(base);
  if (platform::web::joinAddress(parts) != base) {
    fuzzsupport::fail("an address split and joined changed");
  }
  (void)platform::web::schemeOf(base);
  const std::string resolved = platform::web::resolveAddress(base, reference);
  readURL(platform::percentEncodeURLKeepingEscapes(resolved));
  (void)platform::web::replaceQuery(resolved, reference);
  judgeAddresses(base, reference);

  // A held secret never reaches the console's text of an address, whatever the address holds. A
  // secret with angle brackets is left out of the check: the "<redacted>" put in its place could
  // spell it again with its neighbours.
  static const char holder = 0;
  platform::holdSensitiveValue(&holder, "reference", reference);
  const std::string shown = platform::redactedURL(base);
  if (reference.size() >= platform::kMinimumSensitiveLength &&
      reference.find_first_of("<>") == std::string::npos &&
      shown.find(reference) != std::string::npos) {
    fuzzsupport::fail("a held secret reached the console's text of an address");
  }
  platform::releaseSensitiveValues(&holder);
  return 0;
}
