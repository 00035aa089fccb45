// The messaging layer's view of the device: VexoDevice and its identity, the capture loop's figures and the
// resource monitors, behind IVnxDevice. Also the device's router taps ("CurImage", "State2", "Config", "Mask").
// Any thread; the figures it reads are atomics or guarded by their owners, the system's sampled once a second.
#pragma once

#include <atomic>
#include <functional>

#include "core/SystemFigures.h"
#include "messaging/IVnxDevice.h"
#include "messaging/IVnxMessageConsumer.h"

class CpuLoadMonitor;
class DbgBugReport;
class MemoryMonitor;
class UptimeCounters;
class VexoDevice;

class AppVnxDevice : public IVnxDevice, public IVnxMessageConsumer {
 public:
  AppVnxDevice(VexoDevice* device, UptimeCounters* uptime);

  // The backup manager and the mask file list of the device commands (not owned; null: not available).
  void SetParts(IVnxBackupManager* backups, IVnxMaskFileList* masks) {
    backups_ = backups;
    masks_ = masks;
  }
  // The device's bug report (not owned; null: "DbgGetBugReport" fails).
  void SetBugReport(DbgBugReport* report) { bugReport_ = report; }
  // Live figures of the capture loop.
  void SetFigures(std::function<float()> fps, std::function<bool()> hasInstance) {
    fps_ = std::move(fps);
    hasInstance_ = std::move(hasInstance);
  }

  std::string GetDeviceName() override;
  std::string GetIpAddress() override;
  std::string GetProductName() override;
  std::string GetOptionsString() override;
  IXML_Node* BuildInfoXml() override;
  IXML_Node* BuildVerInfo(bool full) override;
  std::string GetLegalNoticeFilePath() override;
  bool HasAnalysisInstance() override;
  bool AskAnalysis(bool run) override;
  void EndProcess(const char* reason) override;
  bool IsImageInactive() override;
  bool IsNight() override;
  float CurrentFps() override;
  int GetLiveCount() override;
  int GetHardwareUptimeSec() override;
  void GetRamKB(long* total, long* available) override;
  VnxStorageStatus GetStorageStatus() override;
  int GetCameraId() override;
  void ResetSettings(int type) override;
  float GetLegalNoticeSizeMB() override;
  TimeSettings* GetTimeSettings() override;
  NetworkSettings* GetNetworkSettings() override;
  void WriteInstallDate() override;
  IVnxBackupManager* GetBackupManager() override { return backups_; }
  IVnxMaskFileList* GetMaskFileList() override { return masks_; }
  bool CreateBugReport(std::string* path) override;

  // Router taps: "CurImage" to the current-image exchange, "State2" without dest to the night flag,
  // "Config" and "Mask" to the identity's copy of the analysis configuration.
  void OnVnxMessage(const char* kind, const char* dest, IXML_Node* element) override;
  // Registers the taps with the router.
  void AttachToRouter();

 private:
  VexoDevice* device_;
  UptimeCounters* uptime_;
  SystemFigures figures_;  // RAM and storage of the status answer and the data push
  std::function<float()> fps_;
  std::function<bool()> hasInstance_;
  IVnxBackupManager* backups_ = nullptr;
  IVnxMaskFileList* masks_ = nullptr;
  DbgBugReport* bugReport_ = nullptr;
};
