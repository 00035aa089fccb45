/*
 * Wraps one descriptor, with -1 standing for none held. Opening and adopting both close the
 * previous descriptor before storing the new one.
 */
#include "foundation/FileIO.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

FileIO::~FileIO() { Close(); }

int FileIO::Write(const void* bytes, int n) {
  // The sign is tested before the cast to size_t, which would turn -1 into a huge length.
  if (n < 0 || (bytes == nullptr && n > 0)) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(write(fd, bytes, static_cast<size_t>(n)));
}

int FileIO::Read(void* buffer, int n) {
  if (n < 0 || (buffer == nullptr && n > 0)) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(read(fd, buffer, static_cast<size_t>(n)));
}

bool FileIO::Open(const char* path, int flags, int mode) {
  // A null path leaves the current descriptor open, whereas a failed open below has already given
  // it up.
  if (path == nullptr) return false;
  // Reopening must not leak the descriptor held so far.
  Close();
  fd = open(path, flags, static_cast<mode_t>(mode));
  return fd != -1;
}

bool FileIO::Open(const char* path, bool read, bool write) {
  if (!read && !write) return false;
  int flags = read && write ? O_RDWR : (read ? O_RDONLY : O_WRONLY);
  // Mode 0 is enough because these flags never include O_CREAT.
  return Open(path, flags, 0);
}

void FileIO::Adopt(int descriptor) {
  // The descriptor passed in must not be the one already held, since this would close it before it
  // is stored.
  Close();
  fd = descriptor;
}

void FileIO::Close() {
  if (fd != -1) close(fd);
  fd = -1;
}

off_t FileIO::Seek(off_t offset, int origin) { return lseek(fd, offset, origin); }

int FileIO::Ioctl(unsigned long request, void* argument) { return ioctl(fd, request, argument); }

int64_t FileIO::GetSize() {
  struct stat status;
  if (fstat(fd, &status) != 0) return 0;
  return static_cast<int64_t>(status.st_size);
}
