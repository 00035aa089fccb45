/*
 * Latches an event: nothing clears signalled_, so a Signal that comes before Wait is not lost and
 * later waits return at once.
 */
#include "http/HTTPCommMessageNotifier.h"

#include <cerrno>

#include "foundation/Env.h"

HTTPCommMessageNotifier::HTTPCommMessageNotifier() {
  pthread_mutex_init(&mutex_, nullptr);
  Env::InitMonotonicCond(&cond_);
}

HTTPCommMessageNotifier::~HTTPCommMessageNotifier() {
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

void HTTPCommMessageNotifier::Signal() {
  pthread_mutex_lock(&mutex_);
  signalled_ = true;
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
}

bool HTTPCommMessageNotifier::Wait(int ms) {
  // Widened before multiplying: 5000 ms is 5000000000 ns, too big for 32 bits.
  int64_t deadline = Env::Clock().MonotonicNs() + static_cast<int64_t>(ms) * 1000000LL;
  pthread_mutex_lock(&mutex_);
  // The deadline is absolute, so a spurious wake-up does not lengthen the wait.
  while (!signalled_) {
    if (Env::Clock().WaitUntil(&cond_, &mutex_, deadline) == ETIMEDOUT) break;
  }
  bool signalled = signalled_;
  pthread_mutex_unlock(&mutex_);
  return signalled;
}

bool HTTPCommMessageNotifier::IsSignalled() {
  pthread_mutex_lock(&mutex_);
  bool signalled = signalled_;
  pthread_mutex_unlock(&mutex_);
  return signalled;
}
