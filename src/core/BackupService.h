// The worker thread of the backup manager: carries out queued create and restore requests one at a time in the
// order they came, makes the automatic daily backup, and after every pass prunes the folders and completes missing
// manifest copies. The requests waiting are counted per client: one equal to a request already waiting is merged
// with it (the outcome of that one answers both), a client has at most one request of each kind waiting, so
// another client's request always finds room, up to what one stop may make (see QueueRequest).
// The analysis is stopped before a request makes or replaces anything and started again only once no request due
// waits: every request due runs under one stop, which makes no more archives of a type than its folder keeps. The
// creates of clients may stop the analysis kStopBurst times in a row; then a stop waits until the analysis has
// run kMinStopIntervalSec per stop since (so a flood stops it about once an interval); a restore never waits for
// it, and passes the creates that do only once its archive checked out, after making them under its own stop. The
// daily automatic backup is made when due. Once closed (the program stops), every request waiting or coming is
// refused to its client.
// Threads: the queue mutex and condition guard the queue, the running flag and the stop's state; settings are
// atomics.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "core/BackupTypes.h"
#include "foundation/Thread.h"

class BackupManager;
class ConfigManager;

// How a request goes with the analysis. The default stops it for every request and starts it after each.
class AnalysisTurn {
 public:
  virtual ~AnalysisTurn() = default;
  // Before the request makes or replaces anything: true when the analysis still runs (the callbacks stop it and
  // take a fresh image), false when an earlier request left it stopped.
  virtual bool Stop() { return true; }
  // A restore whose archive checked out, once the analysis is stopped: the creates that came before it are made.
  virtual void BeforeReplacing(uint64_t /*sequence*/) {}
  // Before a create of that type: false (with the reason) when the stop under way already made as many archives
  // of the type as its folder keeps; the create is then refused.
  virtual bool Admit(int /*type*/, std::string* /*reason*/) { return true; }
  // After the request: true when the analysis stopped for it may start again (no request due waits).
  virtual bool End() { return true; }
};

struct BackUpOperationRequest {
  enum Kind { kCreate = 0, kRestore = 1 };
  virtual ~BackUpOperationRequest() = default;
  // Carries the request out on the service thread.
  void Execute(BackupManager* manager) {
    AnalysisTurn each;
    Execute(manager, &each);
  }
  virtual void Execute(BackupManager* manager, AnalysisTurn* turn) = 0;
  // Carrying out other would do the same (whoever asked: every outcome is notified to all).
  virtual bool SameAs(const BackUpOperationRequest& other) const = 0;
  // The bytes of its texts.
  virtual size_t Bytes() const = 0;
  Kind kind = kCreate;
  BackUpRequester requester;
  // The order it came in (given by the service).
  uint64_t sequence = 0;
};

struct CreateBackUpRequest : BackUpOperationRequest {
  using BackUpOperationRequest::Execute;
  void Execute(BackupManager* manager, AnalysisTurn* turn) override;
  bool SameAs(const BackUpOperationRequest& other) const override;
  size_t Bytes() const override;
  int type = 1;
  std::string description;
};

struct RestoreBackUpRequest : BackUpOperationRequest {
  using BackUpOperationRequest::Execute;
  void Execute(BackupManager* manager, AnalysisTurn* turn) override;
  bool SameAs(const BackUpOperationRequest& other) const override;
  size_t Bytes() const override;
  std::string archiveName;
  std::string typeFolder = "Manual";
  bool forceHardware = false;
  bool forceProduct = false;
  bool forceVersion = false;
  std::string fileList;
  std::string typeList;
  std::string excludeList;
};

struct BackupServiceParams {
  // The time the analysis runs per stop for backups asked by clients, beyond a burst of kStopBurst stops.
  int64_t minStopIntervalNs = 600LL * 1000000000LL;
};

class BackupService : public IThreadOperation {
 public:
  explicit BackupService(BackupManager* manager, const BackupServiceParams& params = BackupServiceParams());
  ~BackupService() override;
  BackupService(const BackupService&) = delete;
  BackupService& operator=(const BackupService&) = delete;

