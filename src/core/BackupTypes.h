// Vocabulary of backups: type folders, file types, the operation state reported to callbacks, and the checks
// that every name from a client or a manifest passes before a path is formed from it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

enum BackupType { kBackupAuto = 0, kBackupManual = 1, kBackupUpload = 2 };
enum BackupOperation { kBackupOpNone = 0, kBackupOpCreate = 1, kBackupOpRestore = 2, kBackupOpDelete = 3 };
enum BackupResult { kBackupStarting = 0, kBackupError = 1, kBackupCompleted = 2 };

// Who asks for a create or a restore: the client whose share of the waiting requests it takes (one XML-over-TCP
// connection, the RS485 link, multicast, or one HTTP address), the "source" its refusal is addressed to, and
// whether that client is still there.
struct BackUpRequester {
  std::string source;  // empty: a refusal cannot be addressed (an HTTP request, answered before it runs)
  std::string client;
  // The host the client is on (its address, or the link's name): one host's many clients share one host's turn.
  std::string host;
  // Null: there for as long as the process runs. Called under the backup queue's lock: it must take no lock that
  // is held while calling into the backups.
  std::function<bool()> present;
};

struct BackUpOperationState {
  unsigned operation = kBackupOpNone;
  unsigned result = kBackupStarting;
  bool automatic = false;
  // Not carried out (refused when asked, or at the program's stop): notified to each of its askers alone (nothing
  // was stopped for it).
  bool refused = false;
  // Its askers were answered already (at the program's stop, before it made or replaced anything): nothing more
  // is told or logged, the analysis stopped for it is only released.
  bool answered = false;
  // At a create's or a restore's start: the analysis still runs (a fresh image is taken before the stop), false
  // when an earlier request left it stopped. Either way it is stopped, and waited for, before anything is made.
  bool stopAnalysis = false;
  // At the end: the analysis stopped for it may start again; false for a refusal, for a request that stopped
  // nothing, and while another request due waits (a restore, or a create under the same stop).
  bool startAnalysis = false;
  // The clients that asked for it: the first and those whose equal requests were merged with it. A refusal is
  // addressed to the "source" of each that has one.
  std::vector<BackUpRequester> askers;
  // The archive a restore names, for the log when no archive was opened.
  std::string archive;
  // A create's description as asked (empty for none).
  std::string description;
  std::string message;

  // Result 1 with the reason.
  void Fail(const std::string& reason) {
    result = kBackupError;
    message = reason;
  }
};


// "Create", "Restore", "Delete", else "None"; "STARTING", "ERROR", "COMPLETED".
const char* BackupOperationName(unsigned operation);
const char* BackupResultName(unsigned result);
// "Auto", "Manual", "Upload"; null for another code.
const char* BackUpTypeName(int type);
// The code of a type folder name (exact), -1 for any other text.
int BackUpTypeFromName(const char* name);
// 1 "Mask", 2 "Tuning", 3 "Config", 4 "Thumbnail", 5 "all", else "Unknown"; names read ignoring case, else 0.
const char* BackupFileTypeName(unsigned type);
unsigned BackupFileTypeFromName(const char* name);

// What an archive is called, the one rule of the listing, the ledger, the delete, the restore and the pruning:
// "BACKUP", then any of [A-Za-z0-9._-] (none at all too), then ".tar.gz", at most kMaxArchiveNameLength bytes (so
// that its manifest copy's temporary, "<name>.xml.temp", fits a file name). Beginning with "BACKUP", it is never "."
// or "..", whatever dots it holds. Names are judged by the one checked routine (CheckedPath).
constexpr size_t kMaxArchiveNameLength = 240;
bool IsValidArchiveName(const std::string& name);
// [A-Za-z0-9._-]+ without "..", at most kMaxArchiveNameLength bytes.
bool IsValidPlainName(const std::string& name);
// Every ";"-separated entry plain (type-list entries may hold one "/"); empty lists are valid.
bool IsValidNameList(const std::string& list, bool allowSlash);
// All names of a restore request (archive, type folder, the three lists); false with the reason when one is
// refused. Commands check it before they stop image processing.
bool CheckRestoreRequestNames(const std::string& archiveName, const std::string& typeFolder,
                              const std::string& fileList, const std::string& typeList,
                              const std::string& excludeList, std::string* reason);
