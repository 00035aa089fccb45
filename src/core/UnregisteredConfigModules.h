// Configuration modules that the configuration manager does not register: "lenstype" (no parameters),
// "profile" (traffic_direction) and "videoclip" (AutomaticVideoClipUpload). They can be added to a manager with
// ConfigManager::AddModule; "time" is with the time settings.
#pragma once

#include <atomic>

#include "core/TableConfigModule.h"

class ConfigModuleLensType : public ConfigModule {
 public:
  ConfigModuleLensType();
  IXML_Node* ToXml(bool all) override;
  void SetParam(const char* name, IXML_Node* par) override;
};

// traffic_direction: "outgoing" or "incoming"; the module keeps the direction itself (1 incoming).
class ConfigModuleProfile : public TableConfigModule {
 public:
  ConfigModuleProfile();
  int GetDirection() const { return direction_.load(); }

 private:
  std::atomic<int> direction_{0};
};

// AutomaticVideoClipUpload: RuntimeSettings' clip upload switch.
class ConfigModuleSequence : public TableConfigModule {
 public:
  ConfigModuleSequence();
};
