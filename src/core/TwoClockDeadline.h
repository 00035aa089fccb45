// A deadline that passes once its length has gone by on the clock of Env or on the kernel's monotonic clock,
// whichever comes first: a wait for the capture loop or the analysis ends even when the frame clock stands still.
#pragma once

#include <pthread.h>

#include <cstdint>

class TwoClockDeadline {
 public:
  // Starts now.
  explicit TwoClockDeadline(int64_t lengthNs);

  bool Passed() const;
  // One wait on cond (mutex held, cond made by Env::InitMonotonicCond) until signalled or the deadline; returns
  // ETIMEDOUT once it has passed, else 0 (callers test their own condition again).
  int Wait(pthread_cond_t* cond, pthread_mutex_t* mutex) const;

 private:
  int64_t clockDeadlineNs_;
  int64_t kernelDeadlineNs_;
};
