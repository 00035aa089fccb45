// Per-frame timing counters shared by the frame-loop benchmarks.
// Adds the mean and the 99th percentile of the measured frame times, in microseconds, to the state.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

inline void ReportFrameTimes(benchmark::State& state, std::vector<double> micros) {
  if (micros.empty()) return;
  double sum = 0.0;
  for (double m : micros) sum += m;
  std::sort(micros.begin(), micros.end());
  state.counters["mean_us"] = sum / static_cast<double>(micros.size());
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
