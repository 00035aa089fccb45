// The "PtzStatus" status source: WARNING while the preset state text differs from "OK"; published only when
// that alarm state changes, while GetStateText always gives the newest text.
#pragma once

#include <atomic>
#include <utility>

#include "core/IAlarmSource.h"

class PTZPresetAlarm : public IAlarmSource {
 public:
  enum { OK = 0, UNKNOWN_PRESET = 1, PRESET_LOCATION_CHANGED = 2, OUT_OF_PRESET = 3 };

  explicit PTZPresetAlarm(EventManager* events);
  void SetState(int state);
  const char* GetStateText() const { return StateText(state_.load()); }
  // "OK" for any state other than 1 to 3.
  static const char* StateText(int state);
  // The state's text with its level: 2 for "PresetLocationChanged", 1 for every other.
  static std::pair<const char*, int> DescribeState(int state);

 private:
  std::atomic<int> state_{OK};
};
