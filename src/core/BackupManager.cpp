#include "core/BackupManager.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/BackupService.h"
#include "core/TarArchive.h"
#include "foundation/FileOps.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"

namespace {

const char kLogModule[] = "BackUp";

bool NamesAreValid(const std::string& archiveName, const std::string& typeFolder, std::string* reason) {
  return CheckRestoreRequestNames(archiveName, typeFolder, "", "", "", reason);
}

}  // namespace

BackupManager::BackupManager(const std::string& root, const std::string& hardware, const std::string& device,
                             const std::string& product, const std::string& version)
    : root_(root),
      hardware_(hardware),
      device_(device),
      product_(product),
      version_(version),
      service_(std::make_unique<BackupService>(this)) {
  for (int type = 0; type <= 2; ++type) MakeDirs((root_ + "/" + BackUpTypeName(type)).c_str());
}

BackupManager::~BackupManager() { StopService(); }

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

void BackupManager::StopService() { service_->Stop(); }

void BackupManager::NotifyCallbacks(BackupData* backup, const BackUpOperationState& state) {
  for (IBackupManagerOperationCallBack* callback : callbacks_) callback->OnOperation(this, backup, state);
}

int BackupManager::RequestCreateBackUp(const std::string& requester, int type, const std::string& description) {
  if (!BackUpTypeName(type)) return -1;
  auto request = std::make_unique<CreateBackUpRequest>();
  request->kind = BackUpOperationRequest::kCreate;
  request->requester = requester;
  request->type = type;
  request->description = description;
  return service_->QueueRequest(std::move(request));
}

int BackupManager::RequestRestoreBackUp(const std::string& requester, const std::string& archiveName,
                                        const std::string& typeFolder, bool forceHardware, bool forceProduct,
                                        bool forceVersion, const std::string& fileList, const std::string& typeList,
                                        const std::string& excludeList) {
  std::string reason;
  if (!CheckRestoreRequestNames(archiveName, typeFolder, fileList, typeList, excludeList, &reason)) {
    // Refused before anything is made over the names.
    BackUpOperationState state;
    state.operation = kBackupOpRestore;
    state.Fail(reason);
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 13003, "BackupFile=%s Status=FAILURE Reason='%s'",
             archiveName.c_str(), reason.c_str());
    NotifyCallbacks(nullptr, state);
    return -1;
  }
  auto request = std::make_unique<RestoreBackUpRequest>();
  request->kind = BackUpOperationRequest::kRestore;
  request->requester = requester;
  request->archiveName = archiveName;
  request->typeFolder = typeFolder;
  request->forceHardware = forceHardware;
  request->forceProduct = forceProduct;
  request->forceVersion = forceVersion;
  request->fileList = fileList;
  request->typeList = typeList;
  request->excludeList = excludeList;
  return service_->QueueRequest(std::move(request));
}

std::unique_ptr<BackupData> BackupManager::CreateBackUpData(int type, const std::string& description,
                                                            BackUpOperationState* state) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto backup = std::make_unique<BackupData>(root_, hardware_, product_, version_, type);
  BackupIdentification& id = backup->GetIdentification();
  id.AddString("DeviceId", device_);
  id.AddString("Hardware", hardware_);
  id.AddString("Product", product_);
  id.AddString("Version", version_);
  id.AddString("DescriptionBase64", description);
  for (BackUpSource* source : sources_) source->AddFiles(backup.get());
  if (!backup->Package(state)) return nullptr;
  return backup;
}

std::unique_ptr<BackupData> BackupManager::OpenBackUp(const std::string& archiveName, bool forceHardware,
                                                      bool forceProduct, bool forceVersion,
                                                      const std::string& typeFolder, BackUpOperationState* state) {
  std::string reason;
  if (!NamesAreValid(archiveName, typeFolder, &reason)) {
    state->Fail(reason);
    return nullptr;
  }
  BackupExpansionLimits limits;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    limits = limits_;
  }
  auto backup = std::make_unique<BackupData>(root_, archiveName, typeFolder);
  if (!backup->Open(state, limits) || !CheckCompatibility(backup.get(), forceHardware, forceProduct, forceVersion, state))
    state->result = kBackupError;
  return backup;
}

bool BackupManager::CheckCompatibility(BackupData* backup, bool forceHardware, bool forceProduct, bool forceVersion,
                                       BackUpOperationState* state) {
  const BackupIdentification& id = backup->GetIdentification();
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
    if (check.force || (value && check.device == value)) continue;
    state->Fail(std::string("Backup ") + check.word + " " + (value ? value : "") + " incompatible with device " +
                check.word + " " + check.device);
    return false;
  }
  if (!backup->CheckAllMd5(state)) {
    state->result = kBackupError;
    return false;
  }
  return true;
}

