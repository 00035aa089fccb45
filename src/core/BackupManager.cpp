/*
 * Keeps backup archives below one root, a folder for each type, and turns requests to make or
 * restore one into work for BackupService. Construction makes the folders, clears what a stop left
 * behind and then restores the order made from the ledger; StartService comes after that and after
 * the sources, callbacks and restore operations are added. madeOrder_ and madeCount_ carry the
 * order that pruning and newest-first listing go by, and KeepLedger writes it out. mutex_ guards
 * the maps, the marks of archives in use and the limits; it is not recursive, so methods that take
 * it must be called without it. Long reads of archives run outside it and store their results
 * afterwards.
 */
#include "core/BackupManager.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/BackupService.h"
#include "core/TarArchive.h"
#include "foundation/Env.h"
#include "foundation/FileCalls.h"
#include "foundation/FileOps.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"

namespace {

const char kLogModule[] = "BackUp";

// Archive and folder names go through the same check as a restore request's, so that opening,
// deleting, reading back and requesting agree on which names may become part of a path.
bool NamesAreValid(const std::string& archiveName, const std::string& typeFolder, std::string* reason) {
  return CheckRestoreRequestNames(archiveName, typeFolder, "", "", "", reason);
}

// The sizes are compared first: with a tail longer than text the subtraction would wrap round and
// compare would throw.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Forgets the remembered archives of folder (a path ending in "/") that are no longer among names.
template <typename Facts>
void ForgetGone(std::map<std::string, Facts>* remembered, const std::string& folder,
                const std::vector<std::string>& names) {
  // The callers hold mutex_, which guards the maps given here. The iterator moves on either by
  // erase's return value or by the increment, never both, since erasing invalidates the old one.
  for (auto it = remembered->begin(); it != remembered->end();) {
    // One map holds the archives of all types, so entries of other folders must be left alone. The
    // "/" at the end of folder keeps a folder whose name merely begins the same from matching.
    const bool ours = it->first.compare(0, folder.size(), folder) == 0;
    if (ours && std::find(names.begin(), names.end(), it->first.substr(folder.size())) == names.end()) {
      it = remembered->erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

// Leftovers go before the ledger is taken up, and neither step looks for running operations, so
// both belong here, ahead of StartService. The service is handed this manager while it is still
// being built.
BackupManager::BackupManager(const std::string& root, const std::string& hardware, const std::string& device,
                             const std::string& product, const std::string& version,
                             const BackupServiceParams& serviceParams)
    : root_(root),
      hardware_(hardware),
      device_(device),
      product_(product),
      version_(version),
      service_(std::make_unique<BackupService>(this, serviceParams)) {
  for (int type = 0; type <= 2; ++type) MakeDirs((root_ + "/" + BackUpTypeName(type)).c_str());
  RemoveLeftovers();
  ResumeFromLedger();
}

// Joins two sources: the ledger gives order and times, the folders say which archives exist. A
// listed archive that is gone gets no place, because only names found in the folders enter
// madeOrder_; a found one that is not listed is adopted.
void BackupManager::ResumeFromLedger() {
  BackupLedger ledger;
  std::string reason;
  std::vector<std::string> skipped;
  const BackupLedger::Read read = BackupLedger::Load(LedgerPath(), &ledger, &reason, &skipped);
  // Read once, so that the shifted ledger and the adopted archives are measured against the same
  // moment.
  const int64_t now = Env::Clock().MonotonicNs();
  for (const std::string& record : skipped) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 13004, "%s: %s, skipped", LedgerPath().c_str(),
             record.c_str());
  }
  // Only a whole ledger has times to shift. With "written" 900 and a clock now at 300, an archive
  // made at 700 counts as made at 100, still 200 before "written".
  if (read == BackupLedger::Read::kWhole) ledger.ShiftTo(now);
  std::vector<BackupLedger::Made> made;
  std::map<std::string, uint64_t> listed;
  if (read == BackupLedger::Read::kWhole) {
    made = ledger.made;
    // The ledger holds paths below the root, while madeOrder_ is keyed by full paths; the root is
    // put back here so that the lookups in AdoptUnlisted match.
    for (const BackupLedger::Archive& archive : ledger.archives) listed[root_ + "/" + archive.path] = archive.order;
  }
  size_t adopted = 0;
  for (int type = 0; type <= 2; ++type) {
    // Made when, nobody can say: it may have been told "OK" just before this start (its ledger not written), so it
    // counts as made now, the newest, after every listed one.
    adopted += AdoptUnlisted(type, listed, now, &made);
  }
  if (read == BackupLedger::Read::kDamaged) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 13004,
             "%s not read (%s): every archive counts as made now, in the order of its file time",
             LedgerPath().c_str(), reason.c_str());
  } else if (read == BackupLedger::Read::kMissing && adopted > 0) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 13004,
             "%s missing: %zu archives count as made now, in the order of their file times", LedgerPath().c_str(),
             adopted);
  }
  // Without a whole ledger the paid time is the lowest value there is, which lies before every
  // clock reading, so no stop counts as already paid.
  service_->Resume(made, read == BackupLedger::Read::kWhole ? ledger.paidNs : std::numeric_limits<int64_t>::min());
  // Written again only if it would differ: an adopted archive must keep its new place over the
  // next start, and a skipped record would otherwise be reported at each one.
  if (adopted > 0 || !skipped.empty()) KeepLedger();
}

