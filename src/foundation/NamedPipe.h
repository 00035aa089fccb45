// Non-blocking ends of a FIFO: the reader opens without waiting for a writer, the writer fails while no reader exists.
// CreateFifo makes the FIFO when the path is free.
#pragma once

#include "foundation/DeviceIO.h"

class NamedPipeReader : public DeviceIO {
 public:
  // Opens read-write and non-blocking, so the open never waits for a writer.
  bool Open(const char* path) override;
  // One read: bytes read, 0 at end, -1 (EAGAIN) when nothing is waiting.
  int Read(void* buffer, int n);
};

class NamedPipeWriter : public DeviceIO {
 public:
  // Opens write-only and non-blocking; fails at once while no reader has the FIFO open.
  bool Open(const char* path) override;
  int Write(const void* bytes, int n);
};

// True when the path exists already (whatever it is) or a FIFO was created there.
bool CreateFifo(const char* path);
