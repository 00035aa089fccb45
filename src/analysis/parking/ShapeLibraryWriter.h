// ShapeLibraryWriter: commits the cell shape libraries of one analyzer on a thread of its own, so that the capture
// thread never waits for the disk. Saves of one folder reach it in the order they were handed in; a save not yet
// started is replaced by a newer save of the same folder (only the last state is ever read back).
// The thread runs at idle priority; when none can be started, Submit writes at once. Thread rules: Submit,
// WaitFor and Drain may be called from any thread; the destructor writes every save handed in before it returns,
// so a stop loses none.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "analysis/parking/ShapeLibraryFiles.h"

class ShapeLibraryWriter {
 public:
  // Bound of the saves waiting to be written, in bytes. A full library is at most 100 windows of 8 x cell columns
  // of 4 bytes, so this holds hundreds of them; since each folder waits at most once, it is reached only when the
  // disk stalls. Full: Submit waits until the writer has made room (no save is ever dropped).
  static constexpr size_t kMaxPendingBytes = 16u << 20;

  ShapeLibraryWriter();
  ~ShapeLibraryWriter();
  ShapeLibraryWriter(const ShapeLibraryWriter&) = delete;
  ShapeLibraryWriter& operator=(const ShapeLibraryWriter&) = delete;

  // Queues the save (see the coalescing above); waits only while the queue is over its bound.
  void Submit(ShapeLibraryFiles files);
  // Returns once no save of folder is waiting or being written.
  void WaitFor(const std::string& folder);
  // Returns once every save handed in so far is written.
  void Drain();
  // Saves written since construction (coalesced ones not counted).
  size_t Written() const;

 private:
  void Run();
  bool Busy(const std::string& folder) const;  // REQUIRES: mutex_ held

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ShapeLibraryFiles> pending_;  // GUARDED_BY(mutex_): at most one per folder
  size_t pendingBytes_ = 0;                // GUARDED_BY(mutex_)
  std::string writing_;                    // GUARDED_BY(mutex_): folder being written, empty when none
  bool stopping_ = false;                  // GUARDED_BY(mutex_)
  size_t written_ = 0;                     // GUARDED_BY(mutex_)
  std::thread thread_;                     // last: started once the members above exist; not joinable without one
};