// Gives every archive of the type that has no place yet its place in the order, and returns how
// many were new to the ledger too. Those in listed get their old number and are not counted. The
// lock is held throughout, which works because ListBackUps takes none. made may be null when the
// caller wants no times.
size_t BackupManager::AdoptUnlisted(int type, const std::map<std::string, uint64_t>& listed, int64_t nowNs,
                                    std::vector<BackupLedger::Made>* made) {
  const std::string folder = BackUpTypeName(type);
  std::vector<std::string> unlisted;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& name : ListBackUps(type)) {
    const std::string path = root_ + "/" + folder + "/" + name;
    // Makes a second call harmless: an archive placed before, by CreateBackUpData or an earlier
    // pass, keeps its number.
    if (madeOrder_.count(path) != 0) continue;
    auto known = listed.find(path);
    if (known == listed.end()) {
      unlisted.push_back(name);
      continue;
    }
    madeOrder_[path] = known->second;
    // madeCount_ must reach the highest listed number before new ones are given out. If the
    // folder's listed archives hold 3 and 7, the first unlisted one gets at least 8 and so comes
    // after both.
    madeCount_ = std::max(madeCount_, known->second);
  }
  if (unlisted.empty()) return 0;
  // Among themselves by their file times (OldestFirst without the order, which none of them has yet).
  struct Aged {
    struct timespec time;
    std::string name;
  };
  std::vector<Aged> aged;
  for (const std::string& name : unlisted) {
    struct stat info;
    // An archive that vanished since the listing is left out: it gets no number and is not
    // counted.
    if (stat((root_ + "/" + folder + "/" + name).c_str(), &info) == 0) aged.push_back(Aged{info.st_mtim, name});
  }
  // Seconds decide first, nanoseconds only within the same second. Equal times keep the order of
  // the listing.
  std::stable_sort(aged.begin(), aged.end(), [](const Aged& a, const Aged& b) {
    return a.time.tv_sec != b.time.tv_sec ? a.time.tv_sec < b.time.tv_sec : a.time.tv_nsec < b.time.tv_nsec;
  });
  for (const Aged& entry : aged) {
    // Oldest first through the loop, so the oldest file takes the lowest of the new numbers and
    // the newest file the highest.
    madeOrder_[root_ + "/" + folder + "/" + entry.name] = ++madeCount_;
    if (made != nullptr) made->push_back(BackupLedger::Made{type, nowNs});
  }
  return aged.size();
}

// Returns false, after logging, when the file could not be replaced. mutex_ is taken inside, so a
// caller must have released it.
bool BackupManager::KeepLedger() {
  // Held from the snapshot to the end of the write. Otherwise a thread with an older snapshot
  // could write last and undo a newer ledger.
  std::lock_guard<std::mutex> writer(ledgerMutex_);
  BackupLedger ledger;
  ledger.writtenNs = Env::Clock().MonotonicNs();
  service_->LedgerState(&ledger);
  {
    // Held just while the order is copied, so that the file is written without blocking the other
    // operations.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& archive : madeOrder_) {
      // Cuts off the root and the "/" after it, which leaves "<folder>/<name>"; ResumeFromLedger
      // puts them back.
      ledger.archives.push_back(BackupLedger::Archive{archive.second, archive.first.substr(root_.size() + 1)});
    }
  }
  if (ledger.Save(LedgerPath())) return true;
  LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 13004, "%s could not be written",
           LedgerPath().c_str());
  return false;
}

