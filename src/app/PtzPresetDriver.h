// The capture loop's PTZ side over the preset manager: carries out a pending preset activation and the
// end-of-movement check on the main thread. Main thread only.
#pragma once

#include <cstdint>

#include "app/PresetDriver.h"

class PTZPresetManager;

class PtzPresetDriver : public PresetDriver {
 public:
  explicit PtzPresetDriver(PTZPresetManager* presets) : presets_(presets) {}
  bool HasPendingEvent() override;
  bool ActivateCurrentPreset(std::string* name, int* number) override;
  void AfterActivation() override;
  std::string CurrentPresetName() override;
  int CurrentPresetNumber() override;
  // After a stop, the preset at the new position; while the library cannot tell the position or the presets, the
  // stop stays pending and is looked at again each kUnreadRetryNs (Env clock).
  void MovementStep(const std::function<std::string()>& instanceConfig) override;

  static constexpr int64_t kUnreadRetryNs = 1000000000;

 private:
  PTZPresetManager* presets_;
  int64_t unreadSinceNs_ = -1;  // when a stop was last found unreadable; -1: not waiting
};
