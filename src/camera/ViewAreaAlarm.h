// The "ViewAreaStatus" status source: WARNING while the view state text differs from "OK". Also holds the
// view-area state word (bit 1: changed since the mask was made, bit 2: below the minimum size).
#pragma once

#include <atomic>

#include "core/IAlarmSource.h"

class ViewAreaAlarm : public IAlarmSource {
 public:
  enum { OK = 0, PROPERTIES_CHANGED = 1, INVALID_DIMENSION = 2 };

  explicit ViewAreaAlarm(EventManager* events);
  // Logs the change of text, then publishes when the alarm state changes.
  void SetState(int state);
  const char* GetStateText() const { return StateText(state_.load()); }
  static const char* StateText(int state);
  // The text now is "ViewAreaPropertiesChanged".
  bool IsPropertiesChanged() const { return state_.load() == PROPERTIES_CHANGED; }

  std::atomic<int> stateWord{0};

 private:
  std::atomic<int> state_{OK};
};
