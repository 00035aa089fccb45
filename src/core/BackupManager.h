// The keeper of backups: the backup root with its "Auto", "Manual" and "Upload" folders, the device identity
// written into every manifest, the registered sources, restore operations and callbacks, and the operations
// that make, open and check, list, delete and prune backups. Requests from clients are queued to its service.
//
// Threads: the lists are filled at start before the service runs. One manager lock serializes the service's
// work (requests, pruning, manifest copies) with deletes asked from other threads.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/BackupData.h"
#include "core/BackupHooks.h"
#include "core/ConfigTargets.h"

class BackupService;
class ConfigManager;

class BackupManager : public BackupConfigTarget {
 public:
  BackupManager(const std::string& root, const std::string& hardware, const std::string& device,
                const std::string& product, const std::string& version);
  ~BackupManager() override;
  BackupManager(const BackupManager&) = delete;
  BackupManager& operator=(const BackupManager&) = delete;

  void AddSource(BackUpSource* source);
  void AddCallback(IBackupManagerOperationCallBack* callback);
  void AddRestoreOperation(OnBackUpRestoreOperation* operation);
  const std::vector<OnBackUpRestoreOperation*>& GetRestoreOperations() const { return restoreOperations_; }

  // lastChange gives the time of the last configuration change (seconds), uptime the process's age (seconds);
  // either may be null (no automatic backup then).
  void StartService(ConfigManager* configuration, std::function<long()> uptime);
  void StopService();
  BackupService& GetService() { return *service_; }

  // Queue a request; 0. A refused request (bad names) is notified and logged as an ERROR at once, -1.
  int RequestCreateBackUp(const std::string& requester, int type, const std::string& description);
  int RequestRestoreBackUp(const std::string& requester, const std::string& archiveName, const std::string& typeFolder,
                           bool forceHardware, bool forceProduct, bool forceVersion, const std::string& fileList,
                           const std::string& typeList, const std::string& excludeList);

  // A packaged new backup, or null (state ERROR with the reason).
  std::unique_ptr<BackupData> CreateBackUpData(int type, const std::string& description, BackUpOperationState* state);
  // The backup opened and checked; null when its names are refused. State ERROR on any failure.
  std::unique_ptr<BackupData> OpenBackUp(const std::string& archiveName, bool forceHardware, bool forceProduct,
                                         bool forceVersion, const std::string& typeFolder, BackUpOperationState* state);
  bool CheckCompatibility(BackupData* backup, bool forceHardware, bool forceProduct, bool forceVersion,
                          BackUpOperationState* state);

  // Archive names of a type folder ("BACKUP*.tar.gz"), in directory order.
  std::vector<std::string> ListBackUps(int type);
  // Removes the archive, its manifest copy and any leftover folder, and notifies; 1, or 0 for refused names.
  int DeleteBackUp(const std::string& archiveName, const std::string& typeFolder);
  // The name with the oldest modification time (the first among equals); empty when none can be read.
  std::string FindOldestBackUp(const std::vector<std::string>& names, const std::string& typeFolder);
  void PruneAutoBackUps();
  void PruneUploadBackUps();
  void PruneManualBackUps();
  // Writes the manifest copy of an archive that has none, from the archive's own backup.xml.
  void ExtractManifestCopy(const std::string& archiveName, const std::string& typeFolder);
  void ExtractManifestCopies(int type);
  void NotifyCallbacks(BackupData* backup, const BackUpOperationState& state);

  const std::string& GetRootFolder() const { return root_; }
  std::string GetUploadFolder() const { return root_ + "/Upload"; }
  unsigned GetMaxManualBackups() const { return maxManual_.load(); }
  void SetMaxManualBackups(unsigned count) { maxManual_.store(count); }
  std::recursive_mutex& Lock() { return mutex_; }
  // Bounds on what opening an archive or reading its manifest may expand to; set before the service starts.
  void SetExpansionLimits(const BackupExpansionLimits& limits) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    limits_ = limits;
    withoutManifest_.clear();
  }

  // The "backUp" module's settings: the schedule of the service and the manual limit.
  BackupSettings GetBackupSettings() override;
  void SetBackupSettings(const BackupSettings& settings) override;

 private:
  void Prune(int type, size_t keep);

  std::string root_;
  std::string hardware_;
  std::string device_;
  std::string product_;
  std::string version_;
  std::vector<BackUpSource*> sources_;
  std::vector<IBackupManagerOperationCallBack*> callbacks_;
  std::vector<OnBackUpRestoreOperation*> restoreOperations_;
  std::unique_ptr<BackupService> service_;
  std::atomic<unsigned> maxManual_{10};
  BackupExpansionLimits limits_;
  // Archives without a readable manifest, with the modification time they had then.
  std::map<std::string, time_t> withoutManifest_;
  std::recursive_mutex mutex_;
};
