#include "core/ImageProcessingCommandQueue.h"

#include <cstring>

#include "foundation/LogClientScope.h"
#include "foundation/LogEvent.h"
#include "foundation/Mutex.h"

namespace {

// A copy made with array new, as the queue takes its texts.
char* CopyOf(const char* text) {
  const size_t length = strlen(text);
  char* copy = new char[length + 1];
  memcpy(copy, text, length + 1);
  return copy;
}

}  // namespace

ImageProcessingCommandQueue& ImageProcessingCommandQueue::Global() {
  static ImageProcessingCommandQueue* queue = new ImageProcessingCommandQueue();
  return *queue;
}

ImageProcessingCommandQueue::ImageProcessingCommandQueue(size_t capacity, size_t capacityBytes)
    : capacity_(capacity), capacityBytes_(capacityBytes) {
  MutexInit(&mutex_);
}

ImageProcessingCommandQueue::~ImageProcessingCommandQueue() {
  for (const Entry& entry : texts_) delete[] entry.text;
  MutexDestroy(&mutex_);
}

bool ImageProcessingCommandQueue::Append(char* text, size_t weight) {
  return AppendAs(text, weight, LogClientScope::Current(), LogClientScope::Current());
}

bool ImageProcessingCommandQueue::AppendAs(char* text, size_t weight, std::string asker, const std::string& causedBy) {
  if (!text) return false;
  const size_t length = strlen(text);
  const size_t counted = weight > length ? weight : length;
  MutexLock(&mutex_);
  bool full = texts_.size() >= capacity_ || bytes_ + counted > capacityBytes_;
  if (!full) {
    texts_.push_back(Entry{text, counted, std::move(asker)});
    bytes_ += counted;
  }
  MutexUnlock(&mutex_);
  if (!full) return true;
  // The start of the refused text names the request well enough to find its producer.
  const LogClientScope client(causedBy);
  LogEvent(__FILE__, 1, "system", -1, "OEM", LogTypeError, 0,
           "Image processing command queue full (%zu texts, %zu bytes): request of %zu bytes refused: %.80s",
           capacity_, capacityBytes_, length, text);
  delete[] text;
  return false;
}

bool ImageProcessingCommandQueue::AppendCopy(const char* text, size_t weight) {
  return text != nullptr && Append(CopyOf(text), weight);
}

bool ImageProcessingCommandQueue::AppendOwnFor(const char* text, const std::string& causedBy) {
  return text != nullptr && AppendAs(CopyOf(text), 0, std::string(), causedBy);
}

int ImageProcessingCommandQueue::Drain(const std::function<void(const char* text)>& consume) {
  int handed = 0;
  MutexLock(&mutex_);
  while (!texts_.empty()) {
    Entry entry = std::move(texts_.front());
    bytes_ -= entry.counted;
    texts_.pop_front();
    {
      const LogClientScope client(std::move(entry.client));
      consume(entry.text);
    }
    delete[] entry.text;
    ++handed;
  }
  MutexUnlock(&mutex_);
  return handed;
}

size_t ImageProcessingCommandQueue::Bytes() {
  MutexLock(&mutex_);
  size_t bytes = bytes_;
  MutexUnlock(&mutex_);
  return bytes;
}

size_t ImageProcessingCommandQueue::Size() {
  MutexLock(&mutex_);
  size_t size = texts_.size();
  MutexUnlock(&mutex_);
  return size;
}
