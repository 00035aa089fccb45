// Per-frame timing shared by the frame-loop benchmarks: times one step per iteration and adds the mean and
// the 99th percentile of the frame times, in microseconds, to the state's counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

inline void ReportFrameTimes(benchmark::State& state, std::vector<double> micros) {
  if (micros.empty()) return;
  double sum = 0.0;
  for (double m : micros) sum += m;
  std::sort(micros.begin(), micros.end());
  state.counters["mean_us"] = sum / static_cast<double>(micros.size());
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

template <typename Step>
void TimeFrames(benchmark::State& state, Step step) {
  std::vector<double> micros;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    step();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
  }
  ReportFrameTimes(state, std::move(micros));
}
