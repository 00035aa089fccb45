/*
 * Turns single readings into a short history and an alarm decision. Sample calls the subclass's
 * Read, updates the figures under the mutex and passes the maximum to the alarm source.
 */
#include "core/SensorMonitor.h"

#include "foundation/SampleHistory.h"

SensorMonitor::SensorMonitor(const char* name, int threshold, EventManager* events) : alarm_(events, name) {
  alarm_.AddIntRule(ALARM_WARNING, ALARM_GREATERTHAN, threshold);
  for (int32_t& slot : history_) slot = -1;
}

int SensorMonitor::Sample() {
  int value = Read();
  // -1 is reserved for a failed reading; the history and figures stay untouched.
  if (value == -1) return alarm_.GetState();
  int32_t maximum;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = value;
    PushSample(history_, kHistory, value);
    MinMaxOfValid(history_, kHistory, &min_, &max_);
    maximum = max_;
  }
  // Uses the local copy, so the alarm source runs with the mutex released.
  return alarm_.SetIntValue(maximum) ? 1 : alarm_.GetState();
}

int SensorMonitor::GetValue() {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_;
}

int SensorMonitor::GetMin() {
  std::lock_guard<std::mutex> lock(mutex_);
  return min_;
}

int SensorMonitor::GetMax() {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_;
}
