#include "core/IPModuleManager.h"

#include <cerrno>

#include "foundation/Env.h"
#include "foundation/Mutex.h"

std::atomic<int> ImageProcessingStartRequested{0};
std::atomic<int> ImageProcessingStopRequested{0};

IPModuleManager::IPModuleManager() {
  MutexInit(&mutex_);
  Env::InitMonotonicCond(&cond_);
}

IPModuleManager::~IPModuleManager() {
  CondDestroy(&cond_);
  MutexDestroy(&mutex_);
}

// A signal count tells a real wake-up from a spurious one; any signal after the request ends the wait.
void IPModuleManager::WaitForLoop() {
  uint64_t seen = signals_;
  int64_t deadline = Env::Clock().MonotonicNs() + kWaitSeconds * 1000000000LL;
  while (signals_ == seen) {
    if (Env::Clock().WaitUntil(&cond_, &mutex_, deadline) == ETIMEDOUT) break;
  }
}

// The latest request holds: one that finds the state it asks for withdraws the opposite request still pending
// (a restore asking for a stop while the start after a backup waits must not see the analysis start under it).
void IPModuleManager::RequestStart(bool wait) {
  MutexLock(&mutex_);
  StartLocked(wait);
  MutexUnlock(&mutex_);
}

void IPModuleManager::RequestStop(bool wait) {
  MutexLock(&mutex_);
  StopLocked(wait);
  MutexUnlock(&mutex_);
}

void IPModuleManager::Hold(AnalysisHold holder, bool wait) {
  MutexLock(&mutex_);
  holds_ |= static_cast<unsigned>(holder);
  StopLocked(wait);
  MutexUnlock(&mutex_);
}

void IPModuleManager::Release(AnalysisHold holder) {
  MutexLock(&mutex_);
  holds_ &= ~static_cast<unsigned>(holder);
  StartLocked(false);
  MutexUnlock(&mutex_);
}

void IPModuleManager::StartLocked(bool wait) {
  if (holds_ != 0) return;
  if (!instance_) {
    ImageProcessingStartRequested = 1;
    if (wait) WaitForLoop();
  } else {
    ImageProcessingStopRequested = 0;
  }
}

void IPModuleManager::StopLocked(bool wait) {
  if (instance_) {
    ImageProcessingStopRequested = 1;
    if (wait) WaitForLoop();
  } else {
    ImageProcessingStartRequested = 0;
  }
}

int IPModuleManager::GetLiveCount() {
  MutexLock(&mutex_);
  int count = (instance_ && liveCounter_) ? liveCounter_(instance_) : 0;
  MutexUnlock(&mutex_);
  return count;
}

void IPModuleManager::Lock() { MutexLock(&mutex_); }

void IPModuleManager::UnlockAndSignal() {
  ++signals_;
  CondBroadcast(&cond_);
  MutexUnlock(&mutex_);
}

void IPModuleManager::Signal() {
  MutexLock(&mutex_);
  ++signals_;
  CondBroadcast(&cond_);
  MutexUnlock(&mutex_);
}

void IPModuleManager::SetLiveCounter(int (*counter)(void* instance)) {
  MutexLock(&mutex_);
  liveCounter_ = counter;
  MutexUnlock(&mutex_);
}
