/*
 * Hands blocks from producer to consumer threads through a deque under one mutex, with a condition
 * variable for the consumer that waits. Push and Wake notify after releasing the mutex, so a woken
 * thread can take it at once.
 */
#include "field/FrameQueue.h"

#include <chrono>

void FrameQueue::Push(std::string block) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With a capacity of 64, the 65th waiting block pushes out the first and dropped_ becomes 1.
    while (blocks_.size() >= capacity_) {
      blocks_.pop_front();
      ++dropped_;
    }
    blocks_.push_back(std::move(block));
  }
  ready_.notify_one();
}

bool FrameQueue::Pop(std::string* block) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (blocks_.empty()) return false;
  *block = std::move(blocks_.front());
  blocks_.pop_front();
  return true;
}

bool FrameQueue::PopWait(std::string* block, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A changed count reveals a Wake during this wait. An earlier Wake is not remembered, so callers
  // also check their own stop flag.
  unsigned wakes = wakes_;
  ready_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !blocks_.empty() || wakes != wakes_; });
  if (blocks_.empty()) return false;
  *block = std::move(blocks_.front());
  blocks_.pop_front();
  return true;
}

std::deque<std::string> FrameQueue::TakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::deque<std::string> all;
  all.swap(blocks_);
  return all;
}

void FrameQueue::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  blocks_.clear();
}

void FrameQueue::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++wakes_;
  }
  ready_.notify_all();
}

size_t FrameQueue::Size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.size();
}

size_t FrameQueue::Dropped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}
