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

size_t AskerBytes(const std::vector<BackUpRequester>& askers) {
  size_t bytes = 0;
  for (const BackUpRequester& asker : askers) bytes += asker.source.size() + asker.client.size();
  return bytes;
}

// Gone: it can be told (an HTTP request cannot, and is never counted gone) and its client is no longer there.
bool Gone(const BackUpRequester& asker) { return !asker.source.empty() && asker.present && !asker.present(); }

bool AllGone(const BackUpOperationRequest& request) {
  return std::all_of(request.askers.begin(), request.askers.end(), Gone);
}

const std::string& ClientOf(const BackUpOperationRequest& request) {
  static const std::string kNone;
  return request.askers.empty() ? kNone : request.askers.front().client;
}

// A client whose host is not known is a host of its own.
const std::string& HostOf(const BackUpRequester& asker) { return asker.host.empty() ? asker.client : asker.host; }

}  // namespace

void CreateBackUpRequest::Execute(BackupManager* manager, AnalysisTurn* turn) {
  BackUpOperationState state;
  state.operation = kBackupOpCreate;
  state.automatic = type == kBackupAuto;
  state.askers = askers;
  state.description = description;
  std::unique_ptr<BackupData> backup;
  if (turn->Proceed(false)) {
    state.stopAnalysis = turn->Stop();
    manager->NotifyCallbacks(nullptr, state);
    if (turn->Proceed(true)) {
      backup = manager->CreateBackUpData(type, description, &state);
      if (backup) turn->Made(type);
      state.result = backup ? kBackupCompleted : kBackupError;
    }
  }
  if (state.result == kBackupStarting) {
    // The program's stop told its askers: only the analysis is left to release.
    state.answered = true;
    state.Fail(BackupService::kClosedReason);
  }
  state.stopAnalysis = false;
  state.startAnalysis = turn->End();
  manager->NotifyCallbacks(backup.get(), state);
}

bool CreateBackUpRequest::SameAs(const BackUpOperationRequest& other) const {
  const auto* create = dynamic_cast<const CreateBackUpRequest*>(&other);
  return create != nullptr && create->type == type && create->description == description;
}

size_t CreateBackUpRequest::Bytes() const {
  return AskerBytes(askers) + description.size();
}

bool RestoreBackUpRequest::SameAs(const BackUpOperationRequest& other) const {
  const auto* restore = dynamic_cast<const RestoreBackUpRequest*>(&other);
  return restore != nullptr && restore->archiveName == archiveName && restore->typeFolder == typeFolder &&
         restore->forceHardware == forceHardware && restore->forceProduct == forceProduct &&
         restore->forceVersion == forceVersion && restore->fileList == fileList && restore->typeList == typeList &&
         restore->excludeList == excludeList;
}

size_t RestoreBackUpRequest::Bytes() const {
  return AskerBytes(askers) + archiveName.size() + typeFolder.size() +
         fileList.size() + typeList.size() + excludeList.size();
}

