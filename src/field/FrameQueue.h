// A bounded FIFO of byte blocks (frames or received reads) shared between the threads of one field channel.
// Thread-safe. When full, Push drops the oldest block and counts it, so a dead peer never grows memory.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

class FrameQueue {
 public:
  static constexpr size_t kDefaultCapacity = 64;
  explicit FrameQueue(size_t capacity = kDefaultCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // Appends a block and wakes one waiter; the oldest block goes when the queue is full.
  void Push(std::string block);
  // Takes the oldest block; false when empty.
  bool Pop(std::string* block);
  // Waits at most timeoutMs real milliseconds for a block; false when none came or the queue was woken by Wake().
  bool PopWait(std::string* block, int timeoutMs);
  // Takes every block in order.
  std::deque<std::string> TakeAll();
  void Clear();
  // Ends a PopWait at once (stop).
  void Wake();
  size_t Size();
  // Blocks dropped because the queue was full, since creation.
  size_t Dropped();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> blocks_;
  size_t capacity_;
  size_t dropped_ = 0;
  unsigned wakes_ = 0;
};
