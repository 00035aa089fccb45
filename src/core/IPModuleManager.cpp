#include "core/IPModuleManager.h"

#include <cerrno>

#include "core/TwoClockDeadline.h"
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

// Not any signal: a preset change or a reopened stream also signal, and a holder woken by them before the
// instance is gone would replace files under it.
void IPModuleManager::WaitForLoop(const std::atomic<int>& flag, bool wanted) {
  const TwoClockDeadline deadline(waitNs_);
  while (!loopEnded_ && flag.load() != 0 && (instance_ != nullptr) != wanted) {
    if (deadline.Wait(&cond_, &mutex_) == ETIMEDOUT) break;
  }
}

// The latest request holds: one that finds the state it asks for withdraws the opposite request still pending
// (a restore asking for a stop while the start after a backup waits must not see the analysis start under it), and
// one that asks for a change withdraws the opposite request the current state already answers.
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

bool IPModuleManager::AskByClient(bool run) {
  MutexLock(&mutex_);
  clientRuns_ = run;
  bool asked = true;
  if (!run) {
    // A start asked before this stop is cancelled by it, whoever asked it.
    const bool withdrawn = ImageProcessingStartRequested.exchange(0) != 0;
    if (withdrawn) CondBroadcast(&cond_);  // a start's waiter ends: its request is withdrawn
    if (instance_) {
      ImageProcessingStopRequested = 1;
    } else {
      asked = withdrawn;
    }
  } else if (holds_ == 0 && instance_ && ImageProcessingStopRequested.load() == 0) {
    asked = false;  // running, and no stop to carry out first
  } else {
    // After a stop still to be carried out, the loop carries this start out after it; under a hold it is logged as
    // not granted, and the last release starts the analysis.
    ImageProcessingStartRequested = 1;
  }
  MutexUnlock(&mutex_);
  return asked;
}

void IPModuleManager::StartLocked(bool wait) {
  // A hold keeps the analysis stopped, and so does a client's "Stop" until a client's "Start".
  if (holds_ != 0 || !clientRuns_) return;
  if (!instance_) {
    // A stop still asked has nothing left to stop; beside this start it would cancel it.
    ImageProcessingStopRequested = 0;
    ImageProcessingStartRequested = 1;
    if (wait) WaitForLoop(ImageProcessingStartRequested, true);
  } else if (ImageProcessingStopRequested.exchange(0) != 0) {
    CondBroadcast(&cond_);  // a stop's waiter ends: its request is withdrawn
  }
}

void IPModuleManager::StopLocked(bool wait) {
  if (instance_) {
    // A start still asked (one the running instance already answers) would cancel this stop at the next pass.
    ImageProcessingStartRequested = 0;
    ImageProcessingStopRequested = 1;
    if (wait) WaitForLoop(ImageProcessingStopRequested, false);
  } else if (ImageProcessingStartRequested.exchange(0) != 0) {
    CondBroadcast(&cond_);  // a start's waiter ends: its request is withdrawn
  }
}

int IPModuleManager::GetLiveCount() {
  MutexLock(&mutex_);
  int count = (instance_ && liveCounter_) ? liveCounter_(instance_) : 0;
  MutexUnlock(&mutex_);
  return count;
}

bool IPModuleManager::HasInstance() {
  MutexLock(&mutex_);
  const bool exists = instance_ != nullptr;
  MutexUnlock(&mutex_);
  return exists;
}

void IPModuleManager::Lock() { MutexLock(&mutex_); }

void IPModuleManager::UnlockAndSignal() {
  CondBroadcast(&cond_);
  MutexUnlock(&mutex_);
}

void IPModuleManager::Signal() {
  MutexLock(&mutex_);
  CondBroadcast(&cond_);
  MutexUnlock(&mutex_);
}

void IPModuleManager::SetLiveCounter(int (*counter)(void* instance)) {
  MutexLock(&mutex_);
  liveCounter_ = counter;
  MutexUnlock(&mutex_);
}

void IPModuleManager::SetWaitNs(int64_t ns) {
  MutexLock(&mutex_);
  waitNs_ = ns;
  MutexUnlock(&mutex_);
}

void IPModuleManager::EndWaits() {
  MutexLock(&mutex_);
  loopEnded_ = true;
  CondBroadcast(&cond_);
  MutexUnlock(&mutex_);
}
