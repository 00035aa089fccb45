// The live values the configuration modules reach, bound to their owners: PTZ tolerances and the out-of-preset
// switch, the platform event keys and their redeclaration, the enabled view-area names, the resource alarm
// sources of the "triggers" module and the status Tags whose triggers follow them. Registered on the main thread
// before the modules load; the platform events and the status manager join once they exist.
#pragma once

#include <memory>

class ConfigTargets;
class CpuLoadMonitor;
class DeviceID;
class MemoryMonitor;
class PTZPresetManager;
class PtzPresetConfigTarget;
class VexoStatusManager;
class ViewAreaManager;
class ViewAreaNamesTarget;
class VuroEventConfigTarget;
class VuroEventManager;

struct CameraConfigWiringParams {
  ConfigTargets* targets = nullptr;  // required
  PTZPresetManager* presets = nullptr;
  ViewAreaManager* viewAreas = nullptr;
  CpuLoadMonitor* cpu = nullptr;
  MemoryMonitor* memory = nullptr;
  DeviceID* identity = nullptr;  // its NAND and SD alarm sources
};

class CameraConfigWiring {
 public:
  // Registers what exists now; the event keys go to the platform event table already.
  explicit CameraConfigWiring(const CameraConfigWiringParams& params);
  // Hands every target back to the configuration's stand-ins.
  ~CameraConfigWiring();
  CameraConfigWiring(const CameraConfigWiring&) = delete;
  CameraConfigWiring& operator=(const CameraConfigWiring&) = delete;

  // A change of the event keys declares the platform events again.
  void AttachPlatformEvents(VuroEventManager* events);
  // A new threshold also becomes the trigger of its status Tag.
  void AttachStatus(VexoStatusManager* status);

 private:
  class StatusTriggers;
  ConfigTargets* targets_;
  std::unique_ptr<PtzPresetConfigTarget> ptz_;
  std::unique_ptr<ViewAreaNamesTarget> viewAreas_;
  std::unique_ptr<VuroEventConfigTarget> events_;
  std::unique_ptr<StatusTriggers> statusTriggers_;
};