std::vector<std::string> BackupManager::ListBackUps(int type) {
  std::vector<std::string> names;
  const char* folder = BackUpTypeName(type);
  DIR* dir = folder ? opendir((root_ + "/" + folder).c_str()) : nullptr;
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, 6, "BACKUP") == 0 && name.size() > 7 && name.compare(name.size() - 7, 7, ".tar.gz") == 0)
      names.push_back(name);
  }
  closedir(dir);
  return names;
}

int BackupManager::DeleteBackUp(const std::string& archiveName, const std::string& typeFolder) {
  std::string reason;
  if (!NamesAreValid(archiveName, typeFolder, &reason)) return 0;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  BackupData backup(root_, archiveName, typeFolder);
  backup.RemoveFolder();
  const std::string path = root_ + "/" + typeFolder + "/" + archiveName;
  DeleteFile(path.c_str());
  DeleteFile((path + ".xml").c_str());
  sync();
  BackUpOperationState state;
  state.operation = kBackupOpDelete;
  NotifyCallbacks(&backup, state);
  return 1;
}

std::string BackupManager::FindOldestBackUp(const std::vector<std::string>& names, const std::string& typeFolder) {
  std::string oldest;
  time_t oldestTime = 0;
  for (const std::string& name : names) {
    struct stat info;
    if (stat((root_ + "/" + typeFolder + "/" + name).c_str(), &info) != 0) continue;
    if (oldest.empty() || info.st_mtime < oldestTime) {
      oldest = name;
      oldestTime = info.st_mtime;
    }
  }
  return oldest;
}

void BackupManager::Prune(int type, size_t keep) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string folder = BackUpTypeName(type);
  std::vector<std::string> names = ListBackUps(type);
  while (names.size() > keep) {
    const std::string oldest = FindOldestBackUp(names, folder);
    if (oldest.empty() || !DeleteBackUp(oldest, folder)) return;
    std::vector<std::string> after = ListBackUps(type);
    // Stop for this pass when the delete did not lower the count.
    if (after.size() >= names.size()) return;
    names.swap(after);
  }
}

void BackupManager::PruneAutoBackUps() { Prune(kBackupAuto, 1); }
void BackupManager::PruneUploadBackUps() { Prune(kBackupUpload, 1); }
void BackupManager::PruneManualBackUps() { Prune(kBackupManual, maxManual_.load()); }

void BackupManager::ExtractManifestCopy(const std::string& archiveName, const std::string& typeFolder) {
  std::string reason;
  if (!NamesAreValid(archiveName, typeFolder, &reason)) return;
  const std::string path = root_ + "/" + typeFolder + "/" + archiveName;
  if (FileExists((path + ".xml").c_str())) return;
  const std::string base = archiveName.substr(0, archiveName.size() - 7);
  std::string manifest;
  TarLimits bounds;
  bounds.maxBytes = limits_.ceilingBytes;
  bounds.maxMembers = limits_.maxMembers;
  // An archive found without a readable manifest is not read again every pass while it stays the same.
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return;
  auto known = withoutManifest_.find(path);
  if (known != withoutManifest_.end() && known->second == info.st_mtime) return;
  if (TarReadMember(path, base + "/backup.xml", &manifest, limits_.manifestBytes, bounds) && !manifest.empty()) {
    ReplaceFileContents((path + ".xml").c_str(), manifest.data(), manifest.size(), ".temp");
    withoutManifest_.erase(path);
    return;
  }
  withoutManifest_[path] = info.st_mtime;
  LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 13004,
           "BackupFile=%s: no readable backup.xml within %llu bytes expanded", archiveName.c_str(),
           static_cast<unsigned long long>(limits_.ceilingBytes));
}

void BackupManager::ExtractManifestCopies(int type) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::vector<std::string> names = ListBackUps(type);
  const std::string prefix = root_ + "/" + BackUpTypeName(type) + "/";
  // Only archives still there are remembered.
  for (auto it = withoutManifest_.begin(); it != withoutManifest_.end();) {
    const bool ours = it->first.compare(0, prefix.size(), prefix) == 0;
    if (ours && std::find(names.begin(), names.end(), it->first.substr(prefix.size())) == names.end()) {
      it = withoutManifest_.erase(it);
    } else {
      ++it;
    }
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
  maxManual_.store(static_cast<unsigned>(settings.manualMaxFiles > 0 ? settings.manualMaxFiles : 1));
}
