#include "foundation/ITimerOperation.h"

#include <cerrno>
#include <cstdint>

#include "foundation/Env.h"
#include "foundation/Mutex.h"

ITimerOperation::ITimerOperation(int periodSec) : periodSec(periodSec) {
  MutexInit(&mutex);
  CondInit(&cond);
}

ITimerOperation::~ITimerOperation() {
  CondDestroy(&cond);
  MutexDestroy(&mutex);
}

void ITimerOperation::Start() {
  if (running) return;
  thread.SetOperation(this);
  running = true;
  thread.Start();
}

void ITimerOperation::Stop() {
  if (!running) return;
  MutexLock(&mutex);
  running = false;
  CondSignal(&cond);
  MutexUnlock(&mutex);
  thread.Join();
}

bool ITimerOperation::WaitNextPeriod() {
  TimeSource& clock = Env::Clock();
  // Measured from the end of the previous step; the monotonic clock ignores wall-clock changes.
  const int64_t deadline = clock.MonotonicNs() + static_cast<int64_t>(periodSec) * 1000000000LL;
  MutexLock(&mutex);
  // Early wake-ups (spurious or otherwise) wait again: only Stop clears running.
  while (running && clock.WaitUntil(&cond, &mutex, deadline) != ETIMEDOUT) {
  }
  bool result = running;
  MutexUnlock(&mutex);
  return result;
}
