// A periodic worker: its thread waits periodSec seconds (monotonic clock) after each step, then steps again.
// Only Stop ends it; the owning thread alone calls Start and Stop, and Stop must precede destruction.
#pragma once

#include <pthread.h>

#include "foundation/Thread.h"

class ITimerOperation : public IThreadOperation {
 public:
  explicit ITimerOperation(int periodSec);
  ~ITimerOperation() override;
  ITimerOperation(const ITimerOperation&) = delete;
  ITimerOperation& operator=(const ITimerOperation&) = delete;

  // Starts the thread unless already running.
  void Start();
  // Clears running, wakes the thread and joins it; nothing when not running.
  void Stop();
  // True after a full period, false once running is cleared (then at once).
  bool WaitNextPeriod();

  bool IsRunning() const { return running; }
  int GetPeriodSec() const { return periodSec; }

 protected:
  Thread thread;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int periodSec;
  bool running = false;
};
