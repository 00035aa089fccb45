#include "foundation/ManualTimeSource.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

ManualTimeSource::ManualTimeSource(int64_t realtimeNs, int64_t monotonicNs)
    : realtime_(realtimeNs), monotonic_(monotonicNs) {}

int64_t ManualTimeSource::RealtimeNs() {
  std::lock_guard<std::mutex> guard(lock_);
  return realtime_;
}

bool ManualTimeSource::SetRealtimeNs(int64_t ns) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    realtime_ = ns;
  }
  WakeAll();
  return true;
}

int64_t ManualTimeSource::MonotonicNs() {
  std::lock_guard<std::mutex> guard(lock_);
  return monotonic_;
}

int ManualTimeSource::WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadlineNs) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (monotonic_ >= deadlineNs) return ETIMEDOUT;
    waiters_.push_back(cond);
    generation = generation_;
  }
  int result = 0;
  for (;;) {
    // Short real waits: a broadcast from WakeAll that lands before this thread sleeps is seen
    // through the generation count instead of being lost.
    struct timespec limit;
    clock_gettime(CLOCK_MONOTONIC, &limit);
    limit.tv_nsec += 2000000;
    if (limit.tv_nsec >= 1000000000L) {
      limit.tv_sec += 1;
      limit.tv_nsec -= 1000000000L;
    }
    int rc = pthread_cond_timedwait(cond, mutex, &limit);
    std::lock_guard<std::mutex> guard(lock_);
    if (monotonic_ >= deadlineNs) {
      result = ETIMEDOUT;
    } else if (rc != ETIMEDOUT || generation != generation_) {
      result = 0;
    } else {
      continue;
    }
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), cond));
    return result;
  }
}

void ManualTimeSource::Advance(int64_t ns) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    realtime_ += ns;
    monotonic_ += ns;
  }
  WakeAll();
}

void ManualTimeSource::JumpRealtime(int64_t deltaNs) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    realtime_ += deltaNs;
  }
  WakeAll();
}

int ManualTimeSource::Waiters() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(waiters_.size());
}

void ManualTimeSource::WakeAll() {
  // Broadcasting without the waiters' mutex is allowed; a registered condition stays valid
  // until its waiter deregisters under lock_.
  std::lock_guard<std::mutex> guard(lock_);
  ++generation_;
  for (pthread_cond_t* cond : waiters_) pthread_cond_broadcast(cond);
}
