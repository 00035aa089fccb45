// Reusable threads for the HTTP connections, so that a short request costs no thread start: a task goes to an idle
// worker, or to a new one while fewer than the bound exist, or waits for the next worker that comes free.
// Thread rules: Submit from any thread; the caller bounds how many tasks it hands over at once (the connection cap);
// the destructor runs every task already handed over to its end, then joins every worker.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class HttpWorkerPool {
 public:
  explicit HttpWorkerPool(int maxWorkers);
  ~HttpWorkerPool();
  HttpWorkerPool(const HttpWorkerPool&) = delete;
  HttpWorkerPool& operator=(const HttpWorkerPool&) = delete;

  // Hands the task over; false (task not run) when no worker exists or can be started to take it.
  bool Submit(std::function<void()> task);
  // New bound for workers started from now on; workers above it are kept until the pool ends.
  void SetMaxWorkers(int maxWorkers);
  // Workers started so far (idle or busy).
  int Workers();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> workers_;
  int idle_ = 0;
  int maxWorkers_;
  bool stopping_ = false;
};
