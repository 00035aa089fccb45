#include "messaging/VnxInputQueues.h"

#include <cerrno>

#include "foundation/Env.h"

VnxInputQueues& VnxInputQueues::Global() {
  // Receive threads may still push while the process ends.
  static VnxInputQueues* queues = new VnxInputQueues();
  return *queues;
}

VnxInputQueues::VnxInputQueues(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
  pthread_mutex_init(&mutex_, nullptr);
  Env::InitMonotonicCond(&notEmpty_);
  Env::InitMonotonicCond(&notFull_);
}

VnxInputQueues::~VnxInputQueues() {
  pthread_cond_destroy(&notFull_);
  pthread_cond_destroy(&notEmpty_);
  pthread_mutex_destroy(&mutex_);
}

std::deque<std::string>& VnxInputQueues::QueueOf(VnxInput input) {
  switch (input) {
    case VnxInput::kRs485:
      return rs485_;
    case VnxInput::kMulticast:
      return multicast_;
    case VnxInput::kEthernet:
      break;
  }
  return ethernet_;
}

bool VnxInputQueues::Push(VnxInput input, std::string text, const std::function<bool()>& keepWaiting) {
  pthread_mutex_lock(&mutex_);
  std::deque<std::string>& queue = QueueOf(input);
  while (queue.size() >= capacity_) {
    if (!keepWaiting()) {
      pthread_mutex_unlock(&mutex_);
      return false;
    }
    pthread_cond_wait(&notFull_, &mutex_);
  }
  queue.push_back(std::move(text));
  pthread_cond_signal(&notEmpty_);
  pthread_mutex_unlock(&mutex_);
  return true;
}

bool VnxInputQueues::Pop(VnxInput* input, std::string* text, int timeoutMs) {
  const int64_t deadline = Env::Clock().MonotonicNs() + static_cast<int64_t>(timeoutMs) * 1000000LL;
  pthread_mutex_lock(&mutex_);
  const uint64_t wakes = wakes_;
  for (;;) {
    for (VnxInput from : {VnxInput::kRs485, VnxInput::kEthernet, VnxInput::kMulticast}) {
      std::deque<std::string>& queue = QueueOf(from);
      if (queue.empty()) continue;
      *input = from;
      *text = std::move(queue.front());
      queue.pop_front();
      pthread_cond_broadcast(&notFull_);
      pthread_mutex_unlock(&mutex_);
      return true;
    }
    // A WakeAll ends the wait too, so a stopping consumer never waits for a clock that may not move.
    if (wakes_ != wakes || Env::Clock().WaitUntil(&notEmpty_, &mutex_, deadline) == ETIMEDOUT) break;
  }
  pthread_mutex_unlock(&mutex_);
  return false;
}

void VnxInputQueues::WakeAll() {
  pthread_mutex_lock(&mutex_);
  ++wakes_;
  pthread_cond_broadcast(&notFull_);
  pthread_cond_broadcast(&notEmpty_);
  pthread_mutex_unlock(&mutex_);
}

size_t VnxInputQueues::Size(VnxInput input) {
  pthread_mutex_lock(&mutex_);
  size_t size = QueueOf(input).size();
  pthread_mutex_unlock(&mutex_);
  return size;
}
