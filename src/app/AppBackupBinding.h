// The device's and the configuration's parts in backups, bound to the backup manager at start: the
// configuration files and the masks, tuning files and snapshot as sources, the device's callback (image
// processing stopped around a create and before a restore, without waiting once the program's stop has answered
// the backups; the process ended after a restore), and the restore destinations (masks and tuning first, then the
// configuration). Lives as long as the manager; built and attached on the main
// thread before the backup service starts, then used on the service's thread.
#pragma once

#include <memory>

class BackUpSourceConfig;
class BackUpSourceMaskAndTuning;
class BackupManager;
class BackupManagerOperationCallBack;
class ConfigManager;
class OnBackUpRestoreConfigOperation;
class OnBackUpRestoreMaskAndTuning;
class PTZPresetManager;
class VexoDevice;

struct AppBackupBindingParams {
  VexoDevice* device = nullptr;          // required
  ConfigManager* configuration = nullptr;  // required
  PTZPresetManager* presets = nullptr;   // null: a camera without presets
};

class AppBackupBinding {
 public:
  explicit AppBackupBinding(const AppBackupBindingParams& params);
  ~AppBackupBinding();
  AppBackupBinding(const AppBackupBinding&) = delete;
  AppBackupBinding& operator=(const AppBackupBinding&) = delete;

  // Registers the sources, the callback and the restore operations, in that order, then removes the restore
  // temporaries a stopped restore left in their folders.
  void Attach(BackupManager& manager);

 private:
  class Device;
  std::unique_ptr<Device> device_;
  std::unique_ptr<BackUpSourceConfig> configSource_;
  std::unique_ptr<BackUpSourceMaskAndTuning> maskSource_;
  std::unique_ptr<BackupManagerOperationCallBack> callback_;
  std::unique_ptr<OnBackUpRestoreMaskAndTuning> maskRestore_;
  std::unique_ptr<OnBackUpRestoreConfigOperation> configRestore_;
};
