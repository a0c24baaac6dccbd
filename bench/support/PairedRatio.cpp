/*
 * Measures two operations in alternating pairs and reports statistics of their per-pair ratios.
 * runPairs calls the two samples in turn, stops at the first non-positive figure, and hands both
 * series to summarise. summarise forms each ratio a/b and finds their median, minimum and maximum,
 * plus each side's own median over the same pairs. printPaired and printSeries scale seconds into
 * the requested unit and add the machine's load average; now supplies steady-clock seconds for
 * timing a sample.
 */
#include "bench/support/PairedRatio.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace benchsupport {

namespace {

// Takes its argument by value, so sorting never reorders the caller's data. Empty input gives 0,
// and an even count averages the two middle values: {4,1,3,2} sorts to 1,2,3,4, mid is 2, and the
// result is (2+3)/2 = 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Gives the factor from seconds; any other unit, "" included, gives 1, so figures print unscaled.
double scale(const std::string& unit) {
  if (unit == "ms") return 1e3;
  if (unit == "us") return 1e6;
  if (unit == "ns") return 1e9;
  return 1;
}

}  // namespace

int pairCount(int preferred) {
  int pairs = preferred;
  if (const char* text = std::getenv("HALVANE_BENCH_PAIRS")) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The whole text must parse as digits and give a value from 1 to 999999; "50x" fails the end
    // check, so `preferred` stays.
    if (end != text && *end == '\0' && value > 0 && value < 1000000)
      pairs = static_cast<int>(value);
  }
  // The floor applies to both sources: a preferred value of 5 still runs 20 pairs.
  return std::max(pairs, 20);
}

PairedFigures runPairs(int pairs, const Sample& a, const Sample& b) {
  std::vector<double> as, bs;
  bool failed = false;
  for (int i = 0; i < pairs; ++i) {
    double first = 0, second = 0;
    // Even pairs run A first and odd pairs run B first, so any advantage of going first falls on
    // both sides equally.
    if (i % 2 == 0) {
      first = a();
      // When the first sample fails, the second is not run; -1 marks the pair as failed.
      second = first > 0 ? b() : -1;
    } else {
      second = b();
      first = second > 0 ? a() : -1;
    }
    // Written as !(x > 0) so that zero and NaN also count as failures; the pairs completed so far
    // are still summarised.
    if (!(first > 0) || !(second > 0)) {
      failed = true;
      break;
    }
    as.push_back(first);
    bs.push_back(second);
  }
  PairedFigures figures = summarise(as, bs);
  figures.failed = failed;
  return figures;
}

PairedFigures summarise(const std::vector<double>& a, const std::vector<double>& b) {
  PairedFigures figures;
  std::vector<double> ratios;
  // Pairs up only as far as the shorter vector reaches, and only b is checked, because it is the
  // divisor.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (!(b[i] > 0)) {
      figures.failed = true;
      break;
    }
    ratios.push_back(a[i] / b[i]);
  }
  // medianA and medianB use the same prefix as the ratios. For example, a {2,4} and b {1,4} give
  // ratios 2 and 1, so the median is 1.5, the minimum 1 and the maximum 2.
  figures.pairs = static_cast<int>(ratios.size());
  if (!ratios.empty()) {
    figures.medianRatio = median(ratios);
    figures.minRatio = *std::min_element(ratios.begin(), ratios.end());
    figures.maxRatio = *std::max_element(ratios.begin(), ratios.end());
    figures.medianA = median(std::vector<double>(a.begin(), a.begin() + figures.pairs));
    figures.medianB = median(std::vector<double>(b.begin(), b.begin() + figures.pairs));
  }
  return figures;
}

void printPaired(const std::string& name, const PairedFigures& figures, const std::string& unit) {
  const double k = scale(unit);
  if (figures.failed) {
    std::printf("%s: FAILED after %d pairs (load %s)\n", name.c_str(), figures.pairs,
                loadAverage().c_str());
  } else {
    std::printf("%s: %.3f (%.3f-%.3f) over %d pairs; A %.4g %s, B %.4g %s (load %s)\n",
                name.c_str(), figures.medianRatio, figures.minRatio, figures.maxRatio,
                figures.pairs, figures.medianA * k, unit.c_str(), figures.medianB * k, unit.c_str(),
                loadAverage().c_str());
  }
  // Flushing makes each line appear at once even when stdout is a pipe.
  std::fflush(stdout);
}

void printSeries(const std::string& name, std::vector<double> values, const std::string& unit) {
  const double k = scale(unit);
  if (values.empty()) {
    std::printf("%s: no figures\n", name.c_str());
    return;
  }
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  std::printf("%s: %.4g %s (%.4g-%.4g) over %zu runs (load %s)\n", name.c_str(), median(values) * k,
              unit.c_str(), *low * k, *high * k, values.size(), loadAverage().c_str());
  std::fflush(stdout);
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  // Gives "unknown" when the file is absent or holds fewer than three fields.
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen;
}

double now() {
  // steady_clock is unaffected by wall-clock changes, so only differences between two calls have
  // meaning.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace benchsupport
