#include "messaging/VnxCommandWorkers.h"

#include <system_error>
#include <utility>

#include "foundation/LogClientScope.h"

VnxCommandWorkers::VnxCommandWorkers(size_t workers) : bound_(workers > 0 ? workers : 1) {}

VnxCommandWorkers::~VnxCommandWorkers() { Stop(); }

bool VnxCommandWorkers::Post(Job job) {
  job.logClient = LogClientScope::Current();
  std::unique_lock<std::mutex> lock(mutex_);
  if (stop_) return false;
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size() || workers_.size() >= bound_) {
    changed_.notify_one();
    return true;
  }
  try {
    workers_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // The workers there take it in turn; with none, it is the caller's to run.
    if (!workers_.empty()) return true;
    jobs_.pop_back();
    return false;
  }
  return true;
}

void VnxCommandWorkers::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    stopping_ = true;
    jobs_.clear();
    workers.swap(workers_);
  }
  changed_.notify_all();
  for (std::thread& worker : workers) worker.join();
  std::lock_guard<std::mutex> lock(mutex_);
  idle_ = 0;
  stop_ = false;
  stopping_ = false;
}

void VnxCommandWorkers::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    changed_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    --idle_;
    if (stop_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    const LogClientScope client(job.logClient);
    if (!job.wanted || job.wanted()) job.run(stopping_);
    if (!stopping_.load() && job.ended) job.ended();
    lock.lock();
  }
}
