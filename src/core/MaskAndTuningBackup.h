// The device's part in backups: the detection masks, the analysis tuning files and the snapshot go into a
// backup; restored masks and tuning files come back under the names the analysis and the preset manager take at
// the next start; and the callback that follows every backup operation (image processing stopped before a
// create or a restore changes anything and restarted when the service says so, the process ended after a
// successful restore, outcomes logged and notified).
//
// Mask folder (GetLocalDataDir()): masque.xml, masque<N>.xml, masque<N>.image.jpg, restore files
// masque.restore.xml and masque<N>.restore.xml, tuning files <device>_IP_<name>.xml. Snapshot: Bin/thumbnail.jpg.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/BackupHooks.h"

class IXML_Node;

// What the hooks need of the device; the device object provides it.
class BackupDevice {
 public:
  virtual ~BackupDevice() = default;
  virtual std::string GetDeviceName() = 0;
  // The analysis's latest configuration text, which stands in for a missing mask ("" when none is known).
  virtual std::string GetDefaultConfig() = 0;
  virtual bool HasActivatedPresets() = 0;
  virtual std::vector<int> QueryPresets() = 0;
  virtual int GetCurrentPreset() = 0;
  // A fresh Bin/thumbnail.jpg (waits a bounded time).
  virtual void RequestCurrentImage(const char* reason) = 0;
  virtual void StopImageProcessing(bool wait) = 0;
  virtual void StartImageProcessing() = 0;
  // Whether an analysis runs now (false after a client's "Stop"): only a running one is shut down for a backup
  // and answers for its image.
  virtual bool AnalysisRuns() { return true; }
  // Publishes a notification element (the caller's) with its subscription mode.
  virtual void NotifyEvent(const char* name, IXML_Node* node, int mode) = 0;
  // Sends a notification element (the caller's) to one client, addressed by its "source" name.
  virtual void NotifyRequester(const std::string& requester, IXML_Node* node) = 0;
  virtual void EndProcess(const char* reason) = 0;
};

class BackUpSourceMaskAndTuning : public BackUpSource {
 public:
  explicit BackUpSourceMaskAndTuning(BackupDevice& device) : device_(device) {}
  void AddFiles(BackupData* backup) override;

 private:
  BackupDevice& device_;
};

class OnBackUpRestoreMaskAndTuning : public OnBackUpRestoreOperation {
 public:
  explicit OnBackUpRestoreMaskAndTuning(BackupDevice& device) : device_(device) {}
  bool RestoreFile(BackupData* backup, const std::string& sourceFolder, const BackupFile& file,
                   RestorePlan* plan) override;
  // The mask folder and the Bin folder (the snapshot).
  std::vector<std::string> DestinationFolders() const override;

 private:
  BackupDevice& device_;
};

class BackupManagerOperationCallBack : public IBackupManagerOperationCallBack {
 public:
  explicit BackupManagerOperationCallBack(BackupDevice& device);
  void OnOperation(BackupManager* manager, BackupData* backup, const BackUpOperationState& state) override;

 private:
  BackupDevice& device_;
};
