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
  Turn& turn = turns_[job.logClient];
  // A client coming with nothing under way takes its place just before the latest start: after every client that
  // has waited since an earlier one, before the one that just had its turn.
  if (turn.running == 0 && turn.waiting == 0) turn.since = 2 * starts_;
  ++turn.waiting;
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
    const std::string client = jobs_.back().logClient;
    jobs_.pop_back();
    if (--turns_[client].waiting == 0 && turns_[client].running == 0) turns_.erase(client);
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
    turns_.clear();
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
    const auto next = NextLocked();
    Job job = std::move(*next);
    jobs_.erase(next);
    Turn& turn = turns_[job.logClient];
    --turn.waiting;
    ++turn.running;
    turn.since = 2 * ++starts_ + 1;
    lock.unlock();
    {
      const LogClientScope client(job.logClient);
      if (!job.wanted || job.wanted()) job.run(stopping_);
      if (!stopping_.load() && job.ended) job.ended();
    }
    lock.lock();
    // Stop clears the turns with the jobs.
    const auto ended = turns_.find(job.logClient);
    if (ended != turns_.end() && --ended->second.running == 0 && ended->second.waiting == 0) turns_.erase(ended);
  }
}

std::deque<VnxCommandWorkers::Job>::iterator VnxCommandWorkers::NextLocked() {
  auto chosen = jobs_.begin();
  uint64_t chosenSince = turns_[chosen->logClient].since;
  for (auto job = jobs_.begin() + 1; job != jobs_.end(); ++job) {
    const uint64_t since = turns_[job->logClient].since;
    if (since < chosenSince) {
      chosen = job;
      chosenSince = since;
    }
  }
  return chosen;
}