// Removes what an interrupted operation left in the type folders. It cannot tell a staging folder
// in use from an abandoned one, so it must run before any operation does.
void BackupManager::RemoveLeftovers() {
  const std::string archiveSuffix = ".tar.gz";
  const std::string manifestSuffix = archiveSuffix + ".xml";
  size_t removed = 0;
  for (int type = 0; type <= 2; ++type) {
    const std::string folder = root_ + "/" + BackUpTypeName(type);
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* entry = readdir(dir)) {
        // Names are gathered first and removed after closedir, as removing entries while reading a
        // folder leaves it unspecified what readdir still returns. Files that do not begin with
        // "BACKUP" are never touched.
        if (std::strncmp(entry->d_name, "BACKUP", 6) == 0) names.push_back(entry->d_name);
      }
      closedir(dir);
    }
    for (const std::string& name : names) {
      const std::string path = folder + "/" + name;
      struct stat info;
      // lstat, so that a symbolic link is judged as itself: one that points to a folder does not
      // count as a directory here.
      if (lstat(path.c_str(), &info) != 0) continue;
      // Staging and extraction folders live only as long as their operation.
      const bool leftover =
          S_ISDIR(info.st_mode) || EndsWith(name, kTarTemporarySuffix) ||
          (EndsWith(name, manifestSuffix) && access(path.substr(0, path.size() - 4).c_str(), F_OK) != 0);
      if (leftover && (S_ISDIR(info.st_mode) ? RemoveWorkFolder(path) : DeleteFile(path.c_str()) == 0)) {
        ++removed;
        LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 13004, "BackupFile=%s: left by a stop, removed",
                 path.c_str());
      }
    }
  }
  // One sync after all removals is enough, since the type folders lie below the same root.
  if (removed > 0) SyncFileSystemOf(root_);
}

// Looks only in the folders named by the restore operations added so far, so it must be called
// after AddRestoreOperation. Subfolders are not searched. Returns the number of files removed.
size_t BackupManager::RemoveRestoreLeftovers() {
  std::vector<std::string> folders;
  for (const OnBackUpRestoreOperation* operation : restoreOperations_) {
    for (const std::string& folder : operation->DestinationFolders()) {
      // Several operations may restore into the same folder, which then needs to be searched just
      // once.
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
  }
  size_t removed = 0;
  for (const std::string& folder : folders) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (EndsWith(entry->d_name, kRestoreTemporarySuffix)) names.push_back(entry->d_name);
      }
      closedir(dir);
    }
    size_t here = 0;
    for (const std::string& name : names) {
      const std::string path = folder + "/" + name;
      struct stat info;
      // Only a regular file is deleted; a folder or link with the same ending stays. What could
      // not be deleted is not counted.
      if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || DeleteFile(path.c_str()) != 0) continue;
      ++here;
      LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 13004, "%s: left by a stopped restore, removed",
               path.c_str());
    }
    // Synced folder by folder, because the destinations need not lie on one file system.
    if (here > 0) SyncFileSystemOf(folder);
    removed += here;
  }
  return removed;
}

// The service holds a pointer to this manager, so it is stopped before any member goes.
BackupManager::~BackupManager() { StopService(); }

// The pointer is kept as given and used at each backup, so the source must live until the service
// has stopped. The list has no lock: add sources before StartService. The same holds for callbacks
// and restore operations; null is ignored by all three.
void BackupManager::AddSource(BackUpSource* source) {
  if (source) sources_.push_back(source);
}

void BackupManager::AddCallback(IBackupManagerOperationCallBack* callback) {
  if (callback) callbacks_.push_back(callback);
}

void BackupManager::AddRestoreOperation(OnBackUpRestoreOperation* operation) {
  if (operation) restoreOperations_.push_back(operation);
}

void BackupManager::StartService(ConfigManager* configuration, std::function<long()> uptime) {
  service_->Start(configuration, std::move(uptime));
}

size_t BackupManager::CloseRequests(const char* reason, int64_t waitNs) { return service_->Close(waitNs, reason); }

// Requests are closed first, with the given wait, and only then is the service stopped.
void BackupManager::StopService(int64_t waitNs) {
  CloseRequests(BackupService::kClosedReason, waitNs);
  service_->Stop();
}

// Marks an archive as in use for the lifetime of this object, so that DeleteBackUp leaves the
// folder of the same base name alone. The key is the full archive path, which DeleteBackUp
// rebuilds from its folder plus ".tar.gz"; the two forms must stay equal.
BackupManager::InUse::InUse(BackupManager& manager, const std::string& typeFolder, const std::string& archiveName)
    : manager_(manager), folder_(manager.root_ + "/" + typeFolder + "/" + archiveName) {
  std::lock_guard<std::mutex> lock(manager_.mutex_);
  manager_.inUse_.insert(folder_);
}

