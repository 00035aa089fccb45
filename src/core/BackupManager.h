// The keeper of backups: the backup root with its "Auto", "Manual" and "Upload" folders, the device identity
// written into every manifest, the registered sources, restore operations and callbacks, and the operations
// that make, open and check, list, delete and prune backups. Requests from clients are queued to its service.
//
// At construction it removes what a kill during a backup left in the type folders: staging and extraction
// folders, temporaries, and manifest copies without their archive. Pruning keeps archives that read back whole
// before any that does not, so the last complete backup never goes for a cut or damaged one.
//
// What one run leaves the next (the order archives were made in, the room used within the interval, the stops
// paid) is kept in the ledger (core/BackupLedger.h), read at construction and written by the service's thread.
// Archives the ledger does not list (or all, when it cannot be read whole; a start without it is logged) count as
// made at the start, the newest, after every listed one, among themselves by their file times; so does an archive
// a pass of the service first finds (an upload), as made then.
//
// Threads: the lists are filled at start before the service runs. The manager lock guards only what the service
// remembers of archives, the limits and the folders in use, each for one step at most: a delete asked on another
// thread never waits for a backup, a restore or a pruning pass; it leaves the folder of an archive in use to its
// operation, which removes it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/BackupData.h"
#include "core/BackupHooks.h"
#include "core/BackupLedger.h"
#include "core/BackupService.h"
#include "core/ConfigTargets.h"
#include "core/TarArchive.h"

class ConfigManager;

class BackupManager : public BackupConfigTarget {
 public:
  BackupManager(const std::string& root, const std::string& hardware, const std::string& device,
                const std::string& product, const std::string& version,
                const BackupServiceParams& serviceParams = BackupServiceParams());
  ~BackupManager() override;
  BackupManager(const BackupManager&) = delete;
  BackupManager& operator=(const BackupManager&) = delete;

  void AddSource(BackUpSource* source);
  void AddCallback(IBackupManagerOperationCallBack* callback);
  void AddRestoreOperation(OnBackUpRestoreOperation* operation);
  const std::vector<OnBackUpRestoreOperation*>& GetRestoreOperations() const { return restoreOperations_; }
  // Removes the restore temporaries a stop during a restore left in the restore operations' destination folders
  // (regular files named with kRestoreTemporarySuffix), each logged. At start, once the operations are added and
  // before the service runs; the number removed.
  size_t RemoveRestoreLeftovers();

  // lastChange gives the time of the last configuration change (seconds), uptime the process's age (seconds);
  // either may be null (no automatic backup then).
  void StartService(ConfigManager* configuration, std::function<long()> uptime);
  // Refuses every request waiting and every later one, and one under way that has not begun making or replacing
  // anything, each answered "ERROR" to its askers with the reason; waits up to waitNs for one that has begun, whose
  // outcome then leaves: at the start of the program's stop (BackupService::kClosedReason), while the clients are
  // still connected, and before a reset of the settings deletes every archive (BackupService::kResetReason), so that
  // nothing is made of what the reset leaves. The number answered and waited for (their answers are to leave before
  // the clients go).
  size_t CloseRequests(const char* reason = BackupService::kClosedReason, int64_t waitNs = kCloseWaitNs);
  static constexpr int64_t kCloseWaitNs = 10LL * 1000000000LL;
  // CloseRequests, then the service's thread ends. The program's stop gives shorter waits, within its own time.
  void StopService(int64_t waitNs = kCloseWaitNs);
  BackupService& GetService() { return *service_; }

  // Queue a request (or merge it with an equal one still waiting, see BackupService::QueueRequest); 0. A refused
  // request (bad names, its client's request of that kind still waiting: "Too many backup requests waiting", with
  // the wait for the next stop when a create is held back, or texts too large) is logged as an ERROR at once and
  // notified to its requester alone, -1.
  int RequestCreateBackUp(const BackUpRequester& requester, int type, const std::string& description);
  int RequestRestoreBackUp(const BackUpRequester& requester, const std::string& archiveName,
                           const std::string& typeFolder, bool forceHardware, bool forceProduct, bool forceVersion,
                           const std::string& fileList, const std::string& typeList, const std::string& excludeList);

