// Token store figures: a read-and-decrypt of a 40-character token, and a token write with its
// synchronisation against its floor, one bare atomic replace of a file as large as the defaults
// file (write, fsync, rename, fsync of the directory), at 10, 1,000 and 10,000 keys in the store.
// After the table, the write and its floor run in alternating pairs, reported as the median
// (min-max) of the per-pair ratios; the read as the median (min-max) of per-call times over
// batches.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/support/BareClient.h"
#include "bench/support/PairedRatio.h"
#include "identity_sdk/OrvoIDAuthentication.h"
#include "platform/foundation/NSUserDefaults.h"

namespace {

const std::string kToken(40, 't');

std::string& benchDir() {
  static std::string dir = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "halvane-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    platform::NSUserDefaults::setDataDirectory(pattern);
    return pattern;
  }();
  return dir;
}

void BM_ReadAndDecrypt(benchmark::State& state) {
  benchDir();
  OrvoIDAuthentication::storePass(kToken, "accessToken2st");
  for (auto _ : state) {
    auto token = OrvoIDAuthentication::getPassForKey("accessToken2st");
    benchmark::DoNotOptimize(token);
  }
}
BENCHMARK(BM_ReadAndDecrypt)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TokenWrite(benchmark::State& state) {
  benchDir();
  for (auto _ : state) OrvoIDAuthentication::storePass(kToken, "accessToken2st");
}
BENCHMARK(BM_TokenWrite)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

std::string defaultsFileBytes() {
  std::ifstream in(platform::NSUserDefaults::standardUserDefaults().filePath(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Fills the store up to `keys` entries with token-sized values besides the one the bench writes.
void fillTo(int keys) {
  auto& defaults = platform::NSUserDefaults::standardUserDefaults();
  for (int i = 0; i + 1 < keys; ++i) {
    defaults.setObject(std::string(44, 'v') + std::to_string(i), "filler" + std::to_string(i));
  }
}

void pairedWrites(int keys) {
  fillTo(keys);
  OrvoIDAuthentication::storePass(kToken, "accessToken2st");  // the file at its full size
  const std::string bytes = defaultsFileBytes();
  const std::string dir = benchDir();
  const std::string target = dir + "/bare.json";
  const auto figures = benchsupport::runPairs(
      benchsupport::pairCount(),
      [] {
        const double start = benchsupport::now();
        OrvoIDAuthentication::storePass(kToken, "accessToken2st");
        return benchsupport::now() - start;
      },
      [&] {
        const double start = benchsupport::now();
        if (!benchsupport::bareAtomicReplace(dir, target, bytes)) return -1.0;
        return benchsupport::now() - start;
      });
  benchsupport::printPaired("token write / bare atomic replace at " + std::to_string(keys) +
                                " keys, " + std::to_string(bytes.size()) +
                                " bytes (per-pair ratios)",
                            figures, "ms");
}

void readSeries() {
  OrvoIDAuthentication::storePass(kToken, "accessToken2st");
  constexpr int kCallsPerBatch = 2000;
  std::vector<double> perCall;
  const int batches = benchsupport::pairCount();
  for (int b = 0; b < batches; ++b) {
    const double start = benchsupport::now();
    for (int i = 0; i < kCallsPerBatch; ++i) {
      auto token = OrvoIDAuthentication::getPassForKey("accessToken2st");
      benchmark::DoNotOptimize(token);
    }
    perCall.push_back((benchsupport::now() - start) / kCallsPerBatch);
  }
  benchsupport::printSeries("read-and-decrypt of a 40-character token, per call", perCall, "ns");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  platform::NSUserDefaults::setDataDirectory(benchDir());
  readSeries();
  for (const int keys : {10, 1000, 10000}) pairedWrites(keys);

  std::error_code ec;
  std::filesystem::remove_all(benchDir(), ec);
  return 0;
}
