// The one memory destination and memory source that the frame codec and the stamped codec share.
// Every compression and decompression runs under Lock(), so the two codecs never use them at once.
#pragma once

#include <mutex>

#include "imaging/JpegMemoryDestination.h"
#include "imaging/JpegMemorySource.h"

class JpegSharedIo {
 public:
  static JpegSharedIo& Instance();

  // Recursive so that a caller can hold it across a compression and the copy of its bytes.
  std::recursive_mutex& Lock() { return lock_; }
  JpegMemoryDestination& Destination() { return destination_; }
  JpegMemorySource& Source() { return source_; }

 private:
  JpegSharedIo() = default;
  std::recursive_mutex lock_;
  JpegMemoryDestination destination_;
  JpegMemorySource source_;
};
