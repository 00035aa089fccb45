/*
 * Keeps a start count in memory and in a text file under one mutex: Load and Reset change the
 * count and write it out through Store before they let go of the lock.
 */
#include "foundation/RebootCounter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/Env.h"
#include "foundation/FileOps.h"

namespace {

std::string CounterPath() { return Env::RootPath("/nand/Vantrel/Workdir/Temp/reboot"); }

}  // namespace

void RebootCounter::Load() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string path = CounterPath();
  int count = 0;
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    char line[32];
    if (std::fgets(line, sizeof(line), file) != nullptr) {
      long value = std::strtol(line, nullptr, 10);
      // The upper bound leaves room for the increment below: 2147483646 becomes 2147483647, while
      // a stored 2147483647, a negative number or junk counts as 0.
      if (value > 0 && value < 0x7fffffffL) count = static_cast<int>(value);
    }
    std::fclose(file);
  }
  count_ = count + 1;
  Store();
}

void RebootCounter::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  count_ = 0;
  Store();
}

int RebootCounter::GetCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

// The caller holds mutex_; locking it again here would deadlock.
void RebootCounter::Store() {
  // Replaced, never truncated in place: a restart cut short leaves the old count or the new one.
  const std::string text = std::to_string(count_) + "\n";
  ReplaceFileContents(CounterPath().c_str(), text.data(), text.size(), ".tmp");
}
