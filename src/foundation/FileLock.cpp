/*
 * Holds a lock on a whole file for the lifetime of a ReadLock or WriteLock, both going through
 * FileLock::Set.
 */
#include "foundation/FileLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

FileLock::FileLock(int fd) : fd_(fd), lock_(new struct flock) {
  std::memset(lock_, 0, sizeof(*lock_));
  lock_->l_type = F_UNLCK;
  lock_->l_whence = SEEK_SET;
  lock_->l_start = 0;
  lock_->l_len = 0;  // to the end of the file, however it grows
  lock_->l_pid = getpid();
}

FileLock::~FileLock() { delete lock_; }

int FileLock::Set(short type) {
  if (fd_ == -1) return -1;
  lock_->l_type = type;
  return fcntl(fd_, F_SETLKW, lock_);
}

ReadLock::ReadLock(int fd) : FileLock(fd) { Set(F_RDLCK); }

// Unlocking happens here because the base destructor, which runs next, frees the record Set needs.
ReadLock::~ReadLock() { Set(F_UNLCK); }

WriteLock::WriteLock(int fd) : FileLock(fd) { Set(F_WRLCK); }

WriteLock::~WriteLock() { Set(F_UNLCK); }