BackupManager::InUse::~InUse() {
  std::lock_guard<std::mutex> lock(manager_.mutex_);
  // Erases by iterator, which takes out a single entry; erasing by key would drop all equal ones
  // and end the mark of another holder.
  manager_.inUse_.erase(manager_.inUse_.find(folder_));
}

// Runs the callbacks one after another on the calling thread, in the order they were added, and
// without mutex_, so a callback may call methods that take it.
void BackupManager::NotifyCallbacks(BackupData* backup, const BackUpOperationState& state) {
  for (IBackupManagerOperationCallBack* callback : callbacks_) callback->OnOperation(this, backup, state);
}

// Only fills in the request; the type is not checked until Refusal.
std::unique_ptr<CreateBackUpRequest> BackupManager::MakeCreateRequest(const BackUpRequester& requester, int type,
                                                                     const std::string& description) {
  auto request = std::make_unique<CreateBackUpRequest>();
  request->kind = BackUpOperationRequest::kCreate;
  request->askers.push_back(requester);
  request->type = type;
  request->description = description;
  return request;
}

// Only fills in the request; names and lists are not checked until Refusal, and must be before a
// path is made from them.
std::unique_ptr<RestoreBackUpRequest> BackupManager::MakeRestoreRequest(
    const BackUpRequester& requester, const std::string& archiveName, const std::string& typeFolder,
    bool forceHardware, bool forceProduct, bool forceVersion, const std::string& fileList, const std::string& typeList,
    const std::string& excludeList) {
  auto request = std::make_unique<RestoreBackUpRequest>();
  request->kind = BackUpOperationRequest::kRestore;
  request->askers.push_back(requester);
  request->archiveName = archiveName;
  request->typeFolder = typeFolder;
  request->forceHardware = forceHardware;
  request->forceProduct = forceProduct;
  request->forceVersion = forceVersion;
  request->fileList = fileList;
  request->typeList = typeList;
  request->excludeList = excludeList;
  return request;
}

// An empty answer means acceptable, anything else is the reason to give. A create request needs a
// type that has a name, so type 7 yields "Invalid backup type 7"; a restore request needs names
// and lists that pass the check.
std::string BackupManager::Refusal(const BackUpOperationRequest& request) {
  if (const auto* create = dynamic_cast<const CreateBackUpRequest*>(&request)) {
    return BackUpTypeName(create->type) ? std::string() : "Invalid backup type " + std::to_string(create->type);
  }
  const auto* restore = dynamic_cast<const RestoreBackUpRequest*>(&request);
  std::string reason;
  if (restore != nullptr) {
    CheckRestoreRequestNames(restore->archiveName, restore->typeFolder, restore->fileList, restore->typeList,
                             restore->excludeList, &reason);
  }
  return reason;
}

// The first refusal ends the judging. Only when each request passes by itself does the service
// judge them together; it sees plain pointers, and the caller goes on owning the requests.
std::string BackupManager::JudgeRequests(const std::vector<std::unique_ptr<BackUpOperationRequest>>& requests) {
  std::vector<const BackUpOperationRequest*> taken;
  for (const auto& request : requests) {
    const std::string refusal = Refusal(*request);
    if (!refusal.empty()) return refusal;
    taken.push_back(request.get());
  }
  return service_->Judge(taken);
}

// 0 when the request was queued or merged, -1 otherwise. Neither value says how the backup turned
// out, only whether it was taken on.
int BackupManager::RequestCreateBackUp(const BackUpRequester& requester, int type, const std::string& description) {
  std::unique_ptr<CreateBackUpRequest> request = MakeCreateRequest(requester, type, description);
  if (!Refusal(*request).empty()) return -1;
  const BackupService::Queued queued = service_->QueueRequest(std::move(request));
  return queued == BackupService::kQueued || queued == BackupService::kMerged ? 0 : -1;
}

// Same results as RequestCreateBackUp, but a refusal over the names is also handed to the service
// with its reason, not just returned.
int BackupManager::RequestRestoreBackUp(const BackUpRequester& requester, const std::string& archiveName,
                                        const std::string& typeFolder, bool forceHardware, bool forceProduct,
                                        bool forceVersion, const std::string& fileList, const std::string& typeList,
                                        const std::string& excludeList) {
  std::unique_ptr<RestoreBackUpRequest> request = MakeRestoreRequest(
      requester, archiveName, typeFolder, forceHardware, forceProduct, forceVersion, fileList, typeList, excludeList);
  const std::string reason = Refusal(*request);
  if (!reason.empty()) {
    // Refused before anything is made over the names.
    service_->Refuse(*request, reason);
    return -1;
  }
  const BackupService::Queued queued = service_->QueueRequest(std::move(request));
  return queued == BackupService::kQueued || queued == BackupService::kMerged ? 0 : -1;
}

