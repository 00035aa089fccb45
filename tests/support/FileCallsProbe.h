// A file-call seam for tests: names every call it forwards ("fsync <path>"), runs a hook before each one and can
// fail the Nth call with an errno. Install it with ScopedFileCalls; calls from any thread are recorded in order.
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/FileCalls.h"

class FileCallsProbe : public FileCalls {
 public:
  // Runs before the call it names, with the call's number (1 for the first).
  std::function<void(int number, const std::string& step)> before;
  // The call with this number fails with failErrno instead of reaching the system (0: none fails).
  int failAt = 0;
  // Every call named exactly so fails too (empty: none).
  std::string failStep;
  int failErrno = EIO;

  int Open(const char* path, int flags, mode_t mode) override {
    if (Enter("open " + Name(path))) return -1;
    const int fd = FileCalls::Open(path, flags, mode);
    if (fd >= 0) {
      std::lock_guard<std::mutex> guard(lock_);
      paths_[fd] = path;
    }
    return fd;
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    if (Enter("write " + PathOf(fd))) return -1;
    return FileCalls::Write(fd, data, size);
  }
  int Fsync(int fd) override {
    if (Enter("fsync " + PathOf(fd))) return -1;
    return FileCalls::Fsync(fd);
  }
  int Close(int fd) override {
    const std::string path = PathOf(fd);
    {
      std::lock_guard<std::mutex> guard(lock_);
      paths_.erase(fd);
    }
    // A failed close still releases the descriptor.
    if (Enter("close " + path)) {
      FileCalls::Close(fd);
      return -1;
    }
    return FileCalls::Close(fd);
  }
  int Rename(const char* from, const char* to) override {
    if (Enter("rename " + Name(from) + " " + Name(to))) return -1;
    return FileCalls::Rename(from, to);
  }
  int Unlink(const char* path) override {
    if (Enter("unlink " + Name(path))) return -1;
    return FileCalls::Unlink(path);
  }
  int Mkdir(const char* path, mode_t mode) override {
    if (Enter("mkdir " + Name(path))) return -1;
    return FileCalls::Mkdir(path, mode);
  }

  // Every call so far, in order.
  std::vector<std::string> Steps() {
    std::lock_guard<std::mutex> guard(lock_);
    return steps_;
  }
  // Paths are recorded relative to this folder when they lie below it ("." for the folder itself).
  void SetBase(const std::string& folder) { base_ = folder; }

 private:
  // True when the call must fail (errno set).
  bool Enter(const std::string& step) {
    int number;
    bool fail;
    {
      std::lock_guard<std::mutex> guard(lock_);
      steps_.push_back(step);
      number = static_cast<int>(steps_.size());
      fail = number == failAt;
      if (!failStep.empty() && step == failStep) fail = true;
    }
    if (before) before(number, step);
    if (!fail) return false;
    errno = failErrno;
    return true;
  }
  std::string Name(const std::string& path) const {
    if (base_.empty()) return path;
    if (path == base_) return ".";
    if (path.compare(0, base_.size() + 1, base_ + "/") == 0) return path.substr(base_.size() + 1);
    return path;
  }
  std::string PathOf(int fd) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = paths_.find(fd);
    return found == paths_.end() ? "fd" + std::to_string(fd) : Name(found->second);
  }

  std::mutex lock_;
  std::vector<std::string> steps_;
  std::map<int, std::string> paths_;
  std::string base_;
};
