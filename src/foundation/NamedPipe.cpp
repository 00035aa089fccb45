/*
 * Opens the two ends of a FIFO without blocking and wraps single read and write calls that reject
 * a negative count or a null buffer with EINVAL before touching the descriptor.
 */
#include "foundation/NamedPipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool NamedPipeReader::Open(const char* path) { return OpenWith(path, O_RDWR | O_NONBLOCK); }

int NamedPipeReader::Read(void* buffer, int n) {
  if (n < 0 || (buffer == nullptr && n > 0)) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(read(fd, buffer, static_cast<size_t>(n)));
}

bool NamedPipeWriter::Open(const char* path) { return OpenWith(path, O_WRONLY | O_NONBLOCK); }

int NamedPipeWriter::Write(const void* bytes, int n) {
  if (n < 0 || (bytes == nullptr && n > 0)) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(write(fd, bytes, static_cast<size_t>(n)));
}

bool CreateFifo(const char* path) {
  if (path == nullptr) return false;
  struct stat status;
  // lstat does not follow links, so even a dangling symlink counts as present and mkfifo is not
  // tried.
  if (lstat(path, &status) == 0) return true;
  // Owner read and write: a FIFO without permission bits could be opened by root alone.
  return mkfifo(path, S_IRUSR | S_IWUSR) == 0;
}
