// A temporary folder installed as the root prefix for the life of the object, removed afterwards.
// Tests that touch fixed paths create one; the previous prefix is restored on destruction.
#pragma once

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/Env.h"

class TempRoot {
 public:
  TempRoot() : previous_(Env::RootPrefix()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/curbwarden-XXXXXX";
    std::string buffer = pattern;
    if (mkdtemp(&buffer[0]) != nullptr) path_ = buffer;
    Env::SetRootPrefix(path_);
  }
  ~TempRoot() {
    Env::SetRootPrefix(previous_);
    if (!path_.empty()) nftw(path_.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  // The folder itself.
  const std::string& Path() const { return path_; }
  // The place where an absolute system path lands under this root.
  std::string operator()(const std::string& absolutePath) const { return Env::RootPath(absolutePath); }

 private:
  static int Remove(const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }
  std::string previous_;
  std::string path_;
};

// Installs a ManualTimeSource (or any source) as the clock for one scope.
class ScopedClock {
 public:
  explicit ScopedClock(TimeSource* source) { Env::SetClock(source); }
  ~ScopedClock() { Env::SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};
