/*
 * Translates backup codes to and from their texts and judges the names a restore request carries.
 * Each reverse lookup walks the codes through its own forward function, so both directions share
 * one table. The name checks build on each other: a restore request is checked by folder, archive
 * and lists, and each list is split into entries judged as plain names. Nothing here keeps state
 * or touches the disk.
 */
#include "core/BackupTypes.h"

#include <strings.h>

#include <cstring>

#include "foundation/CheckedPath.h"

const char* BackupOperationName(unsigned operation) {
  switch (operation) {
    case kBackupOpCreate: return "Create";
    case kBackupOpRestore: return "Restore";
    case kBackupOpDelete: return "Delete";
    default: return "None";
  }
}

const char* BackupResultName(unsigned result) {
  switch (result) {
    case kBackupStarting: return "STARTING";
    case kBackupError: return "ERROR";
    case kBackupCompleted: return "COMPLETED";
    default: return "";
  }
}

// The array position is the BackupType value, so a new type needs an entry here and a higher bound
// both here and in BackUpTypeFromName.
const char* BackUpTypeName(int type) {
  static const char* const kNames[] = {"Auto", "Manual", "Upload"};
  return type >= 0 && type <= 2 ? kNames[type] : nullptr;
}

int BackUpTypeFromName(const char* name) {
  // A null name skips the loop and gives -1.
  for (int type = 0; type <= 2 && name; ++type) {
    if (std::strcmp(BackUpTypeName(type), name) == 0) return type;
  }
  return -1;
}

const char* BackupFileTypeName(unsigned type) {
  static const char* const kNames[] = {"Mask", "Tuning", "Config", "Thumbnail", "all"};
  return type >= 1 && type <= 5 ? kNames[type - 1] : "Unknown";
}

unsigned BackupFileTypeFromName(const char* name) {
  // Stops at 5, so the text "Unknown" is never matched and gives 0, as a null name does.
  for (unsigned type = 1; type <= 5 && name; ++type) {
    if (strcasecmp(BackupFileTypeName(type), name) == 0) return type;
  }
  return 0;
}

bool IsValidPlainName(const std::string& name) {
  return name.find("..") == std::string::npos &&
         CheckedPath::IsName(name, CheckedPath::Form::kPlain, kMaxArchiveNameLength);
}

bool IsValidArchiveName(const std::string& name) {
  const std::string prefix = "BACKUP", suffix = ".tar.gz";
  // The length test comes first: for "BACKUP" alone, 6 - 7 would wrap around and compare would
  // throw.
  return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         CheckedPath::IsName(name, CheckedPath::Form::kPlain, kMaxArchiveNameLength);
}

bool IsValidNameList(const std::string& list, bool allowSlash) {
  size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    size_t end = list.find(';', start);
    std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty entries are skipped, so "a;;b" and "a;" pass.
    if (!entry.empty()) {
      // Only the first slash splits: "a/b/c" is judged as "a" and "b/c", and the second part is
      // refused for its slash.
      size_t slash = allowSlash ? entry.find('/') : std::string::npos;
      bool ok = slash == std::string::npos
                    ? IsValidPlainName(entry)
                    : IsValidPlainName(entry.substr(0, slash)) && IsValidPlainName(entry.substr(slash + 1));
      if (!ok) return false;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

bool CheckRestoreRequestNames(const std::string& archiveName, const std::string& typeFolder,
                              const std::string& fileList, const std::string& typeList,
                              const std::string& excludeList, std::string* reason) {
  std::string why;
  if (BackUpTypeFromName(typeFolder.c_str()) < 0) {
    why = "Invalid backup folder '" + typeFolder + "'";
  } else if (!IsValidArchiveName(archiveName)) {
    why = "Invalid backup file name '" + archiveName + "'";
  } else if (!IsValidNameList(fileList, false) || !IsValidNameList(typeList, true) ||
             !IsValidNameList(excludeList, false)) {
    why = "Invalid name in the restore lists";
  }
  // Written on success too, which clears any earlier text; the first failing check gives the
  // reason.
  if (reason) *reason = why;
  return why.empty();
}
