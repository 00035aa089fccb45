// The whole configuration of the device: the configuration modules in their fixed order, loaded once at start,
// handed out as one "Config" element, changed parameter by parameter from a received "Config", saved per module.
// Also keeps the time of the last configuration change and times out a raised log verbosity.
//
// Time files in GetTempDir(), each one decimal number of seconds since the epoch ("%ld"), no other text:
//   "lastconfigupdatetime"   the last configuration change;
//   "lastloglevelchangetime" when the raised log verbosity started (absent while none is timed).
//
// Threads: ApplyConfigXml, GetConfigXml, SaveAll, CheckLogLevelExpiry and the module-file operations run under the
// one configuration mutex (ConfigMutex), so changes arriving over XML-over-TCP and HTTP together are serialized.
// The module list grows only while "datapush" is loaded at start and is always walked by index.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ConfigModule.h"
#include "core/ConfigTargets.h"

class ConfigProfile;
class IXML_Node;

class ConfigManager {
 public:
  // The process-wide manager, created on first use.
  static ConfigManager* GetInstance();

  // Creates the modules in their fixed order (tests may make their own manager).
  ConfigManager();
  virtual ~ConfigManager();
  ConfigManager(const ConfigManager&) = delete;
  ConfigManager& operator=(const ConfigManager&) = delete;

  // The live values of higher layers; register them before ReloadAll.
  ConfigTargets& Targets() { return targets_; }

  // Start-up: legacy "config" file, ".cfg" files, every module loaded, the log-level timer, the last update
  // time. Returns whether "lastconfigupdatetime" could be read.
  bool ReloadAll();
  void ImportLegacyConfig();
  void ImportCfgFiles();
  void LoadAll();
  // Rewrites every module file from the current values.
  void SaveAll();

  // New "Config" element with one "Pars" per module in list order; the caller deletes it.
  IXML_Node* GetConfigXml(bool all);
  // Applies every "Pars" child (by its "Module" attribute, exact case); 1 when a change needs the process to
  // end and start again, else 0. Logs "Number of parameters updated: [%d]".
  int ApplyConfigXml(IXML_Node* config);
  // Number of parameters of that module whose value changed and was saved.
  int ApplyModuleXml(IXML_Node* received, ConfigModule* module);
  // 1 when the received Par changed its value in node; a refused value is logged with the module's name.
  int ApplyParValue(ConfigModule* module, IXML_Node* node, IXML_Node* received);

  // Takes ownership; used for the data-push channel modules.
  void AddModule(std::unique_ptr<ConfigModule> module);
  ConfigModule* FindModule(const char* name);
  int GetModuleCount();
  // Module index (list order), null when out of range.
  ConfigModule* GetModule(int index);
  // Names of the modules, in list order.
  std::vector<std::string> GetModuleNames();
  // The module files as (file name, folder) pairs, in list order, for the file listings.
  std::vector<std::pair<std::string, std::string>> GetModuleFiles();
  // Deletes the module files (with all false, a "network" file stays).
  void DeleteModuleFiles(bool all);

  bool IsAdvancedMode() const { return advancedMode_.load(); }
  void SetAdvancedMode(bool on);

  int GetLogLevelResetHours() const { return logLevelResetHours_.load(); }
  // Stores the hours and starts the expiry clock at the current time.
  void SetLogLevelResetHours(int hours);
  // Start: with a verbosity of 2 or more, takes the start of its timing from "lastloglevelchangetime" (or now).
  void OnLogLevelChanged();
  // 1 when a raised verbosity expired and was set back to 1 (also in the "log" module file).
  int CheckLogLevelExpiry();
  void ClearLogLevelChangeTime();
  long GetLogLevelChangeTime() const { return logLevelChangeTime_.load(); }

  bool ReadLastConfigUpdateTime();
  // Stores now as the last configuration change (and in its file); every part that changes stored
  // configuration calls it.
  void TouchLastConfigUpdateTime();
  long GetLastConfigUpdateTime() const { return lastConfigUpdateTime_.load(); }

  // Profiles: the values of the profiles named by the "profile" module pushed into the other modules.
  void ApplyProfiles();
  void ApplyProfileToModules(const ConfigProfile& profile);

 private:
  static long Now();
  std::string TempFilePath(const char* name) const;

  ConfigTargets targets_;
  std::vector<std::unique_ptr<ConfigModule>> modules_;
  std::atomic<bool> advancedMode_{false};
  std::atomic<long> logLevelChangeTime_{-1};
  std::atomic<int> logLevelResetHours_{24};
  std::atomic<long> lastConfigUpdateTime_;
  std::mutex updateTimeMutex_;  // guards the last update time's file
};

// Entry points over the process-wide manager.
IXML_Node* GetConfigXml();
bool ReloadAllConfig();
int ApplyConfigXml(IXML_Node* config);
// Restarts the data-push channels when a change marked them.
void ApplyDataPushChanges();
