// StopSignal: a stop request that timed waits see at once (condition on Env::Clock()). Thread-safe: one thread
// waits and transfers, another (the channel's owner) raises or clears the request.
#pragma once

#include <pthread.h>

#include <atomic>

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Raise();
  void Clear();
  bool IsRaised() const { return raised_.load(); }
  // Waits the seconds on the monotonic clock; false when the stop was raised (at once or during the wait).
  bool WaitSeconds(int seconds);
  // True while a thread is inside WaitSeconds (tests move their manual clock then).
  bool IsWaiting() const { return waiting_.load(); }

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  std::atomic<bool> raised_{false};
  std::atomic<bool> waiting_{false};
};
