// Stop request with an interruptible wait.
#include "datapush/StopSignal.h"

#include <cerrno>

#include "foundation/Env.h"

StopSignal::StopSignal() {
  pthread_mutex_init(&mutex_, nullptr);
  Env::InitMonotonicCond(&cond_);
}

StopSignal::~StopSignal() {
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

// The flag changes under the mutex, so a waiter that has just read it as false is already waiting
// when the broadcast comes and cannot miss it.
void StopSignal::Raise() {
  pthread_mutex_lock(&mutex_);
  raised_.store(true);
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
}

void StopSignal::Clear() {
  pthread_mutex_lock(&mutex_);
  raised_.store(false);
  pthread_mutex_unlock(&mutex_);
}

bool StopSignal::WaitSeconds(int seconds) {
  pthread_mutex_lock(&mutex_);
  // Fixed once before the loop, so a spurious wakeup does not lengthen the wait.
  const int64_t deadline = Env::Clock().MonotonicNs() + static_cast<int64_t>(seconds) * 1000000000LL;
  waiting_.store(true);
  while (!raised_.load()) {
    if (Env::Clock().WaitUntil(&cond_, &mutex_, deadline) == ETIMEDOUT) break;
  }
  // Read again after a timeout, so a raise that arrives just then still counts.
  const bool stopped = raised_.load();
  waiting_.store(false);
  pthread_mutex_unlock(&mutex_);
  return !stopped;
}
