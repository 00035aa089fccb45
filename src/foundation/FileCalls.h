// The file calls behind every atomic replacement and folder creation, as one replaceable seam: a test installs
// its own to observe their order, fail the Nth one or end the process at a chosen step.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Each call behaves as the system call of the same name: the same result, errno set on failure.
// The default forwards to the system. An installed seam's calls must return promptly.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual int Open(const char* path, int flags, mode_t mode);
  virtual ssize_t Write(int fd, const void* data, size_t size);
  virtual int Fsync(int fd);
  virtual int Close(int fd);
  virtual int Rename(const char* from, const char* to);
  virtual int Unlink(const char* path);
  virtual int Mkdir(const char* path, mode_t mode);
};

namespace Env {

// The file calls in force. The reference stays valid for the life of the process and always forwards to the
// seam installed at the time of each call; calls take no lock.
FileCalls& Files();
// Installs a seam (not owned); null restores the system's calls. Returns once no call on the seam it
// replaces is still running. Callable from any thread.
void SetFiles(FileCalls* calls);

}  // namespace Env

// Installs a seam for one scope.
class ScopedFileCalls {
 public:
  explicit ScopedFileCalls(FileCalls* calls) { Env::SetFiles(calls); }
  ~ScopedFileCalls() { Env::SetFiles(nullptr); }
  ScopedFileCalls(const ScopedFileCalls&) = delete;
  ScopedFileCalls& operator=(const ScopedFileCalls&) = delete;
};
