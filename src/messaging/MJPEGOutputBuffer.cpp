/*
 * Copies encoded frames into five preallocated slots and hands them out again by index. The write
 * and read indexes move independently, each wrapping from 4 to 0, and nothing here compares them.
 * Allocate comes first: until then the capacity is 0 and GetReadBuffer returns null.
 */
#include "messaging/MJPEGOutputBuffer.h"

#include <cstring>

void MJPEGOutputBuffer::Allocate(size_t size) {
  capacity_ = size;
  for (std::vector<unsigned char>& frame : frames_) frame.assign(size, 0);
  for (size_t& length : lengths_) length = 0;
}

int MJPEGOutputBuffer::Write(const unsigned char* data, size_t size, const struct timeval&) {
  return TryWrite(data, size);
}

int MJPEGOutputBuffer::TryWrite(const unsigned char* data, size_t size) {
  // An empty frame is accepted even with null data and takes a slot of length 0.
  if (size > capacity_ || (size > 0 && data == nullptr)) return 0;
  if (size > 0) std::memcpy(frames_[writeIndex_].data(), data, size);
  lengths_[writeIndex_] = size;
  writeIndex_ = (writeIndex_ + 1) % kFrames;
  return 1;
}

const unsigned char* MJPEGOutputBuffer::GetReadBuffer() const {
  return capacity_ > 0 ? frames_[readIndex_].data() : nullptr;
}

size_t MJPEGOutputBuffer::GetReadLength() const { return lengths_[readIndex_]; }

int MJPEGOutputBuffer::AdvanceRead() {
  readIndex_ = (readIndex_ + 1) % kFrames;
  return readIndex_;
}
