// Samples the used memory from "/proc/meminfo" and keeps the last six samples; each sample hands the peak of
// them, as a percentage of the RAM, to its "RAM occupation %" alarm source (warning above 90).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/IAlarmSource.h"

class DeviceID;
class EventManager;

class MemoryMonitor {
 public:
  static constexpr int kHistory = 6;

  // totalMemoryMB: the machine's RAM in megabytes (the device identity's figure).
  MemoryMonitor(EventManager* events, int totalMemoryMB);
  // The RAM size is the identity's figure at each sample (not owned; it must outlive the monitor).
  MemoryMonitor(EventManager* events, DeviceID* identity);
  MemoryMonitor(const MemoryMonitor&) = delete;
  MemoryMonitor& operator=(const MemoryMonitor&) = delete;

  // One sample; nothing is recorded when "/proc/meminfo" cannot be read or has no MemTotal.
  void Sample();

  // Used memory in kilobytes: smallest and largest of the samples held, -1 before the first.
  int GetUsedMin() const { return usedMin_.load(); }
  int GetUsedMax() const { return usedMax_.load(); }
  // MemFree of the last sample in kilobytes, -1 before the first.
  int GetMemFree() const { return memFree_.load(); }
  // The last published figure: peak used memory in percent of the RAM, -1 before the first.
  int GetValue() const { return value_.load(); }
  void CopyHistory(int32_t (&out)[kHistory]);
  IAlarmSource& GetAlarmSource() { return alarm_; }

 private:
  IAlarmSource alarm_;
  int totalMemoryMB_;
  DeviceID* identity_ = nullptr;
  std::mutex mutex_;  // guards history_
  int32_t history_[kHistory];
  std::atomic<int> usedMin_{-1};
  std::atomic<int> usedMax_{-1};
  std::atomic<int> memFree_{-1};
  std::atomic<int> value_{-1};
};
