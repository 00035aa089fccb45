// The device's identity record: device name, product and version, kernel text, camera id and name of the latest
// analysis configuration, install date, CPU model, RAM and storage sizes, the version and device information,
// and the three storage alarm sources. Every field is read and written under the identity mutex, which is never
// held across a file write or a log record; getters return copies.
//
// Files in GetTempDir(): "cameraid" (the camera id, "%d"), "product" (the log source text), "installdate"
// ("%04d/%02d/%02d %02d:%02d:%02d", UTC). Only "cameraid" is read back, at Initialize.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/IAlarmSource.h"

class EventManager;
class IXML_Node;
class NetworkSettings;

// Size and free space of a mounted file system in bytes.
struct StorageFigures {
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;
};
// Reads the figures of a path; false when it cannot. The default asks statvfs.
using StorageProbe = std::function<bool(const std::string& path, StorageFigures* figures)>;

class DeviceID {
 public:
  // Log source "Curbwarden 1.0.1-1", camera id 0, empty name, RAM size 0; takes the process id. The storage
  // sources publish through events (may be null).
  explicit DeviceID(EventManager* events = nullptr);
  virtual ~DeviceID();
  DeviceID(const DeviceID&) = delete;
  DeviceID& operator=(const DeviceID&) = delete;

  // Kernel text, product file, CPU model, RAM size, camera id from its file, install date from install.log.
  void Initialize();

  // Device name (12 upper-case hex digits of the eth0 MAC address); empty when unset.
  std::string GetName();
  void SetName(const char* name);
  // Product name, one blank and the software version.
  std::string GetLogSource();
  void SetLogSource(const char* product, const char* version);
  std::string GetFirmwareText();
  void SetFirmwareText(const char* text);
  std::string GetCpuModel();
  // The firmware text into buffer, cut to size - 1 characters; false without room for any.
  bool FormatKernelVersion(char* buffer, int size);
  // Read again: the CPU model from the kernel's "cpuinfo", the RAM size from the kernel (0 when unknown).
  void RefreshCpuModel();
  void RefreshTotalRam();
  std::string GetInstallDate();
  int32_t GetCameraId();
  // Stores the id; the cameraid file is rewritten when the id changed.
  void SetCameraId(int32_t cameraId);
  pid_t GetProcessId() const { return processId_; }
  // The machine's RAM in megabytes, 0 until Initialize or the setter.
  int32_t GetTotalMemoryMB();
  void SetTotalMemoryMB(int32_t megabytes);

  // Camera id, camera name ("CameraName" of "Global") and text of the analysis' latest configuration element:
  // what a "Config" or "Mask" message of the analysis sets (an element without "CameraId" sets 0).
  void SetSdkConfig(IXML_Node* config);
  // Camera name and text only, the camera id and its file untouched: the configuration the analysis holds at
  // start, kept for the backups while no message has brought one.
  void KeepSdkConfig(IXML_Node* config);
  std::string GetSdkConfig();
  std::string GetCameraName();
  // The configuration the analysis returned at start (null: none).
  void SetDefaultSdkConfig(IXML_Node* config);
  std::string GetDefaultSdkConfig();

  void WriteProductFile();
  void ReadCameraIdFile();
  void ReadInstallDate();
  // The current UTC time as install date, into the installdate file.
  void WriteInstallDate();
  // The install date held, into the installdate file.
  void SaveInstallDate();

  // "Info" whose children are the device information Tags, or one "TagList" child holding them.
  IXML_Node* BuildInfoXml();
  IXML_Node* BuildInfoTagList();
  void BuildDeviceStatusList(std::vector<IXML_Node*>* tags);
  // The network settings whose MAC address the information shows (not owned); else the Ethernet platform's.
  void SetNetworkSettings(NetworkSettings* network) { network_ = network; }

  // Storage of "/usr/local" and of the SD card (under the root prefix).
  int GetUsrLocalTotalMB();
  // Free megabytes, 0 when unknown.
  int GetUsrLocalFreeMB();
  // Used percentage, -1 when unknown.
  int GetUsrLocalUsagePercent();
  int GetSdCardTotalMB();
  int GetSdCardFreeMB();
  // Used percentage, 0 when unknown.
  int GetSdCardUsagePercent();
  // The SD card's file-system type, or "Unmounted" (false) when it is not mounted.
  bool GetSdFilesystemType(std::string* type);
  // Feeds the three storage sources; housekeeping calls it every 60 s.
  void CheckStorageAlarms();
  IAlarmSource& GetNandSource() { return nandSource_; }
  IAlarmSource& GetSdSource() { return sdSource_; }
  IAlarmSource& GetSdFilesystemSource() { return sdFsSource_; }
  // Tests replace the file-system query.
  void SetStorageProbe(StorageProbe probe) { probe_ = std::move(probe); }

 private:
  std::string Locked(const std::string& field);
  bool Probe(const char* path, StorageFigures* figures);

  std::string name_;
  std::string logSource_;
  std::string firmware_;
  std::string cpuModel_;
  std::string cameraName_;
  std::string installDate_;
  std::string sdkConfig_;
  std::string defaultSdkConfig_;
  int32_t cameraId_ = 0;
  int32_t totalMemoryMB_ = 0;
  pid_t processId_;
  std::mutex mutex_;
  NetworkSettings* network_ = nullptr;
  StorageProbe probe_;
  IAlarmSource nandSource_;
  IAlarmSource sdSource_;
  IAlarmSource sdFsSource_;
};

// Product constants.
const char* GetSoftwareVersion();    // "1.0.1-1"
const char* GetAppShortName();       // "KWX"
const char* GetEditionName();        // "ORBITANE"
const char* GetDeviceProductName();  // "Curbwarden"

// Enabled features joined with ";" ("WEBUI"), bounded by size.
void GetOptionsString(char* buffer, int size);

// Build constants of the version information; tests may replace them.
struct VerInfoBuild {
  std::string buildDate;
  std::string buildComputer;
  std::string legalNoticeMd5;
  std::string caBundleMd5;
};
VerInfoBuild GetVerInfoBuild();
void SetVerInfoBuild(const VerInfoBuild& build);
// What this build was made with: its date and computer, and the MD5 of the legal notice and the CA bundle
// that the package ships (generated by the build from those files).
VerInfoBuild GetBuiltVerInfo();
// "VerInfo" with the product items (attributes, or child elements with asElements) and a "Missing" child for
// each package file that is absent or whose MD5 differs from the expected one.
IXML_Node* BuildVerInfo(bool asElements);

// The file-system type of the line of mountsFile whose mount point is exactly mountPoint (octal escapes of
// the file decoded); false when there is none or the file cannot be read.
bool ReadMountFsType(const char* mountPoint, const char* mountsFile, std::string* type);
// ReadMountFsType on the kernel's table of mounts.
bool ReadMountFsTypeByMountPoint(const char* mountPoint, std::string* type);
// The same, false without looking when the mount point does not exist.
bool ReadMountFsTypeIfPresent(const char* mountPoint, std::string* type);
// The SD card's file-system type (type: "Unmounted" when it is not mounted) and the file-system magic of its mount
// point, -1 when that cannot be read.
long GetSdCardFsInfo(std::string* type);
// Group 1 of the first line of the file that matches the extended, newline-sensitive pattern.
bool ReadRegexFromFile(const char* path, const char* pattern, std::string* out);
