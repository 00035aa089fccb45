// The worker thread of the backup manager: carries out queued create and restore requests one at a time, makes
// the automatic daily backup, and after every pass prunes the folders and completes missing manifest copies.
// The requests waiting are bounded: one equal to a request already waiting is merged with it (the outcome of
// that one answers both), and beyond kMaxWaitingRequests or kMaxWaitingBytes a request is refused.
// Threads: the queue mutex and condition guard the queue and the running flag; settings are atomics.
#pragma once

#include <pthread.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "foundation/Thread.h"

class BackupManager;
class ConfigManager;

struct BackUpOperationRequest {
  enum Kind { kCreate = 0, kRestore = 1 };
  virtual ~BackUpOperationRequest() = default;
  // Carries the request out on the service thread.
  virtual void Execute(BackupManager* manager) = 0;
  // Carrying out other would do the same (whoever asked: every outcome is notified to all).
  virtual bool SameAs(const BackUpOperationRequest& other) const = 0;
  // The bytes it holds.
  virtual size_t Bytes() const = 0;
  Kind kind = kCreate;
  std::string requester;
};

struct CreateBackUpRequest : BackUpOperationRequest {
  void Execute(BackupManager* manager) override;
  bool SameAs(const BackUpOperationRequest& other) const override;
  size_t Bytes() const override;
  int type = 1;
  std::string description;
};

struct RestoreBackUpRequest : BackUpOperationRequest {
  void Execute(BackupManager* manager) override;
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

class BackupService : public IThreadOperation {
 public:
  explicit BackupService(BackupManager* manager);
  ~BackupService() override;
  BackupService(const BackupService&) = delete;
  BackupService& operator=(const BackupService&) = delete;

  void Start(ConfigManager* configuration, std::function<long()> uptime);
  // Ends the thread; requests still queued are dropped.
  void Stop();
  // Requests waiting at most, and the bytes they hold at most.
  static constexpr size_t kMaxWaitingRequests = 8;
  static constexpr size_t kMaxWaitingBytes = 4u << 20;
  enum Queued { kQueued = 0, kMerged = 1, kRefused = -1 };
  // Takes ownership: queued, merged with an equal request still waiting (and dropped), or refused (dropped)
  // when the waiting requests are at their bound.
  Queued QueueRequest(std::unique_ptr<BackUpOperationRequest> request);
  size_t QueuedCount();

  bool IsAutoBackUpEnabled() const { return autoEnabled_.load(); }
  void SetAutoBackUpEnabled(bool on) { autoEnabled_.store(on); }
  int GetAutoBackUpMinute() const { return autoMinute_.load(); }
  void SetAutoBackUpMinute(int minute) { autoMinute_.store(minute); }
  int GetAutoBackUpMinAgeSec() const { return minAgeSec_.load(); }
  void SetAutoBackUpMinAgeSec(int seconds) { minAgeSec_.store(seconds); }

  // One pass without the queue: the automatic backup when due, then pruning and manifest copies.
  void RunHousekeeping(long nowSeconds);
  // The automatic rule at nowSeconds: enabled, the configured minute, not yet run in this minute, the last change
  // on the previous UTC calendar day and at least the minimum age old, the process at least that old.
  bool IsAutoBackUpDue(long nowSeconds, long previousPassSeconds, long lastChangeSeconds, long uptimeSeconds) const;

  void Run() override;

 private:
  BackupManager* manager_;
  std::atomic<bool> autoEnabled_{false};
  std::atomic<int> autoMinute_{0};
  std::atomic<int> minAgeSec_{3600};
  Thread thread_;
  bool threadStarted_ = false;
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  bool running_ = false;
  std::deque<std::unique_ptr<BackUpOperationRequest>> queue_;
  size_t queuedBytes_ = 0;
  long previousPass_;
  ConfigManager* configuration_ = nullptr;
  std::function<long()> uptime_;
};
