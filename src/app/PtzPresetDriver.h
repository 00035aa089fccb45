// The capture loop's PTZ side over the preset manager: carries out a pending preset activation and the
// end-of-movement check on the main thread. Main thread only.
#pragma once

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
  void MovementStep(const std::function<std::string()>& instanceConfig) override;

 private:
  PTZPresetManager* presets_;
};
