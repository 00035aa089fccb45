// A video output sink fed frame by frame by an encoder: the MJPEG frame ring and the RTP server implement it.
// A sink is written from one thread at a time.
#pragma once

#include <sys/time.h>

#include <cstddef>

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // One encoded frame and its capture time.
  virtual int Write(const unsigned char* data, size_t size, const struct timeval& time) = 0;
  // Prepares room for frames of at most size bytes; nothing unless the sink needs it.
  virtual void Allocate(size_t size) { (void)size; }
};
