// The received VNX texts waiting for the processing loop: one bounded queue per way in (RS485 link, XML-over-TCP,
// multicast) under one mutex. Producers block while their queue is full, so a flood slows the sender (TCP
// back-pressure) instead of losing texts; the one consumer takes texts off before processing them. Any thread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

enum class VnxInput { kRs485, kEthernet, kMulticast };

class VnxInputQueues {
 public:
  static constexpr size_t kDefaultCapacity = 1024;

  // The process-wide queues (EthernetInputQueue, Rs485InputQueue, MulticastInputQueue).
  static VnxInputQueues& Global();

  explicit VnxInputQueues(size_t capacity = kDefaultCapacity);
  ~VnxInputQueues();
  VnxInputQueues(const VnxInputQueues&) = delete;
  VnxInputQueues& operator=(const VnxInputQueues&) = delete;

  // Appends text, waiting while that queue is full and keepWaiting() holds (checked again after every WakeAll).
  // False when it gave up: the text is not queued.
  bool Push(VnxInput input, std::string text, const std::function<bool()>& keepWaiting);
  // Takes the oldest text, RS485 first, then XML-over-TCP, then multicast; waits at most timeoutMs (monotonic
  // clock of Env) for one. False when none came.
  bool Pop(VnxInput* input, std::string* text, int timeoutMs);
  // Wakes every waiting producer so that it looks at its condition again, and ends the consumer's wait.
  void WakeAll();
  size_t Size(VnxInput input);
  size_t Capacity() const { return capacity_; }

 private:
  std::deque<std::string>& QueueOf(VnxInput input);

  pthread_mutex_t mutex_;
  pthread_cond_t notEmpty_;
  pthread_cond_t notFull_;
  std::deque<std::string> rs485_;
  std::deque<std::string> ethernet_;
  std::deque<std::string> multicast_;
  size_t capacity_;
  uint64_t wakes_ = 0;  // GUARDED_BY(mutex_); counts WakeAll calls
};
