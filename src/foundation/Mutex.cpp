/*
 * Wraps pthread mutexes and conditions, handing back their error codes unchanged. Timed waits
 * instead go through the TimeSource of Env::Clock, which supplies both the current time and the
 * wait, so a deadline is measured on the clock that ends it.
 */
#include "foundation/Mutex.h"

#include <cerrno>
#include <cstdint>

#include "foundation/Env.h"

namespace {

constexpr int64_t kNsPerSecond = 1000000000LL;

}  // namespace

int MutexInit(pthread_mutex_t* mutex) { return pthread_mutex_init(mutex, nullptr); }
int MutexDestroy(pthread_mutex_t* mutex) { return pthread_mutex_destroy(mutex); }
int MutexLock(pthread_mutex_t* mutex) { return pthread_mutex_lock(mutex); }
int MutexUnlock(pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex); }
int MutexTryLock(pthread_mutex_t* mutex) { return pthread_mutex_trylock(mutex); }

// Timed waits below pass monotonic deadlines, so a condition used with them has to be set up here.
int CondInit(pthread_cond_t* cond) { return Env::InitMonotonicCond(cond); }
int CondDestroy(pthread_cond_t* cond) { return pthread_cond_destroy(cond); }
int CondWait(pthread_cond_t* cond, pthread_mutex_t* mutex) { return pthread_cond_wait(cond, mutex); }
int CondSignal(pthread_cond_t* cond) { return pthread_cond_signal(cond); }
int CondBroadcast(pthread_cond_t* cond) { return pthread_cond_broadcast(cond); }

int CondTimedWait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* deadline) {
  if (deadline == nullptr) return EINVAL;
  TimeSource& clock = Env::Clock();
  // The caller speaks wall-clock time; the wait itself runs on the monotonic clock.
  int64_t wall = static_cast<int64_t>(deadline->tv_sec) * kNsPerSecond + deadline->tv_nsec;
  // With the deadline at 1005 s, wall time 1000 s and monotonic time 40 s, the wait ends at
  // monotonic 45 s, even if the wall clock is changed meanwhile. A past deadline gives a negative
  // remainder.
  int64_t remaining = wall - clock.RealtimeNs();
  return clock.WaitUntil(cond, mutex, clock.MonotonicNs() + remaining);
}

int CondWaitSeconds(pthread_cond_t* cond, pthread_mutex_t* mutex, int seconds) {
  TimeSource& clock = Env::Clock();
  return clock.WaitUntil(cond, mutex, clock.MonotonicNs() + static_cast<int64_t>(seconds) * kNsPerSecond);
}
