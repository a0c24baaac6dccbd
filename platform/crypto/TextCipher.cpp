#include "platform/crypto/TextCipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/foundation/PercentEncoding.h"

namespace platform {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kBlockSize = 16;

// Fetching an algorithm walks the provider tables under a lock; doing it once keeps each call to
// a context set-up. The cipher stays for the life of the process.
const EVP_CIPHER* aes256cbc() {
  static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return cipher;
}

std::array<unsigned char, kKeySize> keyBytes(std::string_view keyText) {
  std::array<unsigned char, kKeySize> key{};
  std::memcpy(key.data(), keyText.data(), std::min(keyText.size(), kKeySize));
  return key;
}

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// A context with its key already expanded, for one direction. The key schedule is the costly part
// of a short pass, and the same key comes back call after call: each thread keeps one context
// per direction for the last key it used, so no lock is taken and no state is shared.
struct KeyedContext {
  Context ctx;
  std::array<unsigned char, kKeySize> key{};
  bool ready = false;

  // The context set up for `key` with a zero IV and nothing buffered; nullptr when OpenSSL refuses.
  EVP_CIPHER_CTX* prepare(const std::array<unsigned char, kKeySize>& wanted, bool encrypting) {
    static constexpr std::array<unsigned char, kBlockSize> kZeroIV{};
    const int direction = encrypting ? 1 : 0;
    if (ready && key == wanted) {
      // Same key: only the IV and the pass state start over.
      if (EVP_CipherInit_ex2(ctx.get(), nullptr, nullptr, kZeroIV.data(), direction, nullptr) == 1)
        return ctx.get();
      ready = false;
    }
    const EVP_CIPHER* cipher = aes256cbc();
    if (!cipher) return nullptr;
    if (!ctx) ctx.reset(EVP_CIPHER_CTX_new());
    if (!ctx) return nullptr;
    if (EVP_CipherInit_ex2(ctx.get(), cipher, wanted.data(), kZeroIV.data(), direction, nullptr) !=
        1) {
      ready = false;
      return nullptr;
    }
    key = wanted;
    ready = true;
    return ctx.get();
  }
};

// Runs the whole CBC pass with a zero IV and PKCS#7 padding; no value when OpenSSL refuses (for
// decryption: a bad padding block).
std::optional<std::string> runCipher(std::string_view input, std::string_view keyText,
                                     bool encrypting) {
  thread_local KeyedContext encryption;
  thread_local KeyedContext decryption;
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) - kBlockSize)
    return std::nullopt;
  EVP_CIPHER_CTX* ctx =
      (encrypting ? encryption : decryption).prepare(keyBytes(keyText), encrypting);
  if (!ctx) return std::nullopt;
  std::string out(input.size() + kBlockSize, '\0');
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  int written = 0;
  if (EVP_CipherUpdate(ctx, outBytes, &written,
                       reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1) {
    return std::nullopt;
  }
  int finalWritten = 0;
  if (EVP_CipherFinal_ex(ctx, outBytes + written, &finalWritten) != 1) return std::nullopt;
  out.resize(static_cast<std::size_t>(written + finalWritten));
  return out;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0-63 for alphabet characters, -1 for everything else.
constexpr std::array<signed char, 256> makeDecodeTable() {
  std::array<signed char, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return table;
}
constexpr auto kDecodeTable = makeDecodeTable();

}  // namespace

std::optional<std::string> TextCipher::encrypt(std::string_view plainText,
                                               std::string_view keyText) {
  auto encrypted = runCipher(plainText, keyText, true);
  if (!encrypted) return std::nullopt;
  return base64Encode(*encrypted);
}

std::optional<std::string> TextCipher::decrypt(std::string_view encryptedText,
                                               std::string_view keyText) {
  const std::string bytes = base64DecodeLenient(encryptedText);
  if (bytes.empty() || bytes.size() % kBlockSize != 0) return std::nullopt;
  auto plain = runCipher(bytes, keyText, false);
  if (!plain || !isValidUTF8(*plain)) return std::nullopt;
  return plain;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64DecodeLenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  unsigned accumulator = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const int value = kDecodeTable[static_cast<unsigned char>(c)];
    if (value < 0) continue;
    accumulator = (accumulator << 6) | static_cast<unsigned>(value);
    if (++count == 4) {
      out += static_cast<char>((accumulator >> 16) & 0xFF);
      out += static_cast<char>((accumulator >> 8) & 0xFF);
      out += static_cast<char>(accumulator & 0xFF);
      accumulator = 0;
      count = 0;
    }
  }
  // A lone trailing character carries only six bits, not a byte: it gives nothing.
  if (count == 2) {
    out += static_cast<char>((accumulator >> 4) & 0xFF);
  } else if (count == 3) {
    out += static_cast<char>((accumulator >> 10) & 0xFF);
    out += static_cast<char>((accumulator >> 2) & 0xFF);
  }
  return out;
}

}  // namespace platform