void RestoreBackUpRequest::Execute(BackupManager* manager, AnalysisTurn* turn) {
  BackUpOperationState state;
  state.operation = kBackupOpRestore;
  state.askers = askers;
  state.archive = archiveName;
  if (!turn->Proceed(false)) {
    state.answered = true;
    state.Fail(BackupService::kClosedReason);
    state.startAnalysis = turn->End();
    manager->NotifyCallbacks(nullptr, state);
    return;
  }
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
    if (!turn->Proceed(true)) {
      state.answered = true;
      state.Fail(BackupService::kClosedReason);
      state.startAnalysis = turn->End();
      manager->NotifyCallbacks(backup.get(), state);
      return;
    }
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
  bool Proceed(bool making) override { return service_->TurnProceed(making); }
  void Made(int type) override { service_->TurnMade(type); }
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

void BackupService::Configure(std::function<long()> lastChange, std::function<long()> uptime) {
  lastChange_ = std::move(lastChange);
  uptime_ = std::move(uptime);
}

void BackupService::Start(ConfigManager* configuration, std::function<long()> uptime) {
  if (threadStarted_) return;
  if (configuration != nullptr) {
    Configure([configuration] { return static_cast<long>(configuration->GetLastConfigUpdateTime()); },
              std::move(uptime));
  }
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

size_t BackupService::Close(int64_t waitNs, const char* reason) {
  std::deque<std::unique_ptr<BackUpOperationRequest>> waiting;
  // Copies: once answered, an operation under way may end and be gone at any moment.
  std::vector<std::unique_ptr<BackUpOperationRequest>> underWay;
  pthread_mutex_lock(&mutex_);
  if (!closed_ && reason != nullptr) closedReason_ = reason;
  closed_ = true;
  const std::string why = closedReason_;
  waiting.swap(queue_);
  for (UnderWay& entry : underWay_) {
    if (entry.making || entry.answered) continue;
    entry.answered = true;
    auto copy = std::make_unique<RestoreBackUpRequest>();
    copy->kind = entry.request->kind;
    copy->askers = entry.request->askers;
    copy->archiveName = entry.request->Archive();
    underWay.push_back(std::move(copy));
  }
  const bool carrying = !underWay_.empty() && pthread_equal(carrier_, pthread_self());
  const size_t making = static_cast<size_t>(
      std::count_if(underWay_.begin(), underWay_.end(), [](const UnderWay& entry) { return entry.making; }));
  pthread_mutex_unlock(&mutex_);
  // An operation under way that has not begun is answered here; its thread only reads what it was given, and
  // tells nothing more once it sees it was answered.
  for (const auto& request : underWay) Refuse(*request, why);
  for (const auto& request : waiting) Refuse(*request, why);
  if (!carrying && waitNs > 0) {
    // One that is making its archive or replacing files ends within seconds: its outcome is heard.
    const int64_t until = Env::KernelClock().MonotonicNs() + waitNs;
    pthread_mutex_lock(&mutex_);
    while (std::any_of(underWay_.begin(), underWay_.end(), [](const UnderWay& entry) { return entry.making; }) &&
           Env::KernelClock().WaitUntil(&cond_, &mutex_, until) != ETIMEDOUT) {
    }
    pthread_mutex_unlock(&mutex_);
  }
  return waiting.size() + underWay.size() + making;
}

void BackupService::Refuse(const BackUpOperationRequest& request, const std::string& reason) {
  BackUpOperationState state;
  state.operation = request.kind == BackUpOperationRequest::kRestore ? kBackupOpRestore : kBackupOpCreate;
  state.refused = true;
  state.askers = request.askers;
  state.archive = request.Archive();
  if (const auto* create = dynamic_cast<const CreateBackUpRequest*>(&request)) state.description = create->description;
  state.Fail(reason);
  manager_->NotifyCallbacks(nullptr, state);
}

bool BackupService::DropNewestGoneLocked(std::string* client) {
  auto gone = std::find_if(queue_.rbegin(), queue_.rend(), [](const auto& waiting) { return AllGone(*waiting); });
  if (gone == queue_.rend()) return false;
  *client = ClientOf(**gone);
  queue_.erase(std::next(gone).base());
  return true;
}

BackupService::Queued BackupService::DecideLocked(const BackUpOperationRequest& request,
                                                  const std::vector<WaitingView>& waiting, size_t* into) const {
  if (request.Bytes() > kMaxRequestBytes) return kTooLarge;
  if (closed_) return kClosed;
  const BackUpRequester asker = request.askers.empty() ? BackUpRequester() : request.askers.front();
  // Besides its own, a client joins at most one other request of a kind: what merged askers hold is bounded.
  size_t joined = 0;
  for (const WaitingView& entry : waiting) {
    if (entry.request->kind != request.kind) continue;
    for (size_t k = 1; k < entry.clients.size(); ++k) joined += entry.clients[k] == asker.client ? 1 : 0;
  }
  Queued queued = kQueued;
  for (size_t k = 0; k < waiting.size(); ++k) {
    const WaitingView& entry = waiting[k];
    if (entry.request->SameAs(request)) {
      // One outcome answers both; a client asking again what it already waits for is that same asker.
      const bool already = std::find(entry.clients.begin(), entry.clients.end(), asker.client) != entry.clients.end();
      if (!already && joined > 0) return kRefused;
      *into = k;
      return kMerged;
    }
    if (entry.request->kind == request.kind && !entry.clients.empty() && entry.clients.front() == asker.client)
      queued = kRefused;
  }
  return queued;
}

std::vector<BackupService::WaitingView> BackupService::WaitingLocked() const {
  std::vector<WaitingView> views;
  for (const auto& waiting : queue_) {
    WaitingView view{waiting.get(), {}};
    for (const BackUpRequester& asker : waiting->askers) view.clients.push_back(asker.client);
    views.push_back(std::move(view));
  }
  return views;
}

std::string BackupService::RefusalText(Queued queued, const BackUpOperationRequest& request) {
  if (queued == kClosed) {
    pthread_mutex_lock(&mutex_);
    const std::string closed = closedReason_;
    pthread_mutex_unlock(&mutex_);
    return closed;
  }
  std::string reason = queued == kTooLarge ? "Backup request too large" : "Too many backup requests waiting";
  const auto* create = dynamic_cast<const CreateBackUpRequest*>(&request);
  // A create held back for the analysis to run, or for the store: say for how long.
  const long wait = queued == kRefused && create != nullptr ? SecondsToNextStop(create->type) : 0;
  if (wait > 0) {
    reason += ": the analysis stops for backups at most once every " + std::to_string(MinStopIntervalSeconds()) +
              " s, the next in " + std::to_string(wait) + " s";
  }
  return reason;
}

std::string BackupService::Judge(const std::vector<const BackUpOperationRequest*>& requests) {
  std::vector<Queued> outcomes;
  pthread_mutex_lock(&mutex_);
  std::vector<WaitingView> waiting = WaitingLocked();
  // The places of waiting requests whose askers have all gone, which requests at the bound may take.
  size_t gone = static_cast<size_t>(
      std::count_if(queue_.begin(), queue_.end(), [](const auto& entry) { return AllGone(*entry); }));
  for (const BackUpOperationRequest* request : requests) {
    size_t into = 0;
    Queued queued = DecideLocked(*request, waiting, &into);
    if (queued == kMerged && !request->askers.empty()) {
      std::vector<std::string>& clients = waiting[into].clients;
      const std::string& client = request->askers.front().client;
      if (std::find(clients.begin(), clients.end(), client) == clients.end()) clients.push_back(client);
    }
    if (queued == kQueued && waiting.size() >= kMaxWaitingRequests) {
      if (gone == 0) queued = kRefused;
      if (gone > 0) --gone;
    }
    if (queued == kQueued) {
      WaitingView view{request, {}};
      for (const BackUpRequester& asker : request->askers) view.clients.push_back(asker.client);
      waiting.push_back(std::move(view));
    }
    outcomes.push_back(queued);
    if (queued != kQueued && queued != kMerged) break;
  }
  pthread_mutex_unlock(&mutex_);
  const Queued last = outcomes.empty() ? kQueued : outcomes.back();
  return last == kQueued || last == kMerged ? std::string() : RefusalText(last, *requests[outcomes.size() - 1]);
}

BackupService::Queued BackupService::QueueRequest(std::unique_ptr<BackUpOperationRequest> request) {
  bool dropped = false;
  std::string droppedClient;
  pthread_mutex_lock(&mutex_);
  size_t into = 0;
  Queued queued = DecideLocked(*request, WaitingLocked(), &into);
  if (queued == kMerged) {
    const BackUpRequester asker = request->askers.empty() ? BackUpRequester() : request->askers.front();
    std::vector<BackUpRequester>& askers = queue_[into]->askers;
    if (std::none_of(askers.begin(), askers.end(),
                     [&](const BackUpRequester& other) { return other.client == asker.client; }))
      askers.push_back(asker);
  }
  if (queued == kQueued && queue_.size() >= kMaxWaitingRequests) {
    dropped = DropNewestGoneLocked(&droppedClient);
    if (!dropped) queued = kRefused;
  }
  if (queued == kQueued) {
    request->sequence = nextSequence_++;
    queue_.push_back(std::move(request));
    pthread_cond_broadcast(&cond_);
  }
  pthread_mutex_unlock(&mutex_);
  if (dropped) {
    LogEvent(__FILE__, 1, "system", -1, "BackUp", LogTypeError, 0,
             "Backup request of %.64s dropped for a newer one: its client has gone and %zu requests wait",
             droppedClient.c_str(), kMaxWaitingRequests);
  }
  if (queued != kQueued && queued != kMerged) {
    Refuse(*request, RefusalText(queued, *request));
  }
  return queued;
}

bool BackupService::Closed() {
  pthread_mutex_lock(&mutex_);
  const bool closed = closed_;
  pthread_mutex_unlock(&mutex_);
  return closed;
}

size_t BackupService::QueuedCount() {
  pthread_mutex_lock(&mutex_);
  size_t count = queue_.size();
  pthread_mutex_unlock(&mutex_);
  return count;
}

void BackupService::Resume(const std::vector<BackupLedger::Made>& made, int64_t paidNs) {
  pthread_mutex_lock(&mutex_);
  const int64_t now = Env::Clock().MonotonicNs();
  for (const BackupLedger::Made& entry : made) {
    if (entry.type < kBackupAuto || entry.type > kBackupUpload) continue;
    if (entry.atNs > now - params_.minStopIntervalNs) made_[entry.type].push_back(std::min(entry.atNs, now));
  }
  for (std::deque<int64_t>& times : made_) std::sort(times.begin(), times.end());
  if (paidNs != std::numeric_limits<int64_t>::min()) {
    // At most what a burst of stops right now would owe; a time passed owes nothing, as now does (so that a time
    // read far behind stays within range below).
    const int64_t paid = std::max(paidNs, now);
    stopsPaidNs_ = std::max(stopsPaidNs_, std::min(paid, now + kStopBurst * params_.minStopIntervalNs));
    nextStopNs_ = stopsPaidNs_ - (kStopBurst - 1) * params_.minStopIntervalNs;
  }
  pthread_mutex_unlock(&mutex_);
}

void BackupService::LedgerState(BackupLedger* ledger) {
  pthread_mutex_lock(&mutex_);
  ledger->paidNs = stopsPaidNs_;
  if (held_ && backupsUnderStop_) {
    // A stop under way that has made backups owes its interval as if it ended now: the program may end under it
    // (a restore that ends it with a create still due) and the next start must not stop twice more at once.
    ledger->paidNs = std::max(stopsPaidNs_, Env::Clock().MonotonicNs()) + params_.minStopIntervalNs;
  }
  ledger->made.clear();
  for (int type = kBackupAuto; type <= kBackupUpload; ++type) {
    for (int64_t at : made_[type]) ledger->made.push_back(BackupLedger::Made{type, at});
  }
  pthread_mutex_unlock(&mutex_);
}

std::set<std::string> BackupService::RestoresNaming(const std::string& typeFolder) {
  std::set<std::string> names;
  const auto add = [&](const BackUpOperationRequest& request) {
    const auto* restore = dynamic_cast<const RestoreBackUpRequest*>(&request);
    if (restore != nullptr && restore->typeFolder == typeFolder) names.insert(restore->archiveName);
  };
  pthread_mutex_lock(&mutex_);
  for (const auto& waiting : queue_) add(*waiting);
  for (const UnderWay& entry : underWay_) add(*entry.request);
  pthread_mutex_unlock(&mutex_);
  return names;
}

long BackupService::SecondsToNextStop(int type) {
  pthread_mutex_lock(&mutex_);
  const int64_t now = Env::Clock().MonotonicNs();
  const int64_t at = std::max(held_ ? now : nextStopNs_, RoomFromLocked(type, now));
  pthread_mutex_unlock(&mutex_);
  const int64_t left = at - now;
  return left > 0 ? static_cast<long>((left + 999999999LL) / 1000000000LL) : 0;
}

size_t BackupService::RoomLocked(int type, int64_t now) {
  if (type < kBackupAuto || type > kBackupUpload) return 1;
  std::deque<int64_t>& made = made_[type];
  while (!made.empty() && made.front() <= now - params_.minStopIntervalNs) made.pop_front();
  const size_t keep = std::max<size_t>(1, manager_->KeepCount(type));
  return made.size() < keep ? keep - made.size() : 0;
}

int64_t BackupService::RoomFromLocked(int type, int64_t now) {
  if (RoomLocked(type, now) > 0) return now;
  const std::deque<int64_t>& made = made_[type];
  // The archive whose leaving the interval makes room for one more.
  const size_t keep = std::max<size_t>(1, manager_->KeepCount(type));
  return made[made.size() - keep] + params_.minStopIntervalNs;
}

uint64_t BackupService::ServedLocked(const BackUpOperationRequest& request) const {
  // A merged request goes at the turn of the host among its askers' that was served longest ago.
  uint64_t served = std::numeric_limits<uint64_t>::max();
  for (const BackUpRequester& asker : request.askers) {
    auto found = served_.find(HostOf(asker));
    served = std::min(served, found != served_.end() ? found->second : 0);
  }
  return request.askers.empty() ? 0 : served;
}

std::deque<std::unique_ptr<BackUpOperationRequest>>::iterator BackupService::NextDueLocked(int64_t now) {
  auto best = queue_.end();
  uint64_t bestServed = 0;
  for (auto waiting = queue_.begin(); waiting != queue_.end(); ++waiting) {
    if ((*waiting)->kind == BackUpOperationRequest::kRestore) return best != queue_.end() ? best : waiting;
    const int type = static_cast<const CreateBackUpRequest&>(**waiting).type;
    if (!(held_ ? (*waiting)->sequence < heldBefore_ : now >= nextStopNs_) || RoomLocked(type, now) == 0) continue;
    const uint64_t served = ServedLocked(**waiting);
    if (best == queue_.end() || served < bestServed) {
      best = waiting;
      bestServed = served;
    }
  }
  return best;
}

std::unique_ptr<BackUpOperationRequest> BackupService::TakeDueLocked(int64_t now) {
  auto due = NextDueLocked(now);
  if (due == queue_.end()) return nullptr;
  std::unique_ptr<BackUpOperationRequest> request = std::move(*due);
  queue_.erase(due);
  if (request->kind == BackUpOperationRequest::kCreate) {
    // The turn taken is the one host's it went at (ServedLocked): the other askers' hosts rode along and keep
    // theirs, so that a client joining another host's request never puts its own host's older ones back.
    const uint64_t turn = ServedLocked(*request);
    ++servedCount_;
    for (const BackUpRequester& asker : request->askers) {
      auto found = served_.find(HostOf(asker));
      if ((found != served_.end() ? found->second : 0) != turn) continue;
      served_[HostOf(asker)] = servedCount_;
      break;
    }
    while (served_.size() > kMaxClients) {
      // Forgotten, a host counts as never served: it was among those served longest ago anyway.
      served_.erase(std::min_element(served_.begin(), served_.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
  }
  return request;
}

bool BackupService::TurnStop() {
  pthread_mutex_lock(&mutex_);
  const bool running = !held_;
  if (running) {
    held_ = true;
    // A restore's own stop is no backup's: it is paid for only when backups are made under it.
    backupsUnderStop_ = underWay_.empty() || underWay_.back().request->kind != BackUpOperationRequest::kRestore;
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
    const int64_t now = Env::Clock().MonotonicNs();
    auto earlier = std::find_if(queue_.begin(), queue_.end(), [&](const auto& waiting) {
      return waiting->kind == BackUpOperationRequest::kCreate && waiting->sequence < sequence &&
             RoomLocked(static_cast<const CreateBackUpRequest&>(*waiting).type, now) > 0;
    });
    std::unique_ptr<BackUpOperationRequest> create;
    if (earlier != queue_.end()) {
      create = std::move(*earlier);
      queue_.erase(earlier);
    }
    pthread_mutex_unlock(&mutex_);
    if (!create) break;
    Carry(*create);
  }
  --nested_;
}

bool BackupService::TurnProceed(bool making) {
  pthread_mutex_lock(&mutex_);
  bool proceed = true;
  if (!underWay_.empty()) {
    UnderWay& entry = underWay_.back();
    proceed = !entry.answered;
    if (proceed && making) entry.making = true;
    if (proceed && making && entry.request->kind == BackUpOperationRequest::kCreate) backupsUnderStop_ = true;
  }
  pthread_mutex_unlock(&mutex_);
  return proceed;
}

void BackupService::TurnMade(int type) {
  if (type < kBackupAuto || type > kBackupUpload) return;
  pthread_mutex_lock(&mutex_);
  made_[type].push_back(Env::Clock().MonotonicNs());
  pthread_mutex_unlock(&mutex_);
  // Kept before the archive is told "OK": a start within the interval still counts it.
  manager_->KeepLedger();
}

void BackupService::Carry(BackUpOperationRequest& request) {
  pthread_mutex_lock(&mutex_);
  carrier_ = pthread_self();
  underWay_.push_back(UnderWay{&request, false, false});
  pthread_mutex_unlock(&mutex_);
  request.Execute(manager_, turn_.get());
  pthread_mutex_lock(&mutex_);
  underWay_.erase(std::find_if(underWay_.begin(), underWay_.end(),
                               [&](const UnderWay& entry) { return entry.request == &request; }));
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
}

bool BackupService::TurnEnd() {
  // A create made before a restore replaces its files: the restore still runs.
  if (nested_ > 0) return false;
  pthread_mutex_lock(&mutex_);
  const int64_t now = Env::Clock().MonotonicNs();
  const bool start = held_ && NextDueLocked(now) == queue_.end();
  if (start) {
    held_ = false;
    if (backupsUnderStop_) {
      // Each stop is paid by an interval of running analysis after it; kStopBurst stops may come before paying.
      stopsPaidNs_ = std::max(stopsPaidNs_, now) + params_.minStopIntervalNs;
      nextStopNs_ = stopsPaidNs_ - (kStopBurst - 1) * params_.minStopIntervalNs;
    }
  }
  pthread_mutex_unlock(&mutex_);
  if (start) manager_->KeepLedger();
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
  // Closed, nothing more is made: the program stops, or a reset deletes every archive.
  if (!Closed() && lastChange_ && uptime_ && IsAutoBackUpDue(now, previousPass_, lastChange_(), uptime_())) {
    // Once a day, whatever the stops' interval; but not twice within an interval (the device clock set back over
    // its minute), which would prune the first as soon as made.
    pthread_mutex_lock(&mutex_);
    const bool room = RoomLocked(kBackupAuto, Env::Clock().MonotonicNs()) > 0;
    pthread_mutex_unlock(&mutex_);
    CreateBackUpRequest automatic;
    automatic.type = kBackupAuto;
    if (room) Carry(automatic);
    // The creates waiting when its stop began are made under it, so that it ends with nothing due; then one asked
    // meanwhile that is due once it ended (its stops paid, room in its folder), as at the thread's next pass.
    for (;;) {
      pthread_mutex_lock(&mutex_);
      std::unique_ptr<BackUpOperationRequest> request = held_ ? TakeDueLocked(Env::Clock().MonotonicNs()) : nullptr;
      if (!request && !held_) request = TakeDueLocked(Env::Clock().MonotonicNs());
      pthread_mutex_unlock(&mutex_);
      if (!request) break;
      Carry(*request);
    }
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
    const LogClientScope client(request->askers.empty() ? std::string() : request->askers.front().client);
    Carry(*request);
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
