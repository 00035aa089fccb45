#include "analysis/parking/ShapeLibraryWriter.h"

#include <system_error>
#include <utility>

#include "foundation/ThreadPolicy.h"

ShapeLibraryWriter::ShapeLibraryWriter() {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread to be had: saves are written by their callers, as before there was a writer.
  }
}

ShapeLibraryWriter::~ShapeLibraryWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ShapeLibraryWriter::Submit(ShapeLibraryFiles files) {
  if (!thread_.joinable()) {
    files.Write();
    std::lock_guard<std::mutex> lock(mutex_);
    ++written_;
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  for (ShapeLibraryFiles& waiting : pending_) {
    if (waiting.folder != files.folder) continue;
    pendingBytes_ = pendingBytes_ - waiting.Size() + files.Size();
    waiting = std::move(files);
    return;
  }
  // An empty queue always takes the save, however large.
  changed_.wait(lock, [this] { return pending_.empty() || pendingBytes_ < kMaxPendingBytes; });
  pendingBytes_ += files.Size();
  pending_.push_back(std::move(files));
  lock.unlock();
  changed_.notify_all();
}

bool ShapeLibraryWriter::Busy(const std::string& folder) const {
  if (writing_ == folder) return true;
  for (const ShapeLibraryFiles& waiting : pending_)
    if (waiting.folder == folder) return true;
  return false;
}

void ShapeLibraryWriter::WaitFor(const std::string& folder) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !Busy(folder); });
}

void ShapeLibraryWriter::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return pending_.empty() && writing_.empty(); });
}

size_t ShapeLibraryWriter::Written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

void ShapeLibraryWriter::Run() {
  // Idle priority: on a single core the writer must never take the processor from the capture thread; it
  // writes in the gaps between frames, and a full queue makes the capture thread wait (and so yield) anyway.
  SetCurrentThreadPolicy(ThreadPolicy::kIdle);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, and everything written
    ShapeLibraryFiles files = std::move(pending_.front());
    pending_.pop_front();
    pendingBytes_ -= files.Size();
    writing_ = files.folder;
    lock.unlock();
    // A failed save keeps the old files, as a save on the capture thread did; there is no one to tell.
    files.Write();
    lock.lock();
    writing_.clear();
    ++written_;
    changed_.notify_all();
  }
}
