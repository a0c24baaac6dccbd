#pragma once

// Ratios measured pair by pair: A and B run alternately in one loop (which of them goes first
// alternates too), each pair gives one ratio A/B, and the report is the median of those ratios
// with their minimum and maximum. A machine whose disk or CPU drifts during the run moves both
// sides of a pair, so the ratios stay comparable where separate medians would not.

#include <functional>
#include <string>
#include <vector>

namespace benchsupport {

// How many pairs to run: HALVANE_BENCH_PAIRS when it is set to a number, else `preferred`;
// never fewer than 20.
int pairCount(int preferred = 30);

struct PairedFigures {
  int pairs = 0;
  double medianRatio = 0, minRatio = 0, maxRatio = 0;
  double medianA = 0, medianB = 0;  // each side's own median, in its unit
  bool failed = false;
};

// One measurement: a positive figure (seconds, or any unit both sides share), or a negative one
// when the operation failed; a failure ends the run.
using Sample = std::function<double()>;

PairedFigures runPairs(int pairs, const Sample& a, const Sample& b);

// The same figures for pairs measured elsewhere: a[i] and b[i] form pair i.
PairedFigures summarise(const std::vector<double>& a, const std::vector<double>& b);

// Prints "<name>: <median> (<min>-<max>) over N pairs; A <medianA> <unit>, B <medianB> <unit>"
// with the load average, scaling seconds to `unit` ("ms", "us" or "ns"; "" prints them raw).
void printPaired(const std::string& name, const PairedFigures& figures, const std::string& unit);

// Median, min and max of single figures (no pairing), printed the same way.
void printSeries(const std::string& name, std::vector<double> values, const std::string& unit);

// The machine's load averages ("1.20 0.80 0.50"), read from /proc/loadavg.
std::string loadAverage();

// Seconds since some fixed point, for timing a sample.
double now();

}  // namespace benchsupport
