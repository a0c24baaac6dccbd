#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/TextCipher.h"

using platform::base64Encode;
using platform::TextCipher;

namespace {

// The format made with a context of its own for each call: what the cipher must give however
// the calls before it went.
std::string referenceEncrypt(const std::string& plain, const std::string& keyText) {
  std::array<unsigned char, 32> key{};
  std::memcpy(key.data(), keyText.data(), std::min<std::size_t>(keyText.size(), key.size()));
  const std::array<unsigned char, 16> iv{};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(plain.size() + 16, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  int written = 0;
  int last = 0;
  EVP_EncryptInit_ex2(ctx, EVP_aes_256_cbc(), key.data(), iv.data(), nullptr);
  EVP_EncryptUpdate(ctx, bytes, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, bytes + written, &last);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(written + last));
  return base64Encode(out);
}

const std::string kKeyA = "Vexed Kumquat Dwarves Bow: Quibbly's zinc_mug jaws wove";
const std::string kKeyB = "k3yf0rth3h4nd0v3r7e5t01";

// Calls that leave a context in every state a pass can end in (finished, refused padding,
// refused partial input, another key) must not change what the next call gives.
TEST(TextCipherReuse, NoCallCarriesStateIntoTheNext) {
  const std::string longText(100, 'L');
  const std::string twoBlocks = *TextCipher::encrypt(std::string(20, 'q'), kKeyA);
  struct Step {
    const char* name;
    enum { Encrypt, Decrypt, RefusedDecrypt } kind;
    std::string text;
    std::string key;
  } steps[] = {
      {"encrypt A", Step::Encrypt, "first", kKeyA},
      {"again A", Step::Encrypt, "first", kKeyA},
      {"long A", Step::Encrypt, longText, kKeyA},
      {"decrypt A", Step::Decrypt, "short", kKeyA},
      {"bad padding A", Step::RefusedDecrypt, twoBlocks.substr(0, 22) + "==", kKeyA},
      {"decrypt A after refusal", Step::Decrypt, "after", kKeyA},
      {"encrypt A after refusal", Step::Encrypt, "after", kKeyA},
      {"wrong key B", Step::RefusedDecrypt, *TextCipher::encrypt("x", kKeyA), kKeyB},
      {"encrypt B", Step::Encrypt, "second", kKeyB},
      {"decrypt B", Step::Decrypt, longText, kKeyB},
      {"back to A", Step::Encrypt, "first", kKeyA},
      {"decrypt back on A", Step::Decrypt, "", kKeyA},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    switch (step.kind) {
      case Step::Encrypt:
        EXPECT_EQ(TextCipher::encrypt(step.text, step.key), referenceEncrypt(step.text, step.key));
        break;
      case Step::Decrypt:
        EXPECT_EQ(TextCipher::decrypt(referenceEncrypt(step.text, step.key), step.key), step.text);
        break;
      case Step::RefusedDecrypt:
        EXPECT_FALSE(TextCipher::decrypt(step.text, step.key).has_value());
        break;
    }
  }
}

// Threads with keys of their own, at once: each result is what that key alone gives.
TEST(TextCipherReuse, ThreadsWithDifferentKeysDoNotDisturbEachOther) {
  const std::vector<std::string> keys = {kKeyA, kKeyB, "third key", std::string(40, 'k')};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < keys.size(); ++t) {
    threads.emplace_back([&, t] {
      const std::string& key = keys[t];
      const std::string& other = keys[(t + 1) % keys.size()];
      const std::string text = "token of thread " + std::to_string(t);
      const std::string expected = referenceEncrypt(text, key);
      for (int i = 0; i < 500; ++i) {
        const auto encrypted = TextCipher::encrypt(text, key);
        if (encrypted != expected || TextCipher::decrypt(expected, key) != text) ++wrong;
        // now and then another key on the same thread
        if (i % 50 == 0 && TextCipher::decrypt(referenceEncrypt(text, other), other) != text)
          ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
