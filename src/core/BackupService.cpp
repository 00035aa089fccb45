#include "core/BackupService.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iterator>

#include "core/BackupManager.h"
#include "core/ConfigManager.h"
#include "foundation/Env.h"
#include "foundation/LogEvent.h"

namespace {

long NowSeconds() { return static_cast<long>(Env::Clock().RealtimeNs() / 1000000000LL); }

}  // namespace

void CreateBackUpRequest::Execute(BackupManager* manager) {
  BackUpOperationState state;
  state.operation = kBackupOpCreate;
  state.automatic = type == kBackupAuto;
  manager->NotifyCallbacks(nullptr, state);
  std::unique_ptr<BackupData> backup = manager->CreateBackUpData(type, description, &state);
  state.result = backup ? kBackupCompleted : kBackupError;
  manager->NotifyCallbacks(backup.get(), state);
}

bool CreateBackUpRequest::SameAs(const BackUpOperationRequest& other) const {
  const auto* create = dynamic_cast<const CreateBackUpRequest*>(&other);
  return create != nullptr && create->type == type && create->description == description;
}

size_t CreateBackUpRequest::Bytes() const {
  return requester.source.size() + requester.client.size() + description.size();
}

bool RestoreBackUpRequest::SameAs(const BackUpOperationRequest& other) const {
  const auto* restore = dynamic_cast<const RestoreBackUpRequest*>(&other);
  return restore != nullptr && restore->archiveName == archiveName && restore->typeFolder == typeFolder &&
         restore->forceHardware == forceHardware && restore->forceProduct == forceProduct &&
         restore->forceVersion == forceVersion && restore->fileList == fileList && restore->typeList == typeList &&
         restore->excludeList == excludeList;
}

size_t RestoreBackUpRequest::Bytes() const {
  return requester.source.size() + requester.client.size() + archiveName.size() + typeFolder.size() +
         fileList.size() + typeList.size() + excludeList.size();
}

void RestoreBackUpRequest::Execute(BackupManager* manager) {
  BackUpOperationState state;
  state.operation = kBackupOpRestore;
  std::lock_guard<std::recursive_mutex> lock(manager->Lock());
  std::unique_ptr<BackupData> backup =
      manager->OpenBackUp(archiveName, forceHardware, forceProduct, forceVersion, typeFolder, &state);
  if (backup && state.result != kBackupError &&
      backup->RestoreFiles(fileList, typeList, excludeList, manager->GetRestoreOperations(), &state) >= 0) {
    state.result = kBackupCompleted;
  } else {
    state.result = kBackupError;
  }
  manager->NotifyCallbacks(backup.get(), state);
}

BackupService::BackupService(BackupManager* manager) : manager_(manager), previousPass_(NowSeconds()) {
  pthread_mutex_init(&mutex_, nullptr);
  Env::InitMonotonicCond(&cond_);
  thread_.SetOperation(this);
}

BackupService::~BackupService() {
  Stop();
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

void BackupService::Start(ConfigManager* configuration, std::function<long()> uptime) {
  if (threadStarted_) return;
  configuration_ = configuration;
  uptime_ = std::move(uptime);
  pthread_mutex_lock(&mutex_);
  running_ = true;
  pthread_mutex_unlock(&mutex_);
  threadStarted_ = thread_.Start() == 0;
}

void BackupService::Stop() {
  pthread_mutex_lock(&mutex_);
  running_ = false;
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
  if (threadStarted_) thread_.Join();
  threadStarted_ = false;
  pthread_mutex_lock(&mutex_);
  queue_.clear();
  pthread_mutex_unlock(&mutex_);
}

BackupService::Queued BackupService::QueueRequest(std::unique_ptr<BackUpOperationRequest> request) {
  if (request->Bytes() > kMaxRequestBytes) return kTooLarge;
  const auto present = [](const BackUpOperationRequest& waiting) {
    return !waiting.requester.present || waiting.requester.present();
  };
  bool dropped = false;
  std::string droppedClient;
  pthread_mutex_lock(&mutex_);
  Queued queued = kQueued;
  for (const auto& waiting : queue_) {
    if (waiting->SameAs(*request)) {
      // Kept while the latest asker is there, should the first have gone.
      if (!present(*waiting)) waiting->requester.present = request->requester.present;
      queued = kMerged;
      break;
    }
    if (waiting->kind == request->kind && waiting->requester.client == request->requester.client) queued = kRefused;
  }
  if (queued == kQueued && queue_.size() >= kMaxWaitingRequests) {
    auto gone = std::find_if(queue_.rbegin(), queue_.rend(), [&](const auto& waiting) { return !present(*waiting); });
    if (gone == queue_.rend()) {
      queued = kRefused;
    } else {
      dropped = true;
      droppedClient = (*gone)->requester.client;
      queue_.erase(std::next(gone).base());
    }
  }
  if (queued == kQueued) {
    queue_.push_back(std::move(request));
    pthread_cond_signal(&cond_);
  }
  pthread_mutex_unlock(&mutex_);
  if (dropped) {
    LogEvent(__FILE__, 1, "system", -1, "BackUp", LogTypeError, 0,
             "Backup request of %.64s dropped for a newer one: its client has gone and %zu requests wait",
             droppedClient.c_str(), kMaxWaitingRequests);
  }
  return queued;
}

size_t BackupService::QueuedCount() {
  pthread_mutex_lock(&mutex_);
  size_t count = queue_.size();
  pthread_mutex_unlock(&mutex_);
  return count;
}

bool BackupService::IsAutoBackUpDue(long now, long previousPass, long lastChange, long uptime) const {
  if (!autoEnabled_.load()) return false;
  const time_t t = static_cast<time_t>(now);
  struct tm utc;
  gmtime_r(&t, &utc);
  const int minute = autoMinute_.load();
  if (utc.tm_hour != minute / 60 || utc.tm_min != minute % 60) return false;
  if (previousPass / 60 == now / 60) return false;
  // The change was made on the previous UTC calendar day, whatever the month or year.
  const long day = now >= 0 ? now / 86400 : -1;
  const long changeDay = lastChange >= 0 ? lastChange / 86400 : -2;
  if (day - changeDay != 1) return false;
  const long minAge = minAgeSec_.load();
  return now - lastChange >= minAge && uptime >= minAge;
}

void BackupService::RunHousekeeping(long now) {
  if (configuration_ && uptime_ &&
      IsAutoBackUpDue(now, previousPass_, configuration_->GetLastConfigUpdateTime(), uptime_())) {
    CreateBackUpRequest automatic;
    automatic.type = kBackupAuto;
    automatic.Execute(manager_);
  }
  previousPass_ = now;
  manager_->PruneUploadBackUps();
  manager_->PruneManualBackUps();
  manager_->PruneAutoBackUps();
  for (int type : {kBackupAuto, kBackupManual, kBackupUpload}) manager_->ExtractManifestCopies(type);
}

void BackupService::Run() {
  for (;;) {
    pthread_mutex_lock(&mutex_);
    if (queue_.empty() && running_) {
      const int64_t deadline = Env::Clock().MonotonicNs() + 1000000000LL;
      Env::Clock().WaitUntil(&cond_, &mutex_, deadline);
    }
    if (!running_) {
      pthread_mutex_unlock(&mutex_);
      return;
    }
    std::unique_ptr<BackUpOperationRequest> request;
    if (!queue_.empty()) {
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    pthread_mutex_unlock(&mutex_);
    if (request) request->Execute(manager_);
    RunHousekeeping(NowSeconds());
  }
}
