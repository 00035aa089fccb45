// A ring of five encoded frames: the writer stores each frame at the write index, a reader takes them one after
// the other at the read index. The ring keeps no count, so a writer that laps the reader overwrites frames not yet
// taken. One writer and one reader, synchronised by their caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "messaging/OutputSink.h"

class MJPEGOutputBuffer : public OutputSink {
 public:
  static constexpr int kFrames = 5;

  // value is kept for the caller and not used here; no room until Allocate.
  explicit MJPEGOutputBuffer(int32_t value = 0) : value_(value) {}

  // Gives each of the five frames room for size bytes.
  void Allocate(size_t size) override;
  // Stores a frame of at most the capacity and advances the write index; a larger frame is ignored. 1 or 0.
  int Write(const unsigned char* data, size_t size, const struct timeval& time) override;
  int TryWrite(const unsigned char* data, size_t size);

  const unsigned char* GetReadBuffer() const;
  size_t GetReadLength() const;
  // The new read index.
  int AdvanceRead();
  int GetReadIndex() const { return readIndex_; }
  int GetWriteIndex() const { return writeIndex_; }
  size_t GetCapacity() const { return capacity_; }
  int32_t GetValue() const { return value_; }

 private:
  std::vector<unsigned char> frames_[kFrames];
  size_t lengths_[kFrames] = {};
  int readIndex_ = 0;
  int writeIndex_ = 0;
  int32_t value_;
  size_t capacity_ = 0;
};
