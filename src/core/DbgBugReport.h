// The bug report: one gzip-compressed tar archive of the configuration, the local data, the version
// information, the logs, the platform's parameters, the system logs and the PTZ configuration with its preset
// list. Analysis is stopped while it is built. Requests are serialized; each one replaces the archives of the
// earlier ones.
//
// Archive GetBugReportDir()/<device>_<YYYYMMDDhhmmssmmm>.tar.gz holding the folder <device>_<stamp> with:
// the configuration and local data folders, verinfo.txt, the log folder, axconfigparam.txt, log (the system
// log folder) and PTZPreset (the platform's PTZ configuration plus PTZPresetList.xml). The folder is built beside
// the archive, packed into "<archive>.tmp", flushed and renamed into place, then removed; what a kill leaves (the
// folder, the temporary) goes with the next report.
#pragma once

#include <mutex>
#include <string>

class DeviceID;
class IPModuleManager;
class IXML_Node;

// What the camera layer contributes; registered at start.
class BugReportHooks {
 public:
  virtual ~BugReportHooks() = default;
  // Writes the platform's parameters ("name=value" lines) to path; false when it could not.
  virtual bool WritePlatformParameters(const std::string& path) = 0;
  // Appends the preset entries to list.
  virtual void AppendPresetListXml(IXML_Node* list) = 0;
};

class DbgBugReport {
 public:
  // identity gives the device name and the version information; analysis (may be null) is stopped meanwhile.
  DbgBugReport(DeviceID* identity, IPModuleManager* analysis);
  virtual ~DbgBugReport() = default;
  DbgBugReport(const DbgBugReport&) = delete;
  DbgBugReport& operator=(const DbgBugReport&) = delete;

  // Not owned; null leaves the parameters and the preset list out.
  void SetHooks(BugReportHooks* hooks) { hooks_ = hooks; }

  // Builds the archive; true with its path, false (error logged, path empty) when no archive was made.
  bool Create(std::string* archivePath);
  // Writes <folder>/verinfo.txt; false when it could not.
  bool WriteVerInfo(const std::string& folder);
  bool WritePtzPresetList(const std::string& path);
  // Copies the log folder into folder (as "<folder>/<log folder's name>"); false when it was missing or copied in
  // part (logged).
  bool CopyLogs(const std::string& folder);
  // Create, the archive's path dropped; 0.
  int CreateAndDiscard();

 private:
  bool Build(const std::string& name, const std::string& work);
  // Copies a source folder into the work folder; a missing source is logged and left out.
  bool CopyInto(const char* source, const std::string& destination);

  DeviceID* identity_;
  IPModuleManager* analysis_;
  BugReportHooks* hooks_ = nullptr;
  std::mutex mutex_;
};

// The bug-report folder (file lists offer its archives).
const char* GetBugReportDirName();
