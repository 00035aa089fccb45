// The configuration modules of SubType "System": "failsafe", "image", "watchdog", "log", "stream", "PTZ",
// "axevent", "backUp", "triggers" and "incident". Each writes exactly its table of parameters and keeps no value
// of its own: the live values are those of the failsafe state, the logger, RuntimeSettings and the registered
// targets of the configuration manager.
#pragma once

#include "core/TableConfigModule.h"

class ConfigManager;
class ConfigTargets;
class IAlarmSource;

class ConfigModuleFailsafe : public TableConfigModule {
 public:
  explicit ConfigModuleFailsafe(ConfigTargets& targets);
};

// Any change of "image" acts only after a new start (its restart-needed flag stays set).
class ConfigModuleImage : public TableConfigModule {
 public:
  explicit ConfigModuleImage(ConfigTargets& targets);
  void SetFromXml(IXML_Node* node, IXML_Node* received) override;
};

class ConfigModuleWatchdog : public TableConfigModule {
 public:
  explicit ConfigModuleWatchdog(ConfigTargets& targets);
};

class ConfigModuleLog : public TableConfigModule {
 public:
  explicit ConfigModuleLog(ConfigManager& manager);
};

class ConfigModuleStream : public TableConfigModule {
 public:
  ConfigModuleStream();
};

class ConfigModulePTZ : public TableConfigModule {
 public:
  explicit ConfigModulePTZ(ConfigTargets& targets);
};

// Platform event keys; a change declares the platform events again once per applied configuration.
class ConfigModuleAXEvent : public TableConfigModule {
 public:
  explicit ConfigModuleAXEvent(ConfigTargets& targets);
  bool ApplyChanges(IXML_Node* node) override;

 private:
  ConfigTargets& targets_;
};

class ConfigModuleBackUp : public TableConfigModule {
 public:
  explicit ConfigModuleBackUp(ConfigTargets& targets);
};

// Thresholds of the resource alarm sources; a change also updates the published Tag's trigger.
class ConfigModuleTriggers : public TableConfigModule {
 public:
  explicit ConfigModuleTriggers(ConfigTargets& targets);

 private:
  void SetThreshold(IAlarmSource* source, int value);
  ConfigTargets& targets_;
};

class ConfigModuleIncident : public TableConfigModule {
 public:
  explicit ConfigModuleIncident(ConfigTargets& targets);
};
