/*
 * Checks TextCipher, which encrypts text with AES-256-CBC under a zero IV and PKCS#7 padding. The
 * key is the key text's first 32 bytes, zero-padded when shorter. The result is standard Base64.
 * Decryption returns nothing for input that is not a whole padded block sequence or whose plain
 * bytes are not UTF-8. The lenient Base64 decoder is checked on its own, and the openssl
 * command-line tool is run both ways on the same keys and texts.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/crypto/TextCipher.h"
#include "tests/support/TestEnvironment.h"

using platform::base64DecodeLenient;
using platform::base64Encode;
using platform::TextCipher;

namespace {

// Longer than 32 bytes, so only its first 32 bytes make up the key.
const std::string kStorePassphrase =
    "Vexed Kumquat Dwarves Bow: Quibbly's zinc_mug jaws wove Hx Pkv dz zyxwq";
const std::string kShortKey = "k3yf0rth3h4nd0v3r7e5t01";  // 23 bytes: zero-padded to 32

// '=' is included so that the padding also passes.
bool isBase64Alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// Padding always adds 1 to 16 bytes, so n plain bytes give 16·(n/16+1) cipher bytes. For example,
// 0 bytes give 16, or 24 Base64 characters ending "=="; 16 bytes give 32, or 44 characters ending
// "="; 32 bytes give 48, or 64 characters with no "=".
TEST(TextCipher, LengthFollowsWholeBlocksOfPaddedBytes) {
  struct Case {
    std::string plain;
    std::size_t base64Length;
    std::string tail;
  } cases[] = {
      {"", 24, "=="},                 // one block
      {"0123456789abcdef", 44, "="},  // 16 bytes: a whole block of padding more
      {"15 bytes long..", 24, "=="},  // still one block
      {"\xE0\xB8\x81\xE0\xB8\x82\xE0\xB8\x84\xE0\xB8\x87\xE0\xB8\x88\xE0", 44, "="},  // 16 bytes
      {std::string(32, 'x'), 64, ""},  // three blocks, 48 bytes: no padding
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("plain of " + std::to_string(c.plain.size()) + " bytes");
    auto encrypted = TextCipher::encrypt(c.plain, kStorePassphrase);
    ASSERT_TRUE(encrypted.has_value());
    EXPECT_EQ(encrypted->size(), c.base64Length);
    EXPECT_TRUE(encrypted->ends_with(c.tail));
    // Checks that the padding count is exact, not merely at least the expected one.
    EXPECT_FALSE(encrypted->ends_with(c.tail + "="));
    // Every character must come from the standard alphabet, with no URL-safe variants.
    for (char ch : *encrypted) EXPECT_TRUE(isBase64Alphabet(ch)) << "character " << ch;
  }
}

TEST(TextCipher, RoundTripsUnderBothKindsOfKeyText) {
  const std::string texts[] = {
      "",
      "eyJhbGciOiJIUzI1NiJ9.payload.signature",
      "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5 "
      "\xE0\xB8\x84\xE0\xB8\xA3\xE0\xB8\xB1\xE0\xB8\x9A",  // Thai greeting
      std::string(1000, 'z'),
  };
  for (const auto& key : {kStorePassphrase, kShortKey}) {
    for (const auto& text : texts) {
      auto encrypted = TextCipher::encrypt(text, key);
      ASSERT_TRUE(encrypted.has_value());
      // Even the empty text encrypts to a full block, so the result never equals the input.
      EXPECT_NE(*encrypted, text);
      EXPECT_EQ(TextCipher::decrypt(*encrypted, key), text);
    }
  }
}

TEST(TextCipher, KeyTextsShareTheirFirst32Bytes) {
  const std::string text = "refresh-token-value";
  // Beyond 32 bytes the key text no longer matters...
  EXPECT_EQ(TextCipher::encrypt(text, kStorePassphrase),
            TextCipher::encrypt(text, kStorePassphrase.substr(0, 32) + "something else"));
  // ...below it the key is zero-padded, and every byte counts.
  EXPECT_EQ(TextCipher::encrypt(text, kShortKey),
            TextCipher::encrypt(text, kShortKey + std::string(9, '\0')));
  // One key byte more changes the key, while the key stays below 32 bytes.
  EXPECT_NE(TextCipher::encrypt(text, kShortKey), TextCipher::encrypt(text, kShortKey + "x"));
}

TEST(TextCipher, DecoderToleratesWrappingAndIgnoresWhatFollowsPadding) {
  const std::string text = "a token that spans several Base64 lines of output";
  const std::string encrypted = *TextCipher::encrypt(text, kShortKey);
  ASSERT_GT(encrypted.size(), 40u);

  // Inserts a CRLF every 16 characters and a blank wherever i % 7 == 3.
  std::string wrapped;
  for (std::size_t i = 0; i < encrypted.size(); ++i) {
    if (i > 0 && i % 16 == 0) wrapped += "\r\n";
    if (i % 7 == 3) wrapped += ' ';
    wrapped += encrypted[i];
  }
  EXPECT_EQ(TextCipher::decrypt("  \t" + wrapped + "\n", kShortKey), text);

  const std::string padded = *TextCipher::encrypt("", kShortKey);  // ends in "=="
  // Characters after the first "=" are ignored, even if they look like valid Base64.
  EXPECT_EQ(TextCipher::decrypt(padded + "QUJD garbage!!", kShortKey), "");
  // 22 characters carry 132 bits: one 16-byte block, with 4 bits left over and dropped.
  EXPECT_EQ(TextCipher::decrypt(padded.substr(0, 22) + "=trailing", kShortKey), "");
}

TEST(TextCipher, RefusesWhatDoesNotDecryptCleanly) {
  const std::string encrypted = *TextCipher::encrypt("secret value", kStorePassphrase);
  const std::string twoBlocks = *TextCipher::encrypt(std::string(20, 'q'), kStorePassphrase);
  struct Case {
    const char* name;
    std::string text;
    std::string key;
  } cases[] = {
      {"empty text", "", kStorePassphrase},
      {"not Base64 at all", "!!!! ???? ....", kStorePassphrase},
      {"partial block", encrypted.substr(0, 20), kStorePassphrase},
      // whole blocks, but the last one decrypts to text bytes, not to PKCS#7 padding
      {"last block dropped", twoBlocks.substr(0, 22) + "==", kStorePassphrase},
      {"wrong key", encrypted, kShortKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(TextCipher::decrypt(c.text, c.key).has_value());
  }
}

TEST(TextCipher, RefusesPlainBytesThatAreNotUTF8) {
  // Encryption takes any bytes; only decryption checks for UTF-8.
  const auto encrypted = TextCipher::encrypt("\xFF\xFE not text", kShortKey);
  ASSERT_TRUE(encrypted.has_value());
  EXPECT_FALSE(TextCipher::decrypt(*encrypted, kShortKey).has_value());
}

// The last vector covers "+" and "/" in the standard alphabet.
TEST(Base64, EncodesAndDecodesStandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), "+/+/"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(plain), encoded);
    EXPECT_EQ(base64DecodeLenient(encoded), plain);
  }
}

// "Zm9vY" leaves one 6-bit group after "foo", too few bits for a byte.
TEST(Base64, LenientDecoderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v\nYmFy", "foobar"},  // line break skipped
      {" Z m 9 v ", "foo"},      // blanks skipped
      {"Zm9v*YmE", "fooba"},     // foreign characters skipped, unpadded group of three
      {"Zg", "f"},               // unpadded group of two
      {"Zm9vY", "foo"},          // a lone sixth bit group gives no byte
      {"Zm8=Zm9v", "fo"},        // the first "=" ends the text
      {"=Zm9v", ""},
  };
  for (const auto& [encoded, plain] : cases) {
    EXPECT_EQ(base64DecodeLenient(encoded), plain) << "input " << encoded;
  }
}

// The format must be what the standard tool writes, so that anything else that speaks it
// interoperates with us.
class OpenSSLInterop : public ::testing::Test {
 protected:
  // Builds the key the same way the cipher does, truncated or zero-padded to 32 bytes, then writes
  // it as 64 hex digits for the tool's -K option.
  static std::string hexKey(const std::string& keyText) {
    std::string key = keyText.substr(0, std::min<std::size_t>(32, keyText.size()));
    key.resize(32, '\0');
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : key) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    return hex;
  }

  // Runs `openssl enc` over the input file's bytes and returns what it printed.
  std::string runOpenSSL(const std::string& keyText, const std::string& input, bool decrypt) {
    const std::string inputPath = dir_.path() + "/input";
    // The temporary stream is flushed and closed at the end of this statement, before the tool
    // reads the file.
    std::ofstream(inputPath, std::ios::binary) << input;
    const std::string command = std::string("openssl enc ") + (decrypt ? "-d " : "") +
                                "-aes-256-cbc -K " + hexKey(keyText) +
                                " -iv 00000000000000000000000000000000 -base64 -A -in " +
                                inputPath + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
      ADD_FAILURE() << "cannot run openssl";
      return {};
    }
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // Any exit status other than 0 fails the test and prints the tool's output.
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << "openssl said: " << output;
    return output;
  }

  testsupport::TempDir dir_;
};

TEST_F(OpenSSLInterop, ToolAndCipherAgreeInBothDirections) {
  const std::string thai =
      "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8"
      "\x97\xE0\xB8\xA2";
  const std::string texts[] = {"", "0123456789abcdef", "access token 42 / with + and =", thai};
  for (const auto& key : {kStorePassphrase, kShortKey}) {
    for (const auto& text : texts) {
      SCOPED_TRACE("key " + key + ", text " + text);
      const auto ours = TextCipher::encrypt(text, key);
      ASSERT_TRUE(ours.has_value());
      std::string theirs = runOpenSSL(key, text, false);
      while (!theirs.empty() && theirs.back() == '\n') theirs.pop_back();
      EXPECT_EQ(theirs, *ours);
      // In the other direction, the tool reads our output with a trailing newline and must give
      // back the text.
      EXPECT_EQ(runOpenSSL(key, *ours + "\n", true), text);
    }
  }
}

}  // namespace
