// One backup: an archive <root>/<type>/<base>.tar.gz holding the folder <base> with "backup.xml" and one
// subfolder per file type, plus the manifest copy <base>.tar.gz.xml beside it. A BackupData stages a new
// backup or extracts an existing one in <root>/<type>/<base>, and removes that folder when destroyed.
// A new archive is written as <base>.tar.gz.temp, flushed and renamed into place, and only then gets its
// manifest copy: a kill leaves the staging folder, the temporary or an archive without its copy, never a cut
// archive under its name (the manager removes such leftovers at start).
//
// Manifest "backup.xml", one line: <Backup><BackUpIdentification>...</BackUpIdentification>
//   <BackupContent><FileList><File><Name/><Path/><FileType/><FileSubType/><MD5/></File>...</FileList>
//   </BackupContent></Backup>
// Base name BACKUP_<hardware>_<product>_<version>_<type>_YYYYMMDD_hhmmss (UTC).
//
// Nothing runs through a shell: files are copied by foundation routines, tar makes archives from an argument
// vector, and an archive is read in-process: refused when a member is absolute, holds "..", is a link or a device,
// or lies outside <base>, and when it expands past its limits. Every name taken from a manifest is checked before
// a path is formed from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/BackupHooks.h"
#include "core/BackupIdentification.h"
#include "core/GzipReader.h"
#include "core/BackupTypes.h"

class IXML_Node;

// A restored file is written beside its destination under its name plus this suffix, then renamed over it; a stop
// in between leaves it, and the manager removes such files at start (BackupManager::RemoveRestoreLeftovers).
constexpr const char* kRestoreTemporarySuffix = ".restoring";

// What reading a backup archive may write or hold: the expanded stream at most ceilingBytes; the extracted
// members, counted as the file system spends them (whole blocks, at least one per file and folder, and their
// folder entries), at most ceilingBytes and never so much that less than keepFreeBytes stay free; a manifest
// read from an archive at most manifestBytes.
struct BackupExpansionLimits {
  uint64_t ceilingBytes = 64ull * 1024 * 1024;
  uint64_t keepFreeBytes = kFlashKeepFreeBytes;
  uint64_t manifestBytes = 1024 * 1024;
  size_t maxMembers = 10000;
};

class BackupFile {
 public:
  BackupFile(const std::string& name, const std::string& folder, unsigned type, const std::string& subType)
      : name_(name), folder_(folder), type_(type), subType_(subType) {}

  IXML_Node* ToXml() const;
  // Null unless Name, Path, FileType and MD5 have text, the name is plain and the type known.
  static std::unique_ptr<BackupFile> FromXml(IXML_Node* node);
  // The digest of <backupFolder>/<type name>/<name> equals the stored one (ignoring case); an unreadable file
  // never matches.
  bool CheckMd5(const std::string& backupFolder) const;

  const std::string& GetName() const { return name_; }
  const std::string& GetFolder() const { return folder_; }
  unsigned GetType() const { return type_; }
  const std::string& GetSubType() const { return subType_; }
  const std::string& GetMd5() const { return md5_; }
  void SetMd5(const std::string& md5) { md5_ = md5; }
  // Already in the staging folder (written or copied when added).
  bool IsPlaced() const { return placed_; }
  void SetPlaced() { placed_ = true; }

 private:
  std::string name_;
  std::string folder_;
  unsigned type_;
  std::string md5_;
  std::string subType_;
  bool placed_ = false;
};

class BackupData {
 public:
  // A new backup: base name from the identity and the current UTC time, staging folder made.
  BackupData(const std::string& root, const std::string& hardware, const std::string& product,
             const std::string& version, int type);
  // An existing archive of a type folder; nothing is read. Both names must have been checked.
  BackupData(const std::string& root, const std::string& archiveName, const std::string& typeFolder);
  virtual ~BackupData();
  BackupData(const BackupData&) = delete;
  BackupData& operator=(const BackupData&) = delete;

  // --- Content ---
  // An existing file, copied at Package; null when it does not exist.
  BackupFile* AddFile(const std::string& name, const std::string& folder, unsigned type, const std::string& subType);
  // Bytes written into the staging folder under name; null when they cannot be written.
  BackupFile* AddFileData(const std::string& name, const std::string& folder, unsigned type,
                          const std::string& subType, const std::string& bytes);
  // A copy made now under another name; null when it cannot be made.
  BackupFile* AddFileCopy(const std::string& name, const std::string& sourceFolder, unsigned type,
                          const std::string& subType, const std::string& destinationName);
  const std::vector<std::unique_ptr<BackupFile>>& GetFiles() const { return files_; }
  // The first file of exactly that name, null when none.
  const BackupFile* FindFile(const std::string& name) const;
  // Every name of the ";"-separated list is a file of the backup; else "Missing File <name>" in state (may be
  // null) for the first that is not, and false.
  bool CheckFilesPresent(const std::string& nameList, BackUpOperationState* state) const;
  // The name is one of the ";"-separated excluded names (exactly).
  static bool IsExcluded(const std::string& name, const std::string& excludeList);
  BackupIdentification& GetIdentification() { return identification_; }

  // Copies the files, writes the manifest, makes the archive, then the manifest copy; false (reason in state,
  // neither archive nor copy left) on failure.
  bool Package(BackUpOperationState* state);
  // Extracts the archive within the limits, each member checked before it is written, then reads the manifest;
  // false (reason in state, nothing left of the extraction) on failure.
  bool Open(BackUpOperationState* state, const BackupExpansionLimits& limits = BackupExpansionLimits());
  // Every file's digest matches; else "MD5 error on file %s/%s".
  bool CheckAllMd5(BackUpOperationState* state) const;
  // Restores the files selected by the lists (file names, else type entries, else all) less the excluded ones:
  // the restore operations plan each file, then every planned file is written to a temporary beside its
  // destination (its name plus kRestoreTemporarySuffix) and all are renamed only when all are written. -1
  // (reason in state, nothing changed) on failure, else the number of files restored.
  int RestoreFiles(const std::string& fileList, const std::string& typeList, const std::string& excludeList,
                   const std::vector<OnBackUpRestoreOperation*>& operations, BackUpOperationState* state);

  const std::string& GetFolder() const { return folder_; }
  const std::string& GetBaseName() const { return baseName_; }
  const std::string& GetTypeFolder() const { return typeFolder_; }
  std::string GetArchivePath() const { return folder_ + ".tar.gz"; }
  void RemoveFolder();
  // The folder is another operation's (BackupManager::InUse): destruction leaves it.
  void LeaveFolder() { leaveFolder_ = true; }

 private:
  bool ReadManifest(BackUpOperationState* state);
  std::vector<const BackupFile*> Select(const std::string& fileList, const std::string& typeList,
                                        const std::string& excludeList) const;

  std::string root_;
  std::string typeFolder_;
  std::string baseName_;
  std::string folder_;
  std::vector<std::unique_ptr<BackupFile>> files_;
  BackupIdentification identification_;
  bool leaveFolder_ = false;
};

// Removes the folder at path and everything below it, links as names; anything else found at path (a file, a link)
// is left: the folder of an archive is only ever one an operation made. True when no folder is left there.
bool RemoveWorkFolder(const std::string& path);

// Flushes the file system that holds path (every file system when path cannot be opened): what a removal changed
// reaches the flash without waiting for the other file systems.
void SyncFileSystemOf(const std::string& path);

// Lower-case hex MD5 of a file; empty when it cannot be read.
std::string ComputeFileMd5(const std::string& path);
