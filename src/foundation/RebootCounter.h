// Counts the application's starts in a small file that survives restarts.
// The file holds the count as one decimal line ("%d\n"); a missing file counts as 0. It is replaced atomically.
#pragma once

#include <mutex>

class RebootCounter {
 public:
  // Reads the stored count, adds one and writes the count back.
  void Load();
  // Sets the count to 0 and stores it.
  void Reset();
  int GetCount();

 private:
  void Store();

  std::mutex mutex_;
  int count_ = 0;
};
