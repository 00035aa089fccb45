// The one way into the analysis: whole VNX request texts, appended by any thread and handed in arrival order to
// the analysis instance by the capture loop. The queue is bounded so that texts cannot pile up without limit.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <deque>
#include <functional>

class ImageProcessingCommandQueue {
 public:
  // Texts the queue holds at most; enough for every producer while no analysis instance exists for a while.
  static constexpr size_t kDefaultCapacity = 256;

  // The process-wide queue.
  static ImageProcessingCommandQueue& Global();

  explicit ImageProcessingCommandQueue(size_t capacity = kDefaultCapacity);
  virtual ~ImageProcessingCommandQueue();
  ImageProcessingCommandQueue(const ImageProcessingCommandQueue&) = delete;
  ImageProcessingCommandQueue& operator=(const ImageProcessingCommandQueue&) = delete;

  // Takes a text made with array new; the queue owns it from now on, also when it refuses it. False when the
  // queue is full or the text null: the text is then freed and the refusal logged.
  bool Append(char* text);
  // Appends a copy of text.
  bool AppendCopy(const char* text);

  // Capture loop: hands every waiting text, in order, to consume and frees it; the queue stays locked
  // meanwhile, so texts appended during a drain wait for the next one. Returns the number handed.
  int Drain(const std::function<void(const char* text)>& consume);

  size_t Size();
  size_t Capacity() const { return capacity_; }

 private:
  pthread_mutex_t mutex_;
  std::deque<char*> texts_;
  size_t capacity_;
};
