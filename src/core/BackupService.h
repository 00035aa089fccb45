// The worker thread of the backup manager: carries out queued create and restore requests one at a time in the
// order they came, makes the automatic daily backup, and after every pass prunes the folders and completes missing
// manifest copies. The requests waiting are counted per client: one equal to a request already waiting is merged
// with it (the outcome of that one answers both), a client has at most one request of each kind waiting, so
// another client's request always finds room (see QueueRequest).
// The analysis is stopped before a request makes or replaces anything and started again only once no request due
// waits: every request due runs under one stop. A create waits until the analysis has run kMinStopIntervalSec
// since the last stop (so one stop takes every create waiting then, and a flood of requests stops the analysis at
// most once an interval); a restore never waits for it, and passes the creates that do only once its archive
// checked out, after making them under its own stop. The daily automatic backup is made when due.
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
  // The least time the analysis runs between two stops for backups asked by clients.
  int64_t minStopIntervalNs = 600LL * 1000000000LL;
};

class BackupService : public IThreadOperation {
 public:
  explicit BackupService(BackupManager* manager, const BackupServiceParams& params = BackupServiceParams());
  ~BackupService() override;
  BackupService(const BackupService&) = delete;
  BackupService& operator=(const BackupService&) = delete;

  void Start(ConfigManager* configuration, std::function<long()> uptime);
  // Ends the thread; requests still queued are dropped.
  void Stop();
  // The clients that can be there at once: 128 live XML-over-TCP connections and 4 ended ones not yet released,
  // the RS485 link, multicast, and the addresses of 128 HTTP connections.
  static constexpr size_t kMaxClients = 128 + 4 + 2 + 128;
  // Requests waiting at most: one of each kind for every client.
  static constexpr size_t kMaxWaitingRequests = 2 * kMaxClients;
  // The texts of one request at most (description, archive and folder names, lists, requester).
  static constexpr size_t kMaxRequestBytes = 16u << 10;
  enum Queued { kQueued = 0, kMerged = 1, kRefused = -1, kTooLarge = -2 };
  // Takes ownership. Merged with an equal request still waiting (and dropped); refused when its client already has
  // a request of that kind waiting (kRefused) or its texts pass kMaxRequestBytes (kTooLarge); otherwise queued
  // last. With kMaxWaitingRequests waiting, it takes the place of the newest one whose client is no longer
  // present (that one is dropped, logged); only when every waiting client is present is it refused, which takes
  // more clients than can be there at once.
  Queued QueueRequest(std::unique_ptr<BackUpOperationRequest> request);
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
  // The analysis turn of the service (see AnalysisTurn).
  bool TurnStop();
  void TurnBeforeReplacing(uint64_t sequence);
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
  // The analysis is stopped for backups; the creates that came before heldBefore_ are made under this stop.
  bool held_ = false;
  uint64_t heldBefore_ = 0;
  // Creates wait until then (monotonic) while the analysis runs.
  int64_t nextStopNs_;
  long previousPass_;
  ConfigManager* configuration_ = nullptr;
  std::function<long()> uptime_;
};