// Returns null when packaging fails, with the details in state. Only a finished archive gets a
// place in the order, so a failed one leaves no number behind.
std::unique_ptr<BackupData> BackupManager::CreateBackUpData(int type, const std::string& description,
                                                            BackUpOperationState* state) {
  auto backup = std::make_unique<BackupData>(root_, hardware_, product_, version_, type);
  // Set before any source adds files and held until return, so that a delete of the same name
  // cannot remove the staging folder meanwhile.
  InUse staging(*this, backup->GetTypeFolder(), backup->GetBaseName() + ".tar.gz");
  BackupIdentification& id = backup->GetIdentification();
  id.AddString("DeviceId", device_);
  id.AddString("Hardware", hardware_);
  id.AddString("Product", product_);
  id.AddString("Version", version_);
  id.AddString("DescriptionBase64", description);
  for (BackUpSource* source : sources_) source->AddFiles(backup.get());
  if (!backup->Package(state)) return nullptr;
  // Declared after staging on purpose to be kept: locals go in reverse order, so this lock is
  // released before the destructor of staging takes the same mutex. The other way round the thread
  // would block itself.
  std::lock_guard<std::mutex> lock(mutex_);
  madeOrder_[backup->GetArchivePath()] = ++madeCount_;
  return backup;
}

// Null comes back only for unacceptable names. An archive that does not open or does not fit the
// device is still returned, with state->result set to kBackupError, so callers must check state
// and not just the pointer.
std::unique_ptr<BackupData> BackupManager::OpenBackUp(const std::string& archiveName, bool forceHardware,
                                                      bool forceProduct, bool forceVersion,
                                                      const std::string& typeFolder, BackUpOperationState* state) {
  std::string reason;
  if (!NamesAreValid(archiveName, typeFolder, &reason)) {
    state->Fail(reason);
    return nullptr;
  }
  auto backup = std::make_unique<BackupData>(root_, archiveName, typeFolder);
  // The compatibility check reads the identification that Open has loaded, so it is skipped when
  // Open fails.
  if (!backup->Open(state, Limits()) ||
      !CheckCompatibility(backup.get(), forceHardware, forceProduct, forceVersion, state))
    state->result = kBackupError;
  return backup;
}

// Goes from cheap to costly: the properties are present, they match the device, the MD5 sums are
// right. The first failure ends it and is the one reported.
bool BackupManager::CheckCompatibility(BackupData* backup, bool forceHardware, bool forceProduct, bool forceVersion,
                                       BackUpOperationState* state) {
  const BackupIdentification& id = backup->GetIdentification();
  // All four must be present even when a check is forced, and the loop below relies on that when
  // it uses Find without a null test. DeviceId must exist but is not compared with this device.
  for (const char* name : {"Hardware", "Product", "Version", "DeviceId"}) {
    if (!id.Find(name)) {
      state->Fail(std::string("Unable to get ") + name + " property from backup XML");
      return false;
    }
  }
  const struct {
    const char* name;
    bool force;
    const std::string& device;
    const char* word;
  } checks[] = {{"Hardware", forceHardware, hardware_, "hardware"},
                {"Product", forceProduct, product_, "product"},
                {"Version", forceVersion, version_, "version"}};
  for (const auto& check : checks) {
    const char* value = id.Find(check.name)->GetStringValue();
    // A property without a value passes only when forced. An archive of version "1.2" on a device
    // with "1.3" is refused unless forceVersion is set.
    if (check.force || (value && check.device == value)) continue;
    state->Fail(std::string("Backup ") + check.word + " " + (value ? value : "") + " incompatible with device " +
                check.word + " " + check.device);
    return false;
  }
  // No force flag skips this: forcing accepts another device or version, not damaged contents.
  if (!backup->CheckAllMd5(state)) {
    state->result = kBackupError;
    return false;
  }
  return true;
}

// Names come in the order of readdir, which means nothing; sort with OldestFirst. An unknown type
// or a folder that cannot be opened gives an empty list. Takes no lock, as AdoptUnlisted calls it
// while holding mutex_.
std::vector<std::string> BackupManager::ListBackUps(int type) {
  std::vector<std::string> names;
  const char* folder = BackUpTypeName(type);
  DIR* dir = folder ? opendir((root_ + "/" + folder).c_str()) : nullptr;
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (IsArchive(folder, name, entry->d_type)) names.push_back(name);
  }
  closedir(dir);
  return names;
}

