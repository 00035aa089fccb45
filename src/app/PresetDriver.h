// The PTZ side of the capture loop: a preset change marked by the platform's events is carried out on the
// loop's next pass while an analysis instance exists. A build without PTZ presets uses none.
#pragma once

#include <functional>
#include <string>

class PresetDriver {
 public:
  virtual ~PresetDriver() = default;
  virtual bool HasPendingEvent() = 0;
  // Activates the pending preset; true with its name and number when a new preset became active.
  virtual bool ActivateCurrentPreset(std::string* name, int* number) = 0;
  // After every activation attempt: the preset's mask changes and its restored mask go to the analysis.
  virtual void AfterActivation() = 0;
  // The preset the analysis runs under (name at most 32 characters).
  virtual std::string CurrentPresetName() = 0;
  virtual int CurrentPresetNumber() = 0;
  // The end-of-movement step of each pass; instanceConfig gives the running instance's configuration text,
  // empty when there is no instance.
  virtual void MovementStep(const std::function<std::string()>& instanceConfig) = 0;
};
