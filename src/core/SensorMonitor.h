// A sensor watched as an alarm source: each sample reads a value, keeps the last six and hands their maximum
// to the source, whose one rule warns above the threshold. Subclasses say where the value comes from.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/IAlarmSource.h"

class EventManager;

class SensorMonitor {
 public:
  static constexpr int kHistory = 6;

  // name is not copied.
  SensorMonitor(const char* name, int threshold, EventManager* events);
  virtual ~SensorMonitor() = default;
  SensorMonitor(const SensorMonitor&) = delete;
  SensorMonitor& operator=(const SensorMonitor&) = delete;

  // The current reading, -1 when there is none.
  virtual int Read() = 0;
  // Reads and records one value; 1 after a change of state was published, else the current state. A failed
  // reading records nothing.
  int Sample();

  int GetValue();
  int GetMin();
  int GetMax();
  IAlarmSource& GetAlarmSource() { return alarm_; }

 private:
  IAlarmSource alarm_;
  std::mutex mutex_;  // guards the figures against readers on other threads
  int value_ = -1;
  int32_t history_[kHistory];
  int32_t min_ = -1;
  int32_t max_ = -1;
};
