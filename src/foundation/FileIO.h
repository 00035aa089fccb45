// Owner of one file descriptor, closed by the destructor; every call reports failure by its result.
// Used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>

class FileIO {
 public:
  FileIO() = default;
  virtual ~FileIO();
  FileIO(const FileIO&) = delete;
  FileIO& operator=(const FileIO&) = delete;

  // One write or read call; bytes moved or -1.
  virtual int Write(const void* bytes, int n);
  virtual int Read(void* buffer, int n);

  // Opens with open(2) flags and creation mode (a descriptor already held is closed first).
  bool Open(const char* path, int flags, int mode);
  // Read and write, read only or write only; false without opening when neither is asked.
  bool Open(const char* path, bool read, bool write);
  // Takes descriptor over (one already held is closed first).
  void Adopt(int descriptor);
  void Close();
  bool IsOpen() const { return fd != -1; }
  int GetDescriptor() const { return fd; }

  off_t Seek(off_t offset, int origin);
  int Ioctl(unsigned long request, void* argument);
  // The file's size from fstat, 0 when that fails.
  int64_t GetSize();

 protected:
  int fd = -1;
};