bool BackupManager::IsArchive(const std::string& typeFolder, const std::string& name, unsigned char kind) const {
  if (BackUpTypeFromName(typeFolder.c_str()) < 0 || !IsValidArchiveName(name)) return false;
  // Some file systems do not report the kind in readdir; only then is lstat needed. By either way
  // a symbolic link is no archive.
  if (kind != DT_UNKNOWN) return kind == DT_REG;
  struct stat info;
  return lstat((root_ + "/" + typeFolder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Returns 1 when the archive is gone and 0 when the names are refused, no such archive exists or
// it could not be deleted. Takes mutex_ itself, twice, and tells the callbacks after both.
int BackupManager::DeleteBackUp(const std::string& archiveName, const std::string& typeFolder) {
  std::string reason;
  if (!NamesAreValid(archiveName, typeFolder, &reason)) return 0;
  BackupData backup(root_, archiveName, typeFolder);
  // Never removed again once the lock is left: an operation may have taken the folder since.
  backup.LeaveFolder();
  const std::string path = root_ + "/" + typeFolder + "/" + archiveName;
  {
    // Checked and removed under the lock, so that no operation takes the folder in between.
    std::lock_guard<std::mutex> lock(mutex_);
    // No archive: its name and folder may be a backup's being made.
    if (!IsArchive(typeFolder, archiveName)) return 0;
    if (inUse_.count(backup.GetFolder() + ".tar.gz") == 0) backup.RemoveFolder();
  }
  // A failed unlink counts as a failure only if the file is still there; one that somebody else
  // removed in the meantime is as good as deleted.
  if (Env::Files().Unlink(path.c_str()) != 0 && access(path.c_str(), F_OK) == 0) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 13002, "BackupFile=%s could not be deleted",
             path.c_str());
    return 0;
  }
  {
    // An archive that stays keeps its place in the order made.
    std::lock_guard<std::mutex> lock(mutex_);
    madeOrder_.erase(backup.GetArchivePath());
  }
  // The manifest copy goes after its archive. A stop between the two leaves an ".xml" without an
  // archive, which RemoveLeftovers clears at the next start.
  DeleteFile((path + ".xml").c_str());
  SyncFileSystemOf(root_);
  BackUpOperationState state;
  state.operation = kBackupOpDelete;
  NotifyCallbacks(&backup, state);
  return 1;
}

// Names whose file is gone are dropped, so the result may be shorter than names. The lock is taken
// for each name, so the caller must not hold it.
std::vector<std::string> BackupManager::OldestFirst(const std::vector<std::string>& names,
                                                    const std::string& typeFolder) {
  struct Age {
    uint64_t order;
    struct timespec time;
    std::string name;
  };
  std::vector<Age> ages;
  for (const std::string& name : names) {
    const std::string path = root_ + "/" + typeFolder + "/" + name;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) continue;
    // 0 stands for unknown; real places start at 1.
    uint64_t order = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto made = madeOrder_.find(path);
      if (made != madeOrder_.end()) order = made->second;
    }
    ages.push_back(Age{order, info.st_mtim, name});
  }
  // Of known order: in the order made, which a device clock set back does not change. Else by the file's time, to
  // the nanosecond: archives made under one stop come within the same second.
  std::stable_sort(ages.begin(), ages.end(), [](const Age& a, const Age& b) {
    // Unknown order sorts as oldest: orders 5, 0 and 3 come out as 0, 3, 5. File times are
    // compared only between archives that both have 0.
    if (a.order != b.order) return a.order < b.order;
    if (a.order != 0) return false;
    return a.time.tv_sec != b.time.tv_sec ? a.time.tv_sec < b.time.tv_sec : a.time.tv_nsec < b.time.tv_nsec;
  });
  std::vector<std::string> sorted;
  for (const Age& age : ages) sorted.push_back(age.name);
  return sorted;
}

// Empty when none of the names could be looked up; Prune ends on that.
std::string BackupManager::FindOldestBackUp(const std::vector<std::string>& names, const std::string& typeFolder) {
  const std::vector<std::string> sorted = OldestFirst(names, typeFolder);
  return sorted.empty() ? std::string() : sorted.front();
}

std::vector<std::string> BackupManager::ListNewestFirst(int type) {
  const char* folder = BackUpTypeName(type);
  if (folder == nullptr) return {};
  std::vector<std::string> sorted = OldestFirst(ListBackUps(type), folder);
  std::reverse(sorted.begin(), sorted.end());
  return sorted;
}

