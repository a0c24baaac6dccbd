#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The encrypted-text format: AES-256-CBC with a zero IV and PKCS#7 padding over the text's UTF-8
// bytes, written as standard Base64 with "=" padding and no line breaks.
//
// Key bytes from a key text: its UTF-8 bytes, zero-padded to 32; a key text longer than 32 bytes
// gives its first 32 bytes (what a 33-byte zero-terminated buffer holds).
class TextCipher {
 public:
  static std::optional<std::string> encrypt(std::string_view plainText, std::string_view keyText);
  // No value when the Base64 does not give whole 16-byte blocks, the padding is invalid, or the
  // plain bytes are not valid UTF-8.
  static std::optional<std::string> decrypt(std::string_view encryptedText,
                                            std::string_view keyText);
};

std::string base64Encode(std::string_view bytes);
// Lenient: characters outside the alphabet are skipped, the first "=" ends the text, a final group
// of two or three characters gives one or two bytes.
std::string base64DecodeLenient(std::string_view text);

}  // namespace platform
