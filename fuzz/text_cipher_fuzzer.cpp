// The lenient Base64 decoder and the decryption of stored texts, which read whatever the store
// file holds. Also checks that what we write reads back: Base64 of any bytes, and the cipher for
// any valid UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/crypto/TextCipher.h"
#include "platform/foundation/PercentEncoding.h"

namespace {

// The token store's key text (any key text of that length does; this one is the store's own).
constexpr const char* kKey =
    "Vexed Kumquat Dwarves Bow: Quibbly's zinc_mug jaws wove Hx Pkv dz zyxwq";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  const std::string decoded = platform::base64DecodeLenient(input);
  if (decoded.size() > input.size()) fuzzsupport::fail("Base64 decoding grew the text");
  (void)platform::TextCipher::decrypt(input, kKey);

  if (platform::base64DecodeLenient(platform::base64Encode(input)) != input) {
    fuzzsupport::fail("Base64 did not read back what it wrote");
  }
  if (platform::isValidUTF8(input)) {
    auto encrypted = platform::TextCipher::encrypt(input, kKey);
    if (!encrypted) fuzzsupport::fail("a valid text did not encrypt");
    auto decrypted = platform::TextCipher::decrypt(*encrypted, kKey);
    if (!decrypted || *decrypted != input) fuzzsupport::fail("a stored text did not read back");
  }
  return 0;
}
