// A temporary folder installed as the root prefix for the life of the object, removed afterwards.
// Tests that touch fixed paths create one; the previous prefix is restored on destruction. When the folder
// cannot be made the constructor throws (the test fails) and the prefix is left as it was: a test never runs
// on the host's own paths.
#pragma once

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "foundation/Env.h"

class TempRoot {
 public:
  TempRoot() : TempRoot(DefaultBase()) {}
  // Makes the folder below base instead of $TMPDIR (or /tmp).
  explicit TempRoot(const std::string& base) : previous_(Env::RootPrefix()) {
    std::string buffer = base + "/curbwarden-XXXXXX";
    if (mkdtemp(&buffer[0]) == nullptr) throw std::runtime_error("TempRoot: cannot make a folder in " + base);
    path_ = buffer;
    Env::SetRootPrefix(path_);
  }
  ~TempRoot() {
    if (kernelFiles_) Env::SetKernelFilesPrefix("");
    Env::SetRootPrefix(previous_);
    nftw(path_.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  // The folder itself.
  const std::string& Path() const { return path_; }
  // The place where an absolute system path lands under this root.
  std::string operator()(const std::string& absolutePath) const { return Env::RootPath(absolutePath); }
  // Shows the kernel's files ("/proc/meminfo") from this folder too, until the object ends: the test writes the
  // figures the code reads.
  void ShowKernelFiles() {
    Env::SetKernelFilesPrefix(path_);
    kernelFiles_ = true;
  }

 private:
  static std::string DefaultBase() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
  }
  static int Remove(const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }
  std::string previous_;
  std::string path_;
  bool kernelFiles_ = false;
};

// Installs a ManualTimeSource (or any source) as the clock for one scope.
class ScopedClock {
 public:
  explicit ScopedClock(TimeSource* source) { Env::SetClock(source); }
  ~ScopedClock() { Env::SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

// Installs a source in place of the kernel's clock, on which a link's time-outs run, for one scope.
class ScopedKernelClock {
 public:
  explicit ScopedKernelClock(TimeSource* source) { Env::SetKernelClock(source); }
  ~ScopedKernelClock() { Env::SetKernelClock(nullptr); }
  ScopedKernelClock(const ScopedKernelClock&) = delete;
  ScopedKernelClock& operator=(const ScopedKernelClock&) = delete;
};

// One source as the clock and in place of the kernel's for one scope: for tests that drive a link's time-outs by
// hand as well as the device's timers.
class ScopedClocks {
 public:
  explicit ScopedClocks(TimeSource* source) : device_(source), kernel_(source) {}

 private:
  ScopedClock device_;
  ScopedKernelClock kernel_;
};
