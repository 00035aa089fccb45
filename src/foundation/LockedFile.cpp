/*
 * Holds a scoped lock on fd around each FileIO call; the guard unlocks after the result is
 * computed.
 */
#include "foundation/LockedFile.h"

#include "foundation/FileLock.h"

int LockedFile::Write(const void* bytes, int n) {
  WriteLock lock(fd);
  return FileIO::Write(bytes, n);
}

int LockedFile::Read(void* buffer, int n) {
  ReadLock lock(fd);
  return FileIO::Read(buffer, n);
}
