#include "http/HttpWorkerPool.h"

#include <system_error>

HttpWorkerPool::HttpWorkerPool(int maxWorkers) : maxWorkers_(maxWorkers > 0 ? maxWorkers : 1) {}

HttpWorkerPool::~HttpWorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool HttpWorkerPool::Submit(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return false;
  // Idle workers not yet promised to a waiting task take it; otherwise a new worker while the bound allows.
  bool covered = idle_ > static_cast<int>(tasks_.size());
  if (!covered && static_cast<int>(workers_.size()) < maxWorkers_) {
    try {
      workers_.emplace_back([this] { Work(); });
      covered = true;
    } catch (const std::system_error&) {
      // No thread now: a busy worker takes the task once it is free, if there is one.
    }
  }
  if (!covered && workers_.empty()) return false;
  tasks_.push_back(std::move(task));
  lock.unlock();
  wake_.notify_one();
  return true;
}

void HttpWorkerPool::SetMaxWorkers(int maxWorkers) {
  std::lock_guard<std::mutex> lock(mutex_);
  maxWorkers_ = maxWorkers > 0 ? maxWorkers : 1;
}

int HttpWorkerPool::Workers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(workers_.size());
}

void HttpWorkerPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (tasks_.empty() && !stopping_) {
      ++idle_;
      wake_.wait(lock);
      --idle_;
    }
    if (tasks_.empty()) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // the task's captures go before the worker counts as idle again
    lock.lock();
  }
}
