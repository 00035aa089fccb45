#include "http/HttpWorkerPool.h"

#include <algorithm>
#include <system_error>

#include "foundation/Env.h"

HttpWorkerPool::HttpWorkerPool(int maxWorkers, int coreWorkers, int64_t idleExitNs)
    : maxWorkers_(maxWorkers > 0 ? maxWorkers : 1),
      coreWorkers_(coreWorkers > 0 ? coreWorkers : 0),
      idleExitNs_(idleExitNs > 0 ? idleExitNs : 0) {
  pthread_mutex_init(&mutex_, nullptr);
}

HttpWorkerPool::~HttpWorkerPool() {
  pthread_mutex_lock(&mutex_);
  stopping_ = true;
  for (Idler* idler : idle_) pthread_cond_signal(&idler->wake);
  pthread_mutex_unlock(&mutex_);
  // No worker leaves once stopping is set: the list no longer changes.
  for (std::thread& worker : workers_) worker.join();
  if (left_.joinable()) left_.join();
  pthread_mutex_destroy(&mutex_);
}

bool HttpWorkerPool::Submit(std::function<void()> task) {
  pthread_mutex_lock(&mutex_);
  if (stopping_) {
    pthread_mutex_unlock(&mutex_);
    return false;
  }
  if (!idle_.empty()) {
    Idler* idler = idle_.back();
    idle_.pop_back();
    idler->task = std::move(task);
    pthread_cond_signal(&idler->wake);
    pthread_mutex_unlock(&mutex_);
    return true;
  }
  tasks_.push_back(std::move(task));
  if (static_cast<int>(workers_.size()) < maxWorkers_) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No thread now: a busy worker takes the task once it is free, if there is one.
    }
  }
  const bool taken = !workers_.empty();
  if (!taken) tasks_.pop_back();
  pthread_mutex_unlock(&mutex_);
  return taken;
}

void HttpWorkerPool::SetMaxWorkers(int maxWorkers) {
  pthread_mutex_lock(&mutex_);
  maxWorkers_ = maxWorkers > 0 ? maxWorkers : 1;
  pthread_mutex_unlock(&mutex_);
}

int HttpWorkerPool::Workers() {
  pthread_mutex_lock(&mutex_);
  const int count = static_cast<int>(workers_.size());
  pthread_mutex_unlock(&mutex_);
  return count;
}

int HttpWorkerPool::IdleWorkers() {
  pthread_mutex_lock(&mutex_);
  const int count = static_cast<int>(idle_.size());
  pthread_mutex_unlock(&mutex_);
  return count;
}

bool HttpWorkerPool::AwaitTask(Idler* self, std::function<void()>* task) {
  idle_.push_back(self);
  const int64_t leaveAt = Env::Clock().MonotonicNs() + idleExitNs_;
  while (!self->task && !stopping_) {
    const int alive = static_cast<int>(workers_.size());
    // The core waits without a deadline: nothing wakes it but work.
    if (alive <= coreWorkers_ && alive <= maxWorkers_) {
      pthread_cond_wait(&self->wake, &mutex_);
    } else if (Env::Clock().MonotonicNs() >= leaveAt) {
      idle_.erase(std::find(idle_.begin(), idle_.end(), self));
      return false;
    } else {
      Env::Clock().WaitUntil(&self->wake, &mutex_, leaveAt);
    }
  }
  // Handed a task, or stopping (then still listed: a task handed over is run, none is handed after).
  if (!self->task) idle_.erase(std::find(idle_.begin(), idle_.end(), self));
  *task = std::move(self->task);
  self->task = nullptr;
  return true;
}

std::thread HttpWorkerPool::TakeLeavingThread() {
  const std::thread::id own = std::this_thread::get_id();
  const auto self = std::find_if(workers_.begin(), workers_.end(),
                                 [own](const std::thread& worker) { return worker.get_id() == own; });
  std::thread previous = std::move(left_);
  left_ = std::move(*self);
  workers_.erase(self);
  return previous;
}

void HttpWorkerPool::Work() {
  Idler self;
  Env::InitMonotonicCond(&self.wake);
  std::function<void()> task;
  pthread_mutex_lock(&mutex_);
  for (;;) {
    if (!task && !tasks_.empty()) {
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    if (task) {
      pthread_mutex_unlock(&mutex_);
      task();
      task = nullptr;  // the task's captures go before the worker counts as idle again
      pthread_mutex_lock(&mutex_);
      continue;
    }
    if (stopping_) break;
    if (!AwaitTask(&self, &task)) {
      std::thread previous = TakeLeavingThread();
      pthread_mutex_unlock(&mutex_);
      pthread_cond_destroy(&self.wake);
      // The worker that left before this one has ended or is about to: its stack goes now.
      if (previous.joinable()) previous.join();
      return;
    }
  }
  pthread_mutex_unlock(&mutex_);
  pthread_cond_destroy(&self.wake);
}
