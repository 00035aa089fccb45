// The one way into the analysis: whole VNX request texts, appended by any thread and handed in arrival order to
// the analysis instance by the capture loop. The queue is bounded in texts and in bytes so that texts cannot pile
// up without limit; a text that does not fit is refused and logged. Each text carries who asked (the appending
// thread's LogClientScope), so that the lines the analysis writes for it count for that client.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <utility>

class ImageProcessingCommandQueue {
 public:
  // Texts the queue holds at most; enough for every producer while no analysis instance exists for a while.
  static constexpr size_t kDefaultCapacity = 256;
  // Bytes the queue holds at most: of text, or what a text will cost the analysis once parsed when its producer
  // says more.
  static constexpr size_t kDefaultCapacityBytes = 32u * 1024u * 1024u;

  // The process-wide queue.
  static ImageProcessingCommandQueue& Global();

  explicit ImageProcessingCommandQueue(size_t capacity = kDefaultCapacity,
                                       size_t capacityBytes = kDefaultCapacityBytes);
  virtual ~ImageProcessingCommandQueue();
  ImageProcessingCommandQueue(const ImageProcessingCommandQueue&) = delete;
  ImageProcessingCommandQueue& operator=(const ImageProcessingCommandQueue&) = delete;

  // Takes a text made with array new; the queue owns it from now on, also when it refuses it. False when the
  // queue is full (in texts or bytes) or the text null: the text is then freed and the refusal logged. The text
  // counts its length or weight bytes, whichever is more (a producer that parsed it knows what its tree costs).
  bool Append(char* text, size_t weight = 0);
  // Appends a copy of text.
  bool AppendCopy(const char* text, size_t weight = 0);
  // Appends a copy of a request of the program's own (what the analysis writes for it is nobody's) that a client's
  // act made it ask, such as the live stream's start or stop for a viewer: a refusal is that client's line.
  bool AppendOwnFor(const char* text, const std::string& causedBy);

  // Capture loop: hands every waiting text, in order, to consume within its asker's LogClientScope and frees it;
  // the queue stays locked meanwhile, so texts appended during a drain wait for the next one. Returns the number
  // handed.
  int Drain(const std::function<void(const char* text)>& consume);

  size_t Size();
  size_t Bytes();
  size_t Capacity() const { return capacity_; }

 private:
  // Appends text asked by asker (empty: the program); a refusal is logged as causedBy's line.
  bool AppendAs(char* text, size_t weight, std::string asker, const std::string& causedBy);

  struct Entry {
    char* text;
    size_t counted;      // the bytes it counts
    std::string client;  // who asked: the appending thread's log client
  };
  pthread_mutex_t mutex_;
  std::deque<Entry> texts_;  // GUARDED_BY(mutex_)
  size_t bytes_ = 0;                             // GUARDED_BY(mutex_)
  size_t capacity_;
  size_t capacityBytes_;
};
