// The image-processing start/stop handshake: a thread asks the capture loop to free or create the analysis
// instance and may wait, at most 10 s on the clock of Env or the kernel's, until the loop has acted on its request.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

// Requests that the capture loop acts on at its next pass (the core message processor also sets them directly).
extern std::atomic<int> ImageProcessingStartRequested;
extern std::atomic<int> ImageProcessingStopRequested;

// Work that must not run beside the analysis and keeps it stopped until it ends.
enum class AnalysisHold : unsigned { kBackup = 1, kBugReport = 2 };

class IPModuleManager {
 public:
  static constexpr int kWaitSeconds = 10;

  IPModuleManager();
  virtual ~IPModuleManager();
  IPModuleManager(const IPModuleManager&) = delete;
  IPModuleManager& operator=(const IPModuleManager&) = delete;

  // When no analysis instance exists and nothing keeps it stopped (a hold, or a client's "Stop" as the clients' last
  // request): request a start (withdrawing a stop still asked, which has nothing left to stop) and, with wait, wait
  // until the loop has acted on it (or it was withdrawn). When one exists and nothing keeps it stopped: withdraw a
  // stop still asked. Else nothing.
  void RequestStart(bool wait);
  // When an analysis instance exists: request a stop (withdrawing a start still asked, which the instance already
  // answers, so that the two do not cancel at the next pass) and, with wait, wait until the instance is gone or the
  // request was dropped. Else withdraw a start still asked.
  void RequestStop(bool wait);
  // RequestStop for holder, whose hold then keeps the analysis stopped until its Release: no start is granted
  // meanwhile, neither a client's "Start" nor another holder's end, so a restore never replaces files under it.
  void Hold(AnalysisHold holder, bool wait);
  // Ends holder's hold; once none remains, RequestStart without waiting.
  void Release(AnalysisHold holder);
  // A client's "Start" (run) or "Stop", in the order they arrive: the later stands, so the analysis is left as the
  // clients' last request asks. A "Stop" withdraws a start asked before it and stops a running analysis; a "Start"
  // asked while a stop is still to be carried out is carried out after it, one of a stopped analysis starts it.
  // Under a hold the "Start" is asked too (the capture loop logs it as not granted) and the last release starts
  // the analysis only when the last request was a "Start"; RequestStart, a hold's end included, never starts an
  // analysis a client stopped. False when the analysis already is as asked (nothing to do).
  bool AskByClient(bool run);
  // Live-image streams of the analysis instance, 0 when there is none.
  int GetLiveCount();
  // Whether an analysis instance exists now.
  bool HasInstance();

  // Capture loop side.
  void Lock();
  // Wakes the waiting requesters, then unlocks.
  void UnlockAndSignal();
  void Signal();
  // Between Lock and UnlockAndSignal: whether a hold keeps the analysis stopped (a start request is then dropped).
  bool HeldLocked() const { return holds_ != 0; }
  // Records the analysis instance (null: none); the loop calls it between Lock and UnlockAndSignal.
  void SetInstanceLocked(void* instance) { instance_ = instance; }
  // The analysis layer's live-stream counter for an instance.
  void SetLiveCounter(int (*counter)(void* instance));
  // The longest wait of a requester (kWaitSeconds unless a test shortens it).
  void SetWaitNs(int64_t ns);
  // The capture loop has left for good (the program stops): waits under way end now, later requests do not wait.
  void EndWaits();

 private:
  // With the mutex held: waits until the loop has taken the request in flag (cleared it) or the instance is there
  // (wanted true) or gone (false), or the time-out, which the kernel's clock ends too: once the main loop has left
  // at the stop, the frame clock stands still and no signal comes.
  void WaitForLoop(const std::atomic<int>& flag, bool wanted);
  // RequestStart and RequestStop with the mutex held.
  void StartLocked(bool wait);
  void StopLocked(bool wait);

  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  int64_t waitNs_ = kWaitSeconds * 1000000000LL;
  unsigned holds_ = 0;  // AnalysisHold bits
  bool clientRuns_ = true;  // the clients' last request was a "Start" (or none came)
  bool loopEnded_ = false;
  void* instance_ = nullptr;
  int (*liveCounter_)(void*) = nullptr;
};
