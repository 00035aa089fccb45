// A FileIO whose every write and read holds a whole-file POSIX record lock for that one call.
// The lock excludes other processes only, not other threads of this process.
#pragma once

#include "foundation/FileIO.h"

class LockedFile : public FileIO {
 public:
  LockedFile() = default;
  ~LockedFile() override = default;

  // Waits for the write lock, writes once, unlocks.
  int Write(const void* bytes, int n) override;
  // Waits for the read lock, reads once, unlocks.
  int Read(void* buffer, int n) override;
};
