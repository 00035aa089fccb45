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
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (monotonic_ >= deadlineNs) return ETIMEDOUT;
    waiters_.push_back(cond);
  }
  // A short real wait, then return as a wake-up: callers loop on their own predicate, so a signal that
  // lands just as this wait times out is never lost, and Advance's broadcast only shortens the wait.
  struct timespec limit;
  clock_gettime(CLOCK_MONOTONIC, &limit);
  limit.tv_nsec += 2000000;
  if (limit.tv_nsec >= 1000000000L) {
    limit.tv_sec += 1;
    limit.tv_nsec -= 1000000000L;
  }
  pthread_cond_timedwait(cond, mutex, &limit);
  std::lock_guard<std::mutex> guard(lock_);
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), cond));
  return monotonic_ >= deadlineNs ? ETIMEDOUT : 0;
}

int ManualTimeSource::PollUntil(struct pollfd* fds, nfds_t count, int64_t deadlineNs) {
  return poll(fds, count, MonotonicNs() >= deadlineNs ? 0 : 2);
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
  for (pthread_cond_t* cond : waiters_) pthread_cond_broadcast(cond);
}
