// Lets a notifier wait until the requests it queued on several subscribers have been delivered (or given up).
// Shared by the notifier and every request that carries it (std::shared_ptr); thread-safe.
#pragma once

#include <pthread.h>

class DeliveryLatch {
 public:
  explicit DeliveryLatch(int pending);
  ~DeliveryLatch();
  DeliveryLatch(const DeliveryLatch&) = delete;
  DeliveryLatch& operator=(const DeliveryLatch&) = delete;

  // One delivery done (or dropped); wakes the waiters.
  void CountDown();
  // True when every delivery was counted down within ms milliseconds of the kernel's monotonic clock.
  bool Wait(int ms);
  int Pending();

 private:
  int pending_;
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
};