  // The requests RequestCreateBackUp and RequestRestoreBackUp queue.
  static std::unique_ptr<CreateBackUpRequest> MakeCreateRequest(const BackUpRequester& requester, int type,
                                                                const std::string& description);
  static std::unique_ptr<RestoreBackUpRequest> MakeRestoreRequest(
      const BackUpRequester& requester, const std::string& archiveName, const std::string& typeFolder,
      bool forceHardware, bool forceProduct, bool forceVersion, const std::string& fileList,
      const std::string& typeList, const std::string& excludeList);
  // Why those requests, in order, would not all be taken now (their names, then the service's rules:
  // BackupService::Judge): the first reason, empty when all would be. Nothing is queued or told.
  std::string JudgeRequests(const std::vector<std::unique_ptr<BackUpOperationRequest>>& requests);

  // A packaged new backup, or null (state ERROR with the reason).
  std::unique_ptr<BackupData> CreateBackUpData(int type, const std::string& description, BackUpOperationState* state);
  // The backup opened and checked; null when its names are refused. State ERROR on any failure.
  std::unique_ptr<BackupData> OpenBackUp(const std::string& archiveName, bool forceHardware, bool forceProduct,
                                         bool forceVersion, const std::string& typeFolder, BackUpOperationState* state);
  bool CheckCompatibility(BackupData* backup, bool forceHardware, bool forceProduct, bool forceVersion,
                          BackUpOperationState* state);

  // Archive names of a type folder, in directory order: every regular file IsArchive takes.
  std::vector<std::string> ListBackUps(int type);
  // What an archive is, the same for the listing, the delete, the restore and the pruning (and the names the
  // ledger lists): a regular file of a type folder named as IsValidArchiveName says. kind: the directory entry's
  // type when known (DT_UNKNOWN: looked up).
  bool IsArchive(const std::string& typeFolder, const std::string& name, unsigned char kind = 0) const;
  // The same, newest first: the reverse of the order pruning takes them in (FindOldestBackUp).
  std::vector<std::string> ListNewestFirst(int type);
  // Removes the archive, its manifest copy and its folder unless an operation uses it, and notifies; 1, or 0 when
  // nothing was deleted (refused names, no archive there, or one that could not be removed): an archive that is
  // not there frees no name or folder another operation may be using.
  int DeleteBackUp(const std::string& archiveName, const std::string& typeFolder);
  // The oldest archive: those of known order (made by the program, in this run or one before, as the ledger
  // keeps) come after all others, in the order made (a device clock set back does not change it); the others by
  // modification time, to the nanosecond (the first among equals). Empty when none can be read.
  std::string FindOldestBackUp(const std::vector<std::string>& names, const std::string& typeFolder);
  // The archive reads back whole within the expansion limits and holds its "backup.xml"; the answer is kept
  // while the file stays the same, and a "no" is logged once.
  bool ReadsBack(const std::string& archiveName, const std::string& typeFolder);
  // The archives a type folder keeps: 1 for "Auto" and "Upload", the maximum manual backups for "Manual".
  size_t KeepCount(int type) const;
  void PruneAutoBackUps();
  void PruneUploadBackUps();
  void PruneManualBackUps();
  // Writes the manifest copy of an archive that has none, from the archive's own backup.xml.
  void ExtractManifestCopy(const std::string& archiveName, const std::string& typeFolder);
  void ExtractManifestCopies(int type);
  void NotifyCallbacks(BackupData* backup, const BackUpOperationState& state);
  // Writes the ledger with the service's part (what was made within the interval, the stops paid); false when it
  // could not (the old file stays). On the service's thread, or before it runs.
  bool KeepLedger();
  std::string LedgerPath() const { return root_ + "/" + BackupLedger::kFileName; }

