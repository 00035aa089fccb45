// Per-frame timing shared by the frame-loop benchmarks: times one step per iteration and adds the mean, the
// median, the 99th percentile and the maximum of the frame times, in microseconds, to the state's counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

// Microseconds spent in step().
template <typename Step>
double TimeMicros(Step step) {
  const auto begin = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
}

// The value at fraction q (0 to 1) of the sorted times.
inline double Percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0.0;
  const size_t at = static_cast<size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(sorted.size() - 1, at)];
}

// Adds prefix + "mean_us", "p50_us", "p99_us" and "max_us".
inline void ReportFrameTimes(benchmark::State& state, std::vector<double> micros, const std::string& prefix = "") {
  if (micros.empty()) return;
  double sum = 0.0;
  for (double m : micros) sum += m;
  std::sort(micros.begin(), micros.end());
  state.counters[prefix + "mean_us"] = sum / static_cast<double>(micros.size());
  state.counters[prefix + "p50_us"] = Percentile(micros, 0.50);
  state.counters[prefix + "p99_us"] = Percentile(micros, 0.99);
  state.counters[prefix + "max_us"] = micros.back();
}

template <typename Step>
void TimeFrames(benchmark::State& state, Step step) {
  std::vector<double> micros;
  for (auto _ : state) micros.push_back(TimeMicros(step));
  ReportFrameTimes(state, std::move(micros));
}