// Takes what tells one state of a file from another, to know whether an earlier result still
// applies. facts is untouched when stat fails, and good is left to the caller.
bool BackupManager::FileFacts::Of(const std::string& path, FileFacts* facts) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  facts->modified = info.st_mtim.tv_sec;
  facts->modifiedNs = info.st_mtim.tv_nsec;
  facts->size = info.st_size;
  facts->inode = info.st_ino;
  return true;
}

// A copy made under the lock, so an operation works with one consistent set even if the limits
// change while it runs.
BackupExpansionLimits BackupManager::Limits() {
  std::lock_guard<std::mutex> lock(mutex_);
  return limits_;
}

TarLimits BackupManager::ReadLimits(const BackupExpansionLimits& limits) {
  TarLimits bounds;
  bounds.maxBytes = limits.ceilingBytes;
  bounds.maxMembers = limits.maxMembers;
  return bounds;
}

// Walks the whole archive and demands its manifest, then remembers the answer for as long as the
// file stays the same. Prune can thus ask about each archive on every round without reading them
// all again.
bool BackupManager::ReadsBack(const std::string& archiveName, const std::string& typeFolder) {
  std::string reason;
  if (!NamesAreValid(archiveName, typeFolder, &reason)) return false;
  const std::string path = root_ + "/" + typeFolder + "/" + archiveName;
  FileFacts facts;
  // Taken before the walk: if the file is replaced while it is read, the remembered facts belong
  // to the old one, do not match the next time, and the new file is read.
  if (!FileFacts::Of(path, &facts)) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto known = readBack_.find(path);
    if (known != readBack_.end() && known->second.SameFile(facts)) return known->second.good;
  }
  // 7 is the length of ".tar.gz", so "BACKUP1.tar.gz" must hold "BACKUP1/backup.xml".
  // NamesAreValid has passed the name before it is cut.
  const std::string manifest = archiveName.substr(0, archiveName.size() - 7) + "/backup.xml";
  bool holdsManifest = false;
  std::string error;
  const auto visit = [&](const TarMember& member) {
    holdsManifest = holdsManifest || (member.kind == '-' && member.name == manifest);
  };
  // Read without the lock: an archive may take seconds.
  const bool whole = TarWalk(path, visit, ReadLimits(Limits()), &error);
  // Both are needed: a walk that ends without error may still have met no manifest, and a manifest
  // may precede a broken rest.
  facts.good = whole && holdsManifest;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    readBack_[path] = facts;
  }
  if (!facts.good) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 13004, "BackupFile=%s does not read back: %s",
             archiveName.c_str(), whole ? ("no " + manifest).c_str() : error.c_str());
  }
  return facts.good;
}

// Deletes archives of the type until at most keep are left, not counting the spared ones.
// Forgetting comes before adopting, so that a file put back under a name forgotten in an earlier
// pass counts as new.
void BackupManager::Prune(int type, size_t keep) {
  const std::string folder = BackUpTypeName(type);
  std::vector<std::string> names = ListBackUps(type);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ForgetGone(&readBack_, root_ + "/" + folder + "/", names);
    ForgetGone(&madeOrder_, root_ + "/" + folder + "/", names);
  }
  // An archive come since (an upload, one put there by hand) counts as made now, the newest, and is kept so.
  if (AdoptUnlisted(type, {}, 0, nullptr) > 0) KeepLedger();
  // A restore that waits or is under way finds the archive it was taken for, which meanwhile is not counted: no
  // other archive goes in its place (one made within the interval would be among them). Nor is one that could not
  // be deleted: the pass goes on with the next.
  std::set<std::string> spared = service_->RestoresNaming(folder);
  // Each round deletes an archive, spares one that would not go, or returns, so the same archive
  // is not tried twice in one pass.
  for (;;) {
    std::vector<std::string> candidates;
    for (const std::string& name : names) {
      if (spared.count(name) == 0) candidates.push_back(name);
    }
    // With five archives, one of them spared, and keep 2, four candidates remain and the two
    // oldest go if all read back.
    if (candidates.size() <= keep) return;
    // Archives that do not read back go first, so the last complete one is never deleted in their favour.
    std::vector<std::string> unreadable;
    for (const std::string& name : candidates) {
      if (!ReadsBack(name, folder)) unreadable.push_back(name);
    }
    // If archives 1, 2 and 3 were made in that order and 3 does not read back, 3 goes first
    // although it is the newest.
    const std::string oldest = FindOldestBackUp(unreadable.empty() ? candidates : unreadable, folder);
    if (oldest.empty()) return;
    if (!DeleteBackUp(oldest, folder)) {
      LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 13002,
               "BackupFile=%s/%s not pruned: it could not be deleted, the next is", folder.c_str(), oldest.c_str());
      // Spared for this pass only; the set is built anew at the next one, which tries the archive
      // again.
      spared.insert(oldest);
      continue;
    }
    // Listed afresh, so archives that came or went during the slow reading are taken into account
    // in the next round.
    std::vector<std::string> after = ListBackUps(type);
    // Stop for this pass when the delete did not lower the count.
    if (after.size() >= names.size()) return;
    names.swap(after);
  }
}

