#include "core/BackupService.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iterator>
#include <limits>

#include "core/BackupManager.h"
#include "core/ConfigManager.h"
#include "foundation/Env.h"
#include "foundation/LogEvent.h"

namespace {

long NowSeconds() { return static_cast<long>(Env::Clock().RealtimeNs() / 1000000000LL); }

}  // namespace

void CreateBackUpRequest::Execute(BackupManager* manager, AnalysisTurn* turn) {
  BackUpOperationState state;
  state.operation = kBackupOpCreate;
  state.automatic = type == kBackupAuto;
  std::string reason;
  if (!turn->Admit(type, &reason)) {
    // Its client alone hears it; the analysis starts again when this was the last request of the stop.
    state.refused = true;
    state.requester = requester.source;
    state.Fail(reason);
    state.startAnalysis = turn->End();
    manager->NotifyCallbacks(nullptr, state);
    return;
  }
  state.stopAnalysis = turn->Stop();
  manager->NotifyCallbacks(nullptr, state);
  std::unique_ptr<BackupData> backup = manager->CreateBackUpData(type, description, &state);
  state.result = backup ? kBackupCompleted : kBackupError;
  state.stopAnalysis = false;
  state.startAnalysis = turn->End();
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

void RestoreBackUpRequest::Execute(BackupManager* manager, AnalysisTurn* turn) {
  BackUpOperationState state;
  state.operation = kBackupOpRestore;
  // Its extraction is not removed by a delete meanwhile; no lock is held through the restore.
  BackupManager::InUse inUse(*manager, typeFolder, archiveName);
  std::unique_ptr<BackupData> backup =
      manager->OpenBackUp(archiveName, forceHardware, forceProduct, forceVersion, typeFolder, &state);
  bool restored = false;
  if (backup && state.result != kBackupError) {
    // Checked out: only now is the analysis stopped (and waited for), so that nothing is replaced under it and an
    // archive that is refused never stops it.
    BackUpOperationState starting = state;
    starting.stopAnalysis = turn->Stop();
    manager->NotifyCallbacks(backup.get(), starting);
    turn->BeforeReplacing(sequence);
    restored = backup->RestoreFiles(fileList, typeList, excludeList, manager->GetRestoreOperations(), &state) >= 0;
  }
  state.result = restored ? kBackupCompleted : kBackupError;
  state.startAnalysis = turn->End();
  manager->NotifyCallbacks(backup.get(), state);
}

// The service's turn: its requests share one stop of the analysis while any is due.
class BackupService::Turn : public AnalysisTurn {
 public:
  explicit Turn(BackupService* service) : service_(service) {}
  bool Stop() override { return service_->TurnStop(); }
  void BeforeReplacing(uint64_t sequence) override { service_->TurnBeforeReplacing(sequence); }
  bool Admit(int type, std::string* reason) override { return service_->TurnAdmit(type, reason); }
  bool End() override { return service_->TurnEnd(); }

 private:
  BackupService* service_;
};

BackupService::BackupService(BackupManager* manager, const BackupServiceParams& params)
    : manager_(manager),
      params_(params),
      turn_(std::make_unique<Turn>(this)),
      stopsPaidNs_(std::numeric_limits<int64_t>::min()),
      nextStopNs_(std::numeric_limits<int64_t>::min()),
      previousPass_(NowSeconds()) {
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

std::deque<std::unique_ptr<BackUpOperationRequest>> BackupService::Close() {
  std::deque<std::unique_ptr<BackUpOperationRequest>> waiting;
  pthread_mutex_lock(&mutex_);
  closed_ = true;
  waiting.swap(queue_);
  pthread_mutex_unlock(&mutex_);
  return waiting;
}

bool BackupService::InNextStopLocked(const BackUpOperationRequest& waiting) const {
  // While a stop is under way, the creates that came after it began wait for the next one.
  return waiting.kind == BackUpOperationRequest::kCreate && (!held_ || waiting.sequence >= heldBefore_);
}

bool BackupService::DropNewestGoneLocked(const std::function<bool(const BackUpOperationRequest&)>& matches,
                                         std::string* client) {
  auto gone = std::find_if(queue_.rbegin(), queue_.rend(), [&](const auto& waiting) {
    return matches(*waiting) && waiting->requester.present && !waiting->requester.present();
  });
  if (gone == queue_.rend()) return false;
  *client = (*gone)->requester.client;
  queue_.erase(std::next(gone).base());
  return true;
}

BackupService::Queued BackupService::QueueRequest(std::unique_ptr<BackUpOperationRequest> request) {
  if (request->Bytes() > kMaxRequestBytes) return kTooLarge;
  const auto present = [](const BackUpOperationRequest& waiting) {
    return !waiting.requester.present || waiting.requester.present();
  };
  const auto* create = dynamic_cast<const CreateBackUpRequest*>(request.get());
  bool dropped = false;
  std::string droppedClient;
  size_t bound = kMaxWaitingRequests;
  pthread_mutex_lock(&mutex_);
  Queued queued = closed_ ? kClosed : kQueued;
  for (const auto& waiting : queue_) {
    if (closed_) break;
    if (waiting->SameAs(*request)) {
      // Kept while the latest asker is there, should the first have gone.
      if (!present(*waiting)) waiting->requester.present = request->requester.present;
      queued = kMerged;
      break;
    }
    if (waiting->kind == request->kind && waiting->requester.client == request->requester.client) queued = kRefused;
  }
  if (queued == kQueued && create != nullptr) {
    // One stop makes no more archives than the folder keeps: the others would be pruned as soon as made.
    const auto sameStop = [&](const BackUpOperationRequest& waiting) {
      const auto* other = dynamic_cast<const CreateBackUpRequest*>(&waiting);
      return other != nullptr && other->type == create->type && InNextStopLocked(waiting);
    };
    bound = manager_->KeepCount(create->type);
    if (static_cast<size_t>(std::count_if(queue_.begin(), queue_.end(),
                                          [&](const auto& waiting) { return sameStop(*waiting); })) >= bound) {
      dropped = DropNewestGoneLocked(sameStop, &droppedClient);
      if (!dropped) queued = kStopFull;
    }
  }
  if (queued == kQueued && queue_.size() >= kMaxWaitingRequests) {
    bound = kMaxWaitingRequests;
    dropped = DropNewestGoneLocked([](const BackUpOperationRequest&) { return true; }, &droppedClient);
    if (!dropped) queued = kRefused;
  }
  if (queued == kQueued) {
    request->sequence = nextSequence_++;
    queue_.push_back(std::move(request));
    pthread_cond_signal(&cond_);
  }
  pthread_mutex_unlock(&mutex_);
  if (dropped) {
    LogEvent(__FILE__, 1, "system", -1, "BackUp", LogTypeError, 0,
             "Backup request of %.64s dropped for a newer one: its client has gone and %zu requests wait",
             droppedClient.c_str(), bound);
  }
  return queued;
}

size_t BackupService::QueuedCount() {
  pthread_mutex_lock(&mutex_);
  size_t count = queue_.size();
  pthread_mutex_unlock(&mutex_);
  return count;
}

long BackupService::SecondsToNextStop() {
  pthread_mutex_lock(&mutex_);
  const int64_t now = Env::Clock().MonotonicNs();
  const int64_t left = held_ || nextStopNs_ <= now ? 0 : nextStopNs_ - now;
  pthread_mutex_unlock(&mutex_);
  return left > 0 ? static_cast<long>((left + 999999999LL) / 1000000000LL) : 0;
}

std::deque<std::unique_ptr<BackUpOperationRequest>>::iterator BackupService::NextDueLocked(int64_t now) {
  return std::find_if(queue_.begin(), queue_.end(), [&](const auto& waiting) {
    if (waiting->kind == BackUpOperationRequest::kRestore) return true;
    return held_ ? waiting->sequence < heldBefore_ : now >= nextStopNs_;
  });
}

std::unique_ptr<BackUpOperationRequest> BackupService::TakeDueLocked(int64_t now) {
  auto due = NextDueLocked(now);
  if (due == queue_.end()) return nullptr;
  std::unique_ptr<BackUpOperationRequest> request = std::move(*due);
  queue_.erase(due);
  return request;
}

bool BackupService::TurnStop() {
  pthread_mutex_lock(&mutex_);
  const bool running = !held_;
  if (running) {
    held_ = true;
    // Every create waiting now is made under this stop; those that come later wait for the next.
    heldBefore_ = nextSequence_;
  }
  pthread_mutex_unlock(&mutex_);
  return running;
}

void BackupService::TurnBeforeReplacing(uint64_t sequence) {
  // The creates that came before the restore are made before it ends the process.
  ++nested_;
  for (;;) {
    pthread_mutex_lock(&mutex_);
    auto earlier = std::find_if(queue_.begin(), queue_.end(), [&](const auto& waiting) {
      return waiting->kind == BackUpOperationRequest::kCreate && waiting->sequence < sequence;
    });
    std::unique_ptr<BackUpOperationRequest> create;
    if (earlier != queue_.end()) {
      create = std::move(*earlier);
      queue_.erase(earlier);
    }
    pthread_mutex_unlock(&mutex_);
    if (!create) break;
    create->Execute(manager_, turn_.get());
  }
  --nested_;
}

std::string BackupService::StopFullReason(size_t keep) {
  return "Too many backup requests waiting: a stop of the analysis makes at most " + std::to_string(keep) +
         " backups, as many as the store keeps";
}

bool BackupService::TurnAdmit(int type, std::string* reason) {
  if (type < kBackupAuto || type > kBackupUpload) return true;
  const size_t keep = manager_->KeepCount(type);
  pthread_mutex_lock(&mutex_);
  const bool admitted = madeUnderStop_[type] < keep;
  if (admitted) ++madeUnderStop_[type];
  pthread_mutex_unlock(&mutex_);
  if (!admitted) *reason = StopFullReason(keep);
  return admitted;
}

bool BackupService::TurnEnd() {
  // A create made before a restore replaces its files: the restore still runs.
  if (nested_ > 0) return false;
  pthread_mutex_lock(&mutex_);
  const int64_t now = Env::Clock().MonotonicNs();
  const bool start = held_ && NextDueLocked(now) == queue_.end();
  if (start) {
    held_ = false;
    std::fill(std::begin(madeUnderStop_), std::end(madeUnderStop_), 0);
    // Each stop is paid by an interval of running analysis after it; kStopBurst stops may come before paying.
    stopsPaidNs_ = std::max(stopsPaidNs_, now) + params_.minStopIntervalNs;
    nextStopNs_ = stopsPaidNs_ - (kStopBurst - 1) * params_.minStopIntervalNs;
  }
  pthread_mutex_unlock(&mutex_);
  return start;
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
    // Once a day, whatever the interval: it stops the analysis unless a stop is under way.
    CreateBackUpRequest automatic;
    automatic.type = kBackupAuto;
    automatic.Execute(manager_, turn_.get());
  }
  previousPass_ = now;
  manager_->PruneUploadBackUps();
  manager_->PruneManualBackUps();
  manager_->PruneAutoBackUps();
  for (int type : {kBackupAuto, kBackupManual, kBackupUpload}) manager_->ExtractManifestCopies(type);
}

bool BackupService::RunOnce() {
  pthread_mutex_lock(&mutex_);
  std::unique_ptr<BackUpOperationRequest> request = TakeDueLocked(Env::Clock().MonotonicNs());
  pthread_mutex_unlock(&mutex_);
  if (request) {
    const LogClientScope client(request->requester.client);
    request->Execute(manager_, turn_.get());
  }
  RunHousekeeping(NowSeconds());
  return request != nullptr;
}

void BackupService::Run() {
  for (;;) {
    pthread_mutex_lock(&mutex_);
    if (running_ && NextDueLocked(Env::Clock().MonotonicNs()) == queue_.end()) {
      // Woken by a new request, else once a second for the housekeeping and the creates held back.
      const int64_t deadline = Env::Clock().MonotonicNs() + 1000000000LL;
      Env::Clock().WaitUntil(&cond_, &mutex_, deadline);
    }
    if (!running_) {
      pthread_mutex_unlock(&mutex_);
      return;
    }
    pthread_mutex_unlock(&mutex_);
    RunOnce();
  }
}
