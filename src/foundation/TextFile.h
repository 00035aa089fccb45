// Owner of one stdio stream, closed by the destructor; it records the file's size when opened.
// Every operation on a closed file returns its closed-file value (0, null or -1) without touching the system.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

class TextFile {
 public:
  TextFile() = default;
  virtual ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens with a stdio mode (a stream already held is closed first); false on a null argument or failure.
  bool Open(const char* path, const char* mode);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // One line of at most n - 1 characters; null when closed, at end of file or on a bad buffer.
  char* Gets(char* buffer, int n);
  size_t Read(void* buffer, size_t elementSize, size_t count);
  size_t Write(const void* bytes, size_t elementSize, size_t count);
  int Seek(long offset, int origin);
  long Tell();
  bool IsEof();
  // The size recorded by Open.
  int GetSize() const { return size_; }
  // posix_fadvise on the open file; EBADF when closed.
  int Advise(off_t offset, off_t length, int advice);

 private:
  FILE* file_ = nullptr;
  int size_ = 0;
};
