// One listed file (name, folder, size in MB) with its "File" XML entry, a backup archive's entry with its manifest
// properties, and the file-type vocabulary of file lists. Plain values, one thread at a time.
#pragma once

#include <string>
#include <utility>
#include <vector>

class IXML_Node;
class IVnxBackupManager;

// File-type codes of list requests and entries.
enum FileTypeCode {
  kFileTypeAll = 0,
  kFileTypeMeasure = 1,
  kFileTypeIndividualMeasure = 2,
  kFileTypeLog = 3,
  kFileTypeBackup = 4,
  kFileTypeLegalNotice = 5,
  kFileTypeConfig = 6,
  kFileTypeBugReport = 9,
  kFileTypeMask = 10,
  kFileTypeNone = 11
};

// Ignoring case: "" 0, "MEASURE" 1, "INDIVIDUALMEASURE" 2, "LOG" 3, "BACKUP" 4, "LEGALNOTICE" 5, "CONFIG" 6,
// "BUGREPORT" 9, "MASK" 10; "ALL" and anything else 11. Null reads as "".
int FileTypeFromKeyword(const char* keyword);
// The keyword written for a code ("ALL" for 0, "" for one without keyword).
const char* FileTypeKeyword(int code);

class FileInfo {
 public:
  FileInfo() = default;
  virtual ~FileInfo() = default;

  void SetFileName(const std::string& name) { name_ = name; }
  void SetFilePath(const std::string& path) { path_ = path; }
  void SetSizeMB(float sizeMB) { sizeMB_ = sizeMB; }
  // Size from the file name in folder; unchanged when it cannot be read.
  void SetFromFile(const std::string& name, const std::string& folder);
  const std::string& GetFileName() const { return name_; }
  const std::string& GetFilePath() const { return path_; }
  float GetSizeMB() const { return sizeMB_; }

  // "File" with "Type" (the code's keyword), "FileName", "FilePath", "SizeMB" ("%.3f"). Caller owns it.
  virtual IXML_Node* ToXml(int typeCode);

 private:
  std::string name_;
  std::string path_;
  float sizeMB_ = 0;
};

// A backup archive: its entry adds the manifest's identification when the manager can read it.
class BackUpFileInfo : public FileInfo {
 public:
  BackUpFileInfo(const std::string& manifestPath, IVnxBackupManager* manager)
      : manifestPath_(manifestPath), manager_(manager) {}
  IXML_Node* ToXml(int typeCode) override;

 private:
  std::string manifestPath_;
  IVnxBackupManager* manager_;
};
