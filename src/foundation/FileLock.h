// Whole-file POSIX record locks on a descriptor it does not own (fcntl F_SETLKW: waits until granted).
// ReadLock and WriteLock lock on construction and unlock on destruction; they exclude other processes only.
#pragma once

struct flock;

class FileLock {
 public:
  // Prepares the record; takes no lock.
  explicit FileLock(int fd);
  // Frees the record without unlocking.
  virtual ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Applies the lock type (F_RDLCK, F_WRLCK, F_UNLCK), waiting; the fcntl result, -1 without descriptor.
  int Set(short type);

 protected:
  int fd_;
  struct flock* lock_;
};

class ReadLock : public FileLock {
 public:
  explicit ReadLock(int fd);
  ~ReadLock() override;
};

class WriteLock : public FileLock {
 public:
  explicit WriteLock(int fd);
  ~WriteLock() override;
};
