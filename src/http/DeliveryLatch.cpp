/*
 * Counts outstanding deliveries down under a mutex and lets threads block until none is left or a
 * deadline passes. The count changes and the broadcast is sent with the mutex held, so a waiter
 * cannot miss a change between its test and its sleep.
 */
#include "http/DeliveryLatch.h"

#include <cerrno>

#include "foundation/Env.h"

DeliveryLatch::DeliveryLatch(int pending) : pending_(pending) {
  pthread_mutex_init(&mutex_, nullptr);
  Env::InitMonotonicCond(&cond_);
}

DeliveryLatch::~DeliveryLatch() {
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

void DeliveryLatch::CountDown() {
  pthread_mutex_lock(&mutex_);
  --pending_;
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
}

bool DeliveryLatch::Wait(int ms) {
  // The deliveries are links' sends and answers: their wait runs on the kernel's clock.
  TimeSource& clock = Env::KernelClock();
  int64_t deadline = clock.MonotonicNs() + static_cast<int64_t>(ms) * 1000000LL;
  pthread_mutex_lock(&mutex_);
  // The deadline was fixed beforehand, so partial counts and spurious wakeups do not extend the
  // wait.
  while (pending_ > 0) {
    if (clock.WaitUntil(&cond_, &mutex_, deadline) == ETIMEDOUT) break;
  }
  // Decided by the count, so a last delivery that coincides with the timeout still gives true.
  bool done = pending_ <= 0;
  pthread_mutex_unlock(&mutex_);
  return done;
}

int DeliveryLatch::Pending() {
  pthread_mutex_lock(&mutex_);
  int pending = pending_;
  pthread_mutex_unlock(&mutex_);
  return pending;
}
