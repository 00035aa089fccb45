// The view areas of the camera as far as the analysis needs them: the state word of the selected view and the
// view-area failsafe (cause 0x100) with its status source. Reading the platform's view areas comes with its binding.
#pragma once

#include "camera/ViewAreaAlarm.h"

class EventManager;

class ViewAreaManager {
 public:
  // The alarm is built on the device's event manager (null: never published).
  explicit ViewAreaManager(EventManager* events);
  virtual ~ViewAreaManager() = default;
  ViewAreaManager(const ViewAreaManager&) = delete;
  ViewAreaManager& operator=(const ViewAreaManager&) = delete;

  // 0 or 1: bit 1 the view changed since the mask was made, bit 2 the view is below the minimum size.
  int TestStateBit(int bit) const;
  // Sets failsafe cause 0x100, the state word and the alarm: changed wins; too small adds bit 2.
  void SetViewAreaFailsafe(bool changed, bool tooSmall);
  ViewAreaAlarm& GetAlarm() { return alarm_; }

 private:
  ViewAreaAlarm alarm_;
};