// One archive is kept of each type but manual, whose number comes from the settings. A changed
// number takes effect at the next prune.
size_t BackupManager::KeepCount(int type) const { return type == kBackupManual ? maxManual_.load() : 1; }

void BackupManager::PruneAutoBackUps() { Prune(kBackupAuto, KeepCount(kBackupAuto)); }
void BackupManager::PruneUploadBackUps() { Prune(kBackupUpload, KeepCount(kBackupUpload)); }
void BackupManager::PruneManualBackUps() { Prune(kBackupManual, KeepCount(kBackupManual)); }

// Puts the manifest beside the archive as "<archive>.xml", so that it can be read without
// unpacking. An existing copy is taken as it is and not compared with the archive.
void BackupManager::ExtractManifestCopy(const std::string& archiveName, const std::string& typeFolder) {
  std::string reason;
  if (!NamesAreValid(archiveName, typeFolder, &reason)) return;
  const std::string path = root_ + "/" + typeFolder + "/" + archiveName;
  if (FileExists((path + ".xml").c_str())) return;
  const std::string base = archiveName.substr(0, archiveName.size() - 7);
  std::string manifest;
  // An archive found without a readable manifest is not read again every pass while it stays the same.
  FileFacts facts;
  // Taken before reading, as in ReadsBack, so that an archive replaced meanwhile is tried again.
  if (!FileFacts::Of(path, &facts)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto known = withoutManifest_.find(path);
    if (known != withoutManifest_.end() && known->second.SameFile(facts)) return;
  }
  const BackupExpansionLimits limits = Limits();
  std::string error;
  // Read and written without the lock: one archive may take seconds.
  if (TarReadMember(path, base + "/backup.xml", &manifest, limits.manifestBytes, ReadLimits(limits), &error) &&
      !manifest.empty()) {
    // An empty manifest does not get here; it counts as unreadable, since its copy would keep
    // later passes from trying.
    ReplaceFileContents((path + ".xml").c_str(), manifest.data(), manifest.size(), ".temp");
    std::lock_guard<std::mutex> lock(mutex_);
    withoutManifest_.erase(path);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    withoutManifest_[path] = facts;
  }
  LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 13004,
           "BackupFile=%s: no readable backup.xml within %llu bytes expanded, refused: %s", archiveName.c_str(),
           static_cast<unsigned long long>(limits.ceilingBytes), error.empty() ? "empty manifest" : error.c_str());
}

// Remembered failures are trimmed to the archives still listed before the copies are made, so the
// map does not grow with deleted ones.
void BackupManager::ExtractManifestCopies(int type) {
  const std::vector<std::string> names = ListBackUps(type);
  {
    // Only archives still there are remembered.
    std::lock_guard<std::mutex> lock(mutex_);
    ForgetGone(&withoutManifest_, root_ + "/" + BackUpTypeName(type) + "/", names);
  }
  for (const std::string& name : names) ExtractManifestCopy(name, BackUpTypeName(type));
}

BackupSettings BackupManager::GetBackupSettings() {
  BackupSettings settings;
  settings.autoEnable = service_->IsAutoBackUpEnabled();
  settings.autoMinuteUtc = service_->GetAutoBackUpMinute();
  settings.autoMinAgeSec = service_->GetAutoBackUpMinAgeSec();
  settings.manualMaxFiles = static_cast<int>(maxManual_.load());
  return settings;
}

void BackupManager::SetBackupSettings(const BackupSettings& settings) {
  service_->SetAutoBackUpEnabled(settings.autoEnable);
  service_->SetAutoBackUpMinute(settings.autoMinuteUtc);
  service_->SetAutoBackUpMinAgeSec(settings.autoMinAgeSec);
  // At least one manual archive is kept: 0 or -3 becomes 1. A negative number cast to unsigned
  // would otherwise be a huge limit, and nothing would be pruned.
  maxManual_.store(static_cast<unsigned>(settings.manualMaxFiles > 0 ? settings.manualMaxFiles : 1));
}
