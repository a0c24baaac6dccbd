// What a token store write-then-read costs in the cipher, against OpenSSL doing only the
// encryption of the same bytes: the ratio shows what the round trip (both directions, key set-up,
// Base64, the UTF-8 check) costs on top of one bare cipher pass.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <string>

#include "platform/crypto/TextCipher.h"

namespace {

const std::string kKeyText =
    "Vexed Kumquat Dwarves Bow: Quibbly's zinc_mug jaws wove Hx Pkv dz zyxwq";
const std::string kPlain = "eyJhbGciOiJIUzI1NiJ9.token-of-40-chars..";  // 40 characters

// One bare EVP encryption of the 40 bytes with a context made per call, as any caller of OpenSSL
// would write it.
void bareEVPEncrypt(const EVP_CIPHER* cipher, const unsigned char* key,
                    std::array<unsigned char, 64>& out) {
  const std::array<unsigned char, 16> iv{};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int written = 0;
  int finalWritten = 0;
  EVP_EncryptInit_ex2(ctx, cipher, key, iv.data(), nullptr);
  EVP_EncryptUpdate(ctx, out.data(), &written,
                    reinterpret_cast<const unsigned char*>(kPlain.data()),
                    static_cast<int>(kPlain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + written, &finalWritten);
  EVP_CIPHER_CTX_free(ctx);
}

std::array<unsigned char, 32> keyBytes() {
  std::array<unsigned char, 32> key{};
  kKeyText.copy(reinterpret_cast<char*>(key.data()), key.size());
  return key;
}

// Encrypt plus decrypt through TextCipher; the bare EVP encryption runs alternately in the same
// loop so that "ratio_to_bare_evp" compares the two under the same conditions.
void BM_TextCipherEncryptDecrypt(benchmark::State& state) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  const auto key = keyBytes();
  std::array<unsigned char, 64> out{};
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{};
  Clock::duration bare{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto encrypted = platform::TextCipher::encrypt(kPlain, kKeyText);
    auto decrypted = platform::TextCipher::decrypt(*encrypted, kKeyText);
    benchmark::DoNotOptimize(decrypted);
    const auto t1 = Clock::now();
    bareEVPEncrypt(cipher, key.data(), out);
    benchmark::DoNotOptimize(out);
    bare += Clock::now() - t1;
    ours += t1 - t0;
  }
  EVP_CIPHER_free(cipher);
  const double n = static_cast<double>(state.iterations());
  state.counters["ns_per_call"] = std::chrono::duration<double, std::nano>(ours).count() / n;
  state.counters["bare_evp_ns"] = std::chrono::duration<double, std::nano>(bare).count() / n;
  state.counters["ratio_to_bare_evp"] =
      bare.count() > 0 ? static_cast<double>(ours.count()) / static_cast<double>(bare.count()) : 0;
}

// The baseline on its own line of the report.
void BM_BareEVPEncrypt(benchmark::State& state) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  const auto key = keyBytes();
  std::array<unsigned char, 64> out{};
  for (auto _ : state) {
    bareEVPEncrypt(cipher, key.data(), out);
    benchmark::DoNotOptimize(out);
  }
  EVP_CIPHER_free(cipher);
}

BENCHMARK(BM_BareEVPEncrypt)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TextCipherEncryptDecrypt)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
