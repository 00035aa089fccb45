// What the messaging layer needs of the device object: identity texts, the analysis instance, the orderly end of
// the process and the figures of the status answer. The device registers itself; tests use a fake. Any thread.
#pragma once

#include <string>

class IVnxBackupManager;
class IVnxMaskFileList;
class IXML_Node;
class NetworkSettings;
class TimeSettings;

// Storage figures of the device identity for the status answer.
struct VnxStorageStatus {
  int nandPercent = 0;
  int nandThreshold = 90;  // first rule of the identity's NAND alarm
  int sdPercent = 0;
  int sdThreshold = 90;  // first rule of its SD alarm
  std::string sdFileSystem;
};

class IVnxDevice {
 public:
  virtual ~IVnxDevice() = default;

  // The device's VNX name (12 upper-case hex digits); "source" of every reply.
  virtual std::string GetDeviceName() = 0;
  // The address the XML-over-TCP service listens on (dotted IPv4).
  virtual std::string GetIpAddress() = 0;
  virtual std::string GetProductName() = 0;
  // The option text of the discovery answer; may be empty.
  virtual std::string GetOptionsString() = 0;
  // New "Info" and "VerInfo" elements owned by the caller; null when not available.
  virtual IXML_Node* BuildInfoXml() = 0;
  virtual IXML_Node* BuildVerInfo(bool full) = 0;
  virtual std::string GetLegalNoticeFilePath() = 0;

  // Whether an analysis instance exists right now.
  virtual bool HasAnalysisInstance() = 0;
  // A client's "Start" (run) or "Stop" of the analysis, in the order they arrive: the later stands. False when the
  // analysis already is as asked.
  virtual bool AskAnalysis(bool run) = 0;
  // Ends the process in order (the stop signal); returns at once.
  virtual void EndProcess(const char* reason) = 0;

  virtual bool IsImageInactive() = 0;
  virtual bool IsNight() = 0;
  virtual float CurrentFps() = 0;
  virtual int GetLiveCount() = 0;
  virtual int GetHardwareUptimeSec() = 0;
  // Total and available RAM in kilobytes; total 0 when unknown.
  virtual void GetRamKB(long* total, long* available) = 0;
  virtual VnxStorageStatus GetStorageStatus() = 0;

  // For the device commands; the defaults stand for a device without these parts.
  // The camera id of the identity (generic commands check theirs against it).
  virtual int GetCameraId() { return 0; }
  // Resets the settings (type 0: restore, 1: defaults), the backups closed first (IVnxBackupManager::CloseForReset);
  // the caller then ends the process.
  virtual void ResetSettings(int type) { (void)type; }
  virtual float GetLegalNoticeSizeMB() { return 0; }
  // Null while the part does not exist.
  virtual IVnxBackupManager* GetBackupManager() { return nullptr; }
  virtual IVnxMaskFileList* GetMaskFileList() { return nullptr; }
  virtual TimeSettings* GetTimeSettings() { return nullptr; }
  virtual NetworkSettings* GetNetworkSettings() { return nullptr; }
  // Stores the current UTC date and time as the install date.
  virtual void WriteInstallDate() {}
  // Builds a bug-report archive and gives its path; false when the device has no bug report or it failed.
  virtual bool CreateBugReport(std::string* path) {
    (void)path;
    return false;
  }
};