  const std::string& GetRootFolder() const { return root_; }
  std::string GetUploadFolder() const { return root_ + "/Upload"; }
  unsigned GetMaxManualBackups() const { return maxManual_.load(); }
  void SetMaxManualBackups(unsigned count) { maxManual_.store(count); }
  // Bounds on what opening an archive or reading its manifest may expand to; set before the service starts.
  void SetExpansionLimits(const BackupExpansionLimits& limits) {
    std::lock_guard<std::mutex> lock(mutex_);
    limits_ = limits;
    withoutManifest_.clear();
    readBack_.clear();
  }

  // While it lives, the folder of an archive (staged or extracted) is its operation's: a delete of that archive
  // removes the archive and its manifest copy but leaves the folder.
  class InUse {
   public:
    InUse(BackupManager& manager, const std::string& typeFolder, const std::string& archiveName);
    ~InUse();
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;

   private:
    BackupManager& manager_;
    std::string folder_;
  };

  // The "backUp" module's settings: the schedule of the service and the manual limit.
  BackupSettings GetBackupSettings() override;
  void SetBackupSettings(const BackupSettings& settings) override;

 private:
  // What an archive file was when it was last read (a change of any of these means it is read again), and how
  // that read went.
  struct FileFacts {
    time_t modified = 0;
    long modifiedNs = 0;
    off_t size = 0;
    ino_t inode = 0;
    bool good = false;
    // The facts of the file at path; false when it cannot be read.
    static bool Of(const std::string& path, FileFacts* facts);
    bool SameFile(const FileFacts& other) const {
      return modified == other.modified && modifiedNs == other.modifiedNs && size == other.size && inode == other.inode;
    }
  };

  // Deletes the oldest archives (FindOldestBackUp) while more than keep are there, passing over (with a line) any
  // that cannot be deleted.
  void Prune(int type, size_t keep);
  // Why a request is refused before it is queued (a type or a name), empty when it is not.
  static std::string Refusal(const BackUpOperationRequest& request);
  // Gives every archive of the type folder that has no place in the order made yet the next places, in the order of
  // their file times (their order from listed when it names them), each counted in made as made at nowNs (when
  // given); the number of archives given a new place.
  size_t AdoptUnlisted(int type, const std::map<std::string, uint64_t>& listed, int64_t nowNs,
                       std::vector<BackupLedger::Made>* made);
  void RemoveLeftovers();
  // Reads the ledger into the order and the service, counts the archives it does not list as made now, and keeps
  // them listed.
  void ResumeFromLedger();
  // names that stat, oldest first (see FindOldestBackUp).
  std::vector<std::string> OldestFirst(const std::vector<std::string>& names, const std::string& typeFolder);
  BackupExpansionLimits Limits();
  static TarLimits ReadLimits(const BackupExpansionLimits& limits);

  std::string root_;
  std::string hardware_;
  std::string device_;
  std::string product_;
  std::string version_;
  std::vector<BackUpSource*> sources_;
  std::vector<IBackupManagerOperationCallBack*> callbacks_;
  std::vector<OnBackUpRestoreOperation*> restoreOperations_;
  std::unique_ptr<BackupService> service_;
  std::atomic<unsigned> maxManual_{10};
  BackupExpansionLimits limits_;
  // Archives without a readable manifest, as they were then.
  std::map<std::string, FileFacts> withoutManifest_;
  // Archives read whole by ReadsBack, as they were then, and whether they read back.
  std::map<std::string, FileFacts> readBack_;
  // The folders of archives in use (InUse), as many times as they are.
  std::multiset<std::string> inUse_;
  // The archives the ledger lists, by path, numbered in the order made (0: order unknown).
  std::map<std::string, uint64_t> madeOrder_;
  uint64_t madeCount_ = 0;
  std::mutex mutex_;
  // One writer of the ledger at a time.
  std::mutex ledgerMutex_;
};
