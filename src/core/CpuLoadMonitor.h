// Samples the processor load from "/proc/stat" once a second and keeps a minute of it; every sixtieth sample
// hands the minute's mean to its "CPU Load %" alarm source (warning above 80). Figures may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/IAlarmSource.h"
#include "foundation/SystemProbes.h"

class EventManager;

class CpuLoadMonitor {
 public:
  static constexpr int kHistory = 60;

  // Takes the first reading of "/proc/stat" and prints the four processor lines to the standard output.
  explicit CpuLoadMonitor(EventManager* events);
  CpuLoadMonitor(const CpuLoadMonitor&) = delete;
  CpuLoadMonitor& operator=(const CpuLoadMonitor&) = delete;

  // One sample: the load in percent since the previous one. With no tick in between the previous figure
  // stands; when "/proc/stat" cannot be read nothing is recorded and the previous figure is returned.
  int Sample();

  // Mean of the samples held, -1 when none.
  int AverageValid();
  // Smallest and largest mean of the complete ten-sample blocks, -1 when there is none.
  int GetBlockMin() const { return blockMin_.load(); }
  int GetBlockMax() const { return blockMax_.load(); }
  // The last load as a fraction.
  double GetLastLoad() const { return lastLoad_.load(); }
  // A copy of the history, newest first, -1 for empty slots.
  void CopyHistory(int32_t (&out)[kHistory]);
  IAlarmSource& GetAlarmSource() { return alarm_; }

 private:
  void UpdateBlocks();

  IAlarmSource alarm_;
  std::mutex mutex_;  // guards history_ and the counters against readers on other threads
  int32_t history_[kHistory];
  ProcStatSample previous_;
  std::atomic<int> blockMin_{-1};
  std::atomic<int> blockMax_{-1};
  std::atomic<double> lastLoad_{0.0};
  int lastSample_ = 0;
  int sampleCount_ = 0;
};
