// The camera parts as the configuration modules reach them: PTZ tolerances and the out-of-preset switch, the
// platform event keys with their redeclaration, and the enabled view-area names. Register them with the
// configuration manager's targets at start, before the modules load; the owners outlive the targets' users.
#pragma once

#include <string>
#include <vector>

#include "core/ConfigTargets.h"

class PTZPresetManager;
class ViewAreaManager;
class VuroEventManager;

class PtzPresetConfigTarget : public PtzConfigTarget {
 public:
  explicit PtzPresetConfigTarget(PTZPresetManager* presets) : presets_(presets) {}
  float GetPanTolerance() override;
  float GetTiltTolerance() override;
  int GetZoomTolerance() override;
  void SetPanTolerance(float value) override;
  void SetTiltTolerance(float value) override;
  void SetZoomTolerance(int value) override;
  bool GetOutOfPresetAsFailsafe() override;
  void SetOutOfPresetAsFailsafe(bool on) override;

 private:
  PTZPresetManager* presets_;
};

class VuroEventConfigTarget : public PlatformEventConfigTarget {
 public:
  explicit VuroEventConfigTarget(VuroEventManager* events) : events_(events) {}
  bool GetKeyEnabled(const char* key) override;
  void SetKeyEnabled(const char* key, bool on) override;
  int GetKeyType(const char* key) override;
  void SetKeyType(const char* key, int mark) override;
  void Redeclare() override;

 private:
  VuroEventManager* events_;
};

class ViewAreaNamesTarget : public ViewAreaConfigTarget {
 public:
  explicit ViewAreaNamesTarget(ViewAreaManager* viewAreas) : viewAreas_(viewAreas) {}
  std::vector<std::string> GetEnabledViewAreaNames() override;

 private:
  ViewAreaManager* viewAreas_;
};