  void Start(ConfigManager* configuration, std::function<long()> uptime);
  // Ends the thread; requests still queued are dropped (BackupManager::StopService answers them first).
  void Stop();
  // From now on every request is refused (kClosed); the requests waiting are handed back, to be answered.
  std::deque<std::unique_ptr<BackUpOperationRequest>> Close();
  // Stops the creates of clients may make in a row before the interval holds them back: a user's second backup
  // asked right after the first is made at once.
  static constexpr int kStopBurst = 2;
  // The clients that can be there at once: 128 live XML-over-TCP connections and 4 ended ones not yet released,
  // the RS485 link, multicast, and the addresses of 128 HTTP connections.
  static constexpr size_t kMaxClients = 128 + 4 + 2 + 128;
  // Requests waiting at most: one of each kind for every client.
  static constexpr size_t kMaxWaitingRequests = 2 * kMaxClients;
  // The texts of one request at most (description, archive and folder names, lists, requester).
  static constexpr size_t kMaxRequestBytes = 16u << 10;
  enum Queued { kQueued = 0, kMerged = 1, kRefused = -1, kTooLarge = -2, kStopFull = -3, kClosed = -4 };
  // Takes ownership. Merged with an equal request still waiting (and dropped); refused when its client already has
  // a request of that kind waiting (kRefused), its texts pass kMaxRequestBytes (kTooLarge) or the service is
  // closed (kClosed); otherwise queued last. A create for a stop that already has as many creates of its type
  // waiting as the folder keeps (BackupManager::KeepCount), or with kMaxWaitingRequests waiting, takes the place
  // of the newest such request whose client is no longer present (that one is dropped, logged); when every
  // waiting client is present it is refused (kStopFull, or kRefused at kMaxWaitingRequests, which takes more
  // clients than can be there at once).
  Queued QueueRequest(std::unique_ptr<BackUpOperationRequest> request);
  // Why a create finds its stop full: "Too many backup requests waiting: a stop of the analysis makes at most
  // <keep> backups, as many as the store keeps".
  static std::string StopFullReason(size_t keep);
  // Why a request is not carried out once the service is closed.
  static constexpr const char* kClosedReason = "Not carried out: the program stops";
  size_t QueuedCount();
  // Seconds until a create may stop the analysis again (0: now).
  long SecondsToNextStop();
  long MinStopIntervalSeconds() const { return static_cast<long>(params_.minStopIntervalNs / 1000000000LL); }

  bool IsAutoBackUpEnabled() const { return autoEnabled_.load(); }
  void SetAutoBackUpEnabled(bool on) { autoEnabled_.store(on); }
  int GetAutoBackUpMinute() const { return autoMinute_.load(); }
  void SetAutoBackUpMinute(int minute) { autoMinute_.store(minute); }
  int GetAutoBackUpMinAgeSec() const { return minAgeSec_.load(); }
  void SetAutoBackUpMinAgeSec(int seconds) { minAgeSec_.store(seconds); }

  // One pass without the queue: the automatic backup when due, then pruning and manifest copies.
  void RunHousekeeping(long nowSeconds);
  // One pass of the thread without its wait: the next request due (true when there was one), then the
  // housekeeping. On the service's thread, or on one thread while the service is not started.
  bool RunOnce();
  // The automatic rule at nowSeconds: enabled, the configured minute, not yet run in this minute, the last change
  // on the previous UTC calendar day and at least the minimum age old, the process at least that old.
  bool IsAutoBackUpDue(long nowSeconds, long previousPassSeconds, long lastChangeSeconds, long uptimeSeconds) const;

  void Run() override;

 private:
  class Turn;
  // The next request to carry out now, or queue_.end(). REQUIRES: mutex_ held.
  std::deque<std::unique_ptr<BackUpOperationRequest>>::iterator NextDueLocked(int64_t nowNs);
  // Removes and returns the next request due, null when none. REQUIRES: mutex_ held.
  std::unique_ptr<BackUpOperationRequest> TakeDueLocked(int64_t nowNs);
  // Whether a waiting create goes under the same stop as a create queued now. REQUIRES: mutex_ held.
  bool InNextStopLocked(const BackUpOperationRequest& waiting) const;
  // Drops the newest waiting request that matches and whose client has gone (its client named in client); false
  // when every such client is there. REQUIRES: mutex_ held.
  bool DropNewestGoneLocked(const std::function<bool(const BackUpOperationRequest&)>& matches, std::string* client);
  // The analysis turn of the service (see AnalysisTurn).
  bool TurnStop();
  void TurnBeforeReplacing(uint64_t sequence);
  bool TurnAdmit(int type, std::string* reason);
  bool TurnEnd();

  BackupManager* manager_;
  BackupServiceParams params_;
  std::unique_ptr<Turn> turn_;
  // Creates made inside a restore (service thread only).
  int nested_ = 0;
  std::atomic<bool> autoEnabled_{false};
  std::atomic<int> autoMinute_{0};
  std::atomic<int> minAgeSec_{3600};
  Thread thread_;
  bool threadStarted_ = false;
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  bool running_ = false;
  std::deque<std::unique_ptr<BackUpOperationRequest>> queue_;
  uint64_t nextSequence_ = 1;
  bool closed_ = false;
  // The analysis is stopped for backups; the creates that came before heldBefore_ are made under this stop, which
  // has made madeUnderStop_ archives of each type so far.
  bool held_ = false;
  uint64_t heldBefore_ = 0;
  size_t madeUnderStop_[3] = {0, 0, 0};
  // The stops so far are paid for once the analysis has run until stopsPaidNs_ (an interval per stop, counted
  // from the end of each stop); creates wait until nextStopNs_ (monotonic), kStopBurst - 1 intervals sooner.
  int64_t stopsPaidNs_;
  int64_t nextStopNs_;
  long previousPass_;
  ConfigManager* configuration_ = nullptr;
  std::function<long()> uptime_;
};
