// Token store figures: a read-and-decrypt of a 40-character token, and a token write with its
// synchronisation as a ratio to a bare atomic replace of a file of the same size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

// The floor of a durable write: the same number of bytes as the defaults file, written to a
// temporary file, fsynced, renamed over the target, and the directory fsynced.
void BM_BareAtomicReplace(benchmark::State& state) {
  benchDir();
  OrvoIDAuthentication::storePass(kToken, "accessToken2st");
  std::ifstream in(platform::NSUserDefaults::standardUserDefaults().filePath(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string target = benchDir() + "/bare.json", temp = target + ".tmp";
  for (auto _ : state) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0) {
      state.SkipWithError("write failed");
      break;
    }
    ::close(fd);
    std::rename(temp.c_str(), target.c_str());
    int dfd = ::open(benchDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dfd);
    ::close(dfd);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_BareAtomicReplace)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

// The ratio of the token write to the bare replace is printed after the table from the medians.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Medians : benchmark::ConsoleReporter {
    double write = 0, bare = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const auto& run : runs) {
        if (run.aggregate_name != "median") continue;
        if (run.run_name.function_name == "BM_TokenWrite") write = run.GetAdjustedRealTime();
        if (run.run_name.function_name == "BM_BareAtomicReplace") bare = run.GetAdjustedRealTime();
      }
      ConsoleReporter::ReportRuns(runs);
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.write > 0 && reporter.bare > 0) {
    std::printf("token write / bare atomic replace (medians): %.3f\n",
                reporter.write / reporter.bare);
  }
  std::error_code ec;
  std::filesystem::remove_all(benchDir(), ec);
  benchmark::Shutdown();
  return 0;
}
