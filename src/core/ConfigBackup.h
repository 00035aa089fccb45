// The configuration manager's part in backups: every module file as a backup file of type "Config" (sub type
// the module's SubType), and the restore of such files into the configuration folder (module name + ".xml"
// only; they take effect at the next start).
#pragma once

#include <string>
#include <vector>

#include "core/BackupHooks.h"

class ConfigManager;

class BackUpSourceConfig : public BackUpSource {
 public:
  explicit BackUpSourceConfig(ConfigManager& manager) : manager_(manager) {}
  void AddFiles(BackupData* backup) override;

 private:
  ConfigManager& manager_;
};

class OnBackUpRestoreConfigOperation : public OnBackUpRestoreOperation {
 public:
  explicit OnBackUpRestoreConfigOperation(ConfigManager& manager) : manager_(manager) {}
  // Files of type 3: planned when named after a module, skipped (logged) otherwise; other types: false.
  bool RestoreFile(BackupData* backup, const std::string& sourceFolder, const BackupFile& file,
                   RestorePlan* plan) override;
  // The configuration folder.
  std::vector<std::string> DestinationFolders() const override;

 private:
  ConfigManager& manager_;
};
