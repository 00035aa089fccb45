// The worker thread of the backup manager and the owner of the rules that decide who may stop the analysis, for
// whom, and what each asker hears: it carries out queued create and restore requests one at a time in the order
// they came, makes the automatic daily backup, and after every pass prunes the folders and completes missing
// manifest copies.
// Requests waiting are counted per client: one equal to a request already waiting is merged with it (its outcome
// answers every asker), a client has at most one request of each kind waiting, so another client's request always
// finds room; at most kMaxWaitingRequests wait.
// The analysis is stopped before a request makes or replaces anything and started again only once no request due
// waits. Clients' creates may stop it kStopBurst times in a row; then a stop waits until the analysis has run the
// interval (BackupServiceParams::minStopIntervalNs) per stop since (so a flood stops it about once an interval). Within any interval, clients'
// creates make no more archives of a type than its folder keeps, so that no archive told "OK" is pruned within
// the interval; the creates that do not fit wait, in the order they came, for a later stop (no client is locked
// out); what a run before made within the interval counts too (BackupManager reads it from the ledger and the
// service writes it there whenever an archive is made or a stop ends). A restore never waits: once its archive checked out, it makes under its own stop the creates that came
// before it (within the same bound). The daily automatic backup is made when due (at most once an interval).
// Once closed (the program stops), every request waiting or coming is refused to its askers, and so is one under
// way that has not begun making or replacing anything; one that has is waited for, so that its askers hear it.
// Threads: the queue mutex guards the queue, the operations under way, the running flag and the stop's state;
// settings are atomics.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/BackupLedger.h"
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
  // Whether the request goes on: before its stop (making false), and once the analysis is stopped, before it makes
  // or replaces anything (making true, after which it is carried out to its end). False when the program's stop
  // answered its askers meanwhile: it then makes nothing and tells nothing more.
  virtual bool Proceed(bool /*making*/) { return true; }
  // A create made an archive of that type.
  virtual void Made(int /*type*/) {}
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
  // The archive it names ("" for a create).
  virtual std::string Archive() const { return std::string(); }
  // Carrying out other would do the same (whoever asked: every outcome is notified to all).
  virtual bool SameAs(const BackUpOperationRequest& other) const = 0;
  // The bytes of its texts.
  virtual size_t Bytes() const = 0;
  Kind kind = kCreate;
  // The first asker, then those whose equal requests were merged with it.
  std::vector<BackUpRequester> askers;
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
  std::string Archive() const override { return archiveName; }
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
  // Where the automatic rule reads the time of the last configuration change and the process's age (seconds);
  // Start takes them from the configuration.
  void Configure(std::function<long()> lastChange, std::function<long()> uptime);
  // Ends the thread; requests still queued are dropped (BackupManager::StopService closes first).
  void Stop();
  // From now on every request is refused (kClosed), and the daily backup is not made. Every asker of a request
  // waiting, and of one under way that has not begun making or replacing anything, is answered "ERROR" with the
  // reason (the first Close's, also for every later refusal); an operation that has begun is waited for up to
  // waitNs of the kernel's clock (never on the service's own thread), so that its outcome leaves while the clients
  // are there. The number of requests answered and waited for.
  size_t Close(int64_t waitNs = 0, const char* reason = kClosedReason);
  // Stops the creates of clients may make in a row before the interval holds them back.
  static constexpr int kStopBurst = 2;
  // The clients that can be there at once: 128 live XML-over-TCP connections and 4 ended ones not yet released,
  // the RS485 link, multicast, and the addresses of 128 HTTP connections.
  static constexpr size_t kMaxClients = 128 + 4 + 2 + 128;
  // Requests waiting at most: one of each kind for every client.
  static constexpr size_t kMaxWaitingRequests = 2 * kMaxClients;
  // The texts of one request at most (description, archive and folder names, lists, requester).
  static constexpr size_t kMaxRequestBytes = 16u << 10;
  enum Queued { kQueued = 0, kMerged = 1, kRefused = -1, kTooLarge = -2, kClosed = -4 };
  // Takes ownership. Merged with an equal request still waiting (its asker joins that one's, once: a client asking
  // again what it waits for is answered once; a client joins at most one request of a kind besides its own,
  // refused past that: kRefused); refused when its client already has a request of that kind waiting (kRefused), its texts pass kMaxRequestBytes (kTooLarge) or
  // the service is closed (kClosed); otherwise queued last. With kMaxWaitingRequests waiting it takes the place of
  // the newest one all of whose askers have gone (dropped, logged); a request that cannot be told (over HTTP,
  // answered before it runs) never counts as gone. When every one is there it is refused (kRefused: that takes
  // more clients than can be there at once). A refusal is answered to the asker at once (Refuse).
  Queued QueueRequest(std::unique_ptr<BackUpOperationRequest> request);
  // Why QueueRequest would refuse one of requests (in order, each seeing those before it as taken) as the service
  // stands now: the first refusal's reason, as its asker would hear it; empty when every one would be taken
  // (queued or merged). Nothing changes. For a client answered before its requests are made (over HTTP).
  std::string Judge(const std::vector<const BackUpOperationRequest*>& requests);
  // Answers every asker of a request that is not carried out: "ERROR" with the reason, to each of them alone
  // (logged once).
  void Refuse(const BackUpOperationRequest& request, const std::string& reason);
  // Why a request is not carried out once the service is closed: at the program's stop, or before a reset of the
  // settings (which deletes every archive and ends the program).
  static constexpr const char* kClosedReason = "Not carried out: the program stops";
  static constexpr const char* kResetReason = "Not carried out: the settings are reset";
  size_t QueuedCount();
  // Close was called.
  bool Closed();
  // Before the thread runs: what a run before left (BackupLedger): archives made then (those older than the
  // interval are forgotten), and until when the stops were paid (the lowest int64_t: nothing to pay).
  void Resume(const std::vector<BackupLedger::Made>& made, int64_t paidNs);
  // Fills the service's part of the ledger: the archives made within the interval and the stops paid.
  void LedgerState(BackupLedger* ledger);
  // The archives of the type folder that a restore waiting or under way names: pruning spares them.
  std::set<std::string> RestoresNaming(const std::string& typeFolder);
  // Seconds until a client's create of that type may be made (0: now): the stops' interval and the archives the
  // folder keeps within an interval.
  long SecondsToNextStop(int type = kBackupManual);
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
  // A request taken by the thread, until it ends: past making, the program's stop waits for it; answered, the
  // program's stop told its askers.
  struct UnderWay {
    const BackUpOperationRequest* request;
    bool making;
    bool answered;
  };
  // Carries a request out, known as under way meanwhile.
  void Carry(BackUpOperationRequest& request);
  // The next request to carry out now, or queue_.end(): restores in the order they came; of the creates due before
  // the first restore, the one whose host had a create taken longest ago (or never), the oldest of that host's, so
  // that one host's many clients get one host's turn. REQUIRES: mutex_ held.
  std::deque<std::unique_ptr<BackUpOperationRequest>>::iterator NextDueLocked(int64_t nowNs);
  // When a create of the request's askers' hosts was last taken, the longest ago of them (0: never, or too long ago
  // to be remembered). REQUIRES: mutex_ held.
  uint64_t ServedLocked(const BackUpOperationRequest& request) const;
  // Removes and returns the next request due, null when none. REQUIRES: mutex_ held.
  std::unique_ptr<BackUpOperationRequest> TakeDueLocked(int64_t nowNs);
  // Archives of a type clients' creates may still make within the interval that ends now. REQUIRES: mutex_ held.
  size_t RoomLocked(int type, int64_t nowNs);
  // When the room for one more archive of the type comes (nowNs when there is room). REQUIRES: mutex_ held.
  int64_t RoomFromLocked(int type, int64_t nowNs);
  // A waiting request and the clients of its askers, the first asker's first.
  struct WaitingView {
    const BackUpOperationRequest* request;
    std::vector<std::string> clients;
  };
  // What QueueRequest does with request among those waiting, before the bound on their number: kQueued, kMerged
  // (with waiting[*into]), or a refusal. REQUIRES: mutex_ held.
  Queued DecideLocked(const BackUpOperationRequest& request, const std::vector<WaitingView>& waiting,
                      size_t* into) const;
  // The requests waiting. REQUIRES: mutex_ held.
  std::vector<WaitingView> WaitingLocked() const;
  // What the asker of a request refused so hears.
  std::string RefusalText(Queued queued, const BackUpOperationRequest& request);
  // Drops the newest waiting request all of whose askers have gone (its first client named in client); false when
  // none. REQUIRES: mutex_ held.
  bool DropNewestGoneLocked(std::string* client);
  // The analysis turn of the service (see AnalysisTurn).
  bool TurnStop();
  void TurnBeforeReplacing(uint64_t sequence);
  bool TurnProceed(bool making);
  void TurnMade(int type);
  bool TurnEnd();

  BackupManager* manager_;
  BackupServiceParams params_;
  std::unique_ptr<Turn> turn_;
  // Creates made inside a restore (service thread only).
  int nested_ = 0;
  // The requests under way, the innermost last (a create made inside a restore).
  std::vector<UnderWay> underWay_;
  // The thread carrying them out.
  pthread_t carrier_{};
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
  const char* closedReason_ = kClosedReason;
  // The analysis is stopped for backups; the creates that came before heldBefore_ are made under this stop.
  bool held_ = false;
  uint64_t heldBefore_ = 0;
  // A backup was (or is being) made under this stop: only then is it paid for.
  bool backupsUnderStop_ = false;
  // The order in which hosts last had a create taken, for kMaxClients hosts at most (the longest ago forgotten).
  std::map<std::string, uint64_t> served_;
  uint64_t servedCount_ = 0;
  // When the archives of each type were made for creates within the last interval (monotonic), oldest first.
  std::deque<int64_t> made_[3];
  // The stops so far are paid for once the analysis has run until stopsPaidNs_ (an interval per stop, counted
  // from the end of each stop); creates wait until nextStopNs_ (monotonic), kStopBurst - 1 intervals sooner.
  int64_t stopsPaidNs_;
  int64_t nextStopNs_;
  long previousPass_;
  std::function<long()> lastChange_;
  std::function<long()> uptime_;
};
