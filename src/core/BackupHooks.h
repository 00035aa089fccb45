// How the rest of the system takes part in backups: sources add their files to a backup being made, restore
// operations say where each restored file goes (the restore then writes all of them or none), callbacks follow
// every operation. Implementers own them; the backup manager keeps pointers.
#pragma once

#include <string>
#include <vector>

#include "core/BackupTypes.h"

class BackupData;
class BackupFile;
class BackupManager;

// The files a restore will write: each source (in the extraction folder) to its destination, and the text of
// the log record once done.
struct RestorePlan {
  struct Entry {
    std::string source;
    std::string destination;
    std::string fileName;
  };
  std::vector<Entry> entries;
  void Add(const std::string& source, const std::string& destination, const std::string& fileName) {
    entries.push_back(Entry{source, destination, fileName});
  }
};

class BackUpSource {
 public:
  virtual ~BackUpSource() = default;
  // Adds files with BackupContent::AddFile, AddFileData or AddFileCopy.
  virtual void AddFiles(BackupData* backup) = 0;
};

class OnBackUpRestoreOperation {
 public:
  virtual ~OnBackUpRestoreOperation() = default;
  // True when this operation takes care of the file (planned or deliberately skipped), which ends its restore.
  // sourceFolder is the extraction subfolder of the file's type.
  virtual bool RestoreFile(BackupData* backup, const std::string& sourceFolder, const BackupFile& file,
                           RestorePlan* plan) = 0;
  // The folders its destinations are in (where a stopped restore may have left its temporaries).
  virtual std::vector<std::string> DestinationFolders() const = 0;
};

class IBackupManagerOperationCallBack {
 public:
  virtual ~IBackupManagerOperationCallBack() = default;
  // backup may be null (a create that is starting or failed).
  virtual void OnOperation(BackupManager* manager, BackupData* backup, const BackUpOperationState& state) = 0;
};
