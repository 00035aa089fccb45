// A time source that moves only when told to, for tests that run faster than real time.
// Advancing it wakes every wait registered with it, so timers see their deadlines pass at once.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/Env.h"

class ManualTimeSource : public TimeSource {
 public:
  explicit ManualTimeSource(int64_t realtimeNs = 1700000000LL * 1000000000LL, int64_t monotonicNs = 1000000000LL);

  int64_t RealtimeNs() override;
  bool SetRealtimeNs(int64_t ns) override;
  int64_t MonotonicNs() override;
  int WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadlineNs) override;
  // Polls a few real milliseconds at most, then returns 0 as a wake-up unless the deadline has passed.
  int PollUntil(struct pollfd* fds, nfds_t count, int64_t deadlineNs) override;

  // Moves both clocks forward and wakes every waiter.
  void Advance(int64_t ns);
  void AdvanceMs(int64_t ms) { Advance(ms * 1000000LL); }
  // Jumps the wall clock only (as settimeofday would); the monotonic clock stays.
  void JumpRealtime(int64_t deltaNs);
  // Number of threads waiting in WaitUntil right now.
  int Waiters();

 private:
  void WakeAll();

  std::mutex lock_;
  int64_t realtime_;
  int64_t monotonic_;
  std::vector<pthread_cond_t*> waiters_;
};
