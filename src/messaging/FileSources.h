// The sources of file lists, each listing the files of one kind as FileInfo entries: log files, the legal notice,
// the configuration module files, backup archives, detection masks and bug reports. A source is built for one
// list request and lists once; it owns its entries. One thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messaging/FileInfo.h"

class IVnxBackupManager;
class IVnxDevice;
class IXML_Node;

class FileSource {
 public:
  explicit FileSource(int typeCode) : typeCode_(typeCode) {}
  virtual ~FileSource() = default;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Appends the source's entries to its own list.
  virtual void ListFiles() = 0;
  int GetTypeCode() const { return typeCode_; }
  const std::vector<std::unique_ptr<FileInfo>>& Files() const { return files_; }

 protected:
  void Add(FileInfo* file) { files_.emplace_back(file); }

 private:
  std::vector<std::unique_ptr<FileInfo>> files_;
  int typeCode_;
};

// The logger's log files, in its order, with its log folder.
class LogFileSource : public FileSource {
 public:
  LogFileSource() : FileSource(kFileTypeLog) {}
  void ListFiles() override;
};

// The legal notice in the package's Bin folder, with the size the device reports.
class LegalNoticeFileSource : public FileSource {
 public:
  explicit LegalNoticeFileSource(float sizeMB) : FileSource(kFileTypeLegalNotice), sizeMB_(sizeMB) {}
  void ListFiles() override;

 private:
  float sizeMB_;
};

// The module files of the configuration manager.
class ConfigFileSource : public FileSource {
 public:
  ConfigFileSource() : FileSource(kFileTypeConfig) {}
  void ListFiles() override;
};

// The archives of each backup type folder (Auto, Manual, Upload), each folder's newest first, with their manifests.
class BackupFileListSource : public FileSource {
 public:
  explicit BackupFileListSource(IVnxBackupManager* manager) : FileSource(kFileTypeBackup), manager_(manager) {}
  void ListFiles() override;

 private:
  IVnxBackupManager* manager_;
};

// What the PTZ preset side lists as mask files (name and size); the camera layer provides it.
struct VnxMaskFile {
  std::string name;
  float sizeMB = 0;
};
class IVnxMaskFileList {
 public:
  virtual ~IVnxMaskFileList() = default;
  virtual std::vector<VnxMaskFile> ListMaskFiles() = 0;
};

// The mask files, with the local data folder as path.
class MaskFileSource : public FileSource {
 public:
  explicit MaskFileSource(IVnxMaskFileList* masks) : FileSource(kFileTypeMask), masks_(masks) {}
  void ListFiles() override;

 private:
  IVnxMaskFileList* masks_;
};

// The regular files ending in ".tar.gz" of the bug-report folder, in directory order.
class BugReportFileSource : public FileSource {
 public:
  BugReportFileSource() : FileSource(kFileTypeBugReport) {}
  void ListFiles() override;
};

// The two protocols list the same sources but not in the same order: HTTP "getfilelist" puts the masks before
// the backups, the XML-over-TCP command "GetFileList" the backups before the masks.
enum class FileListOrder { kMasksBeforeBackups, kBackupsBeforeMasks };

// The device's "FileList" for a type filter (GetFileListXml) over the sources in that order: logs, legal notice,
// configuration, then masks and backups as the order says, bug reports; a new element (the caller's).
// device may be null: no legal notice size, backups or masks.
IXML_Node* BuildDeviceFileListXml(IVnxDevice* device, const char* filter,
                                  FileListOrder order = FileListOrder::kMasksBeforeBackups);
