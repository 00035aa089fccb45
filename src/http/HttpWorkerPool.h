// Reusable threads for the HTTP connections, so that a short request costs no thread start: a task goes straight to
// the worker that went idle last, or to a new one while fewer than the bound exist, or waits for the next worker
// that comes free. Workers beyond a small core that stay idle for the idle time (on the Env clock) leave.
// Thread rules: Submit from any thread; the caller bounds how many tasks it hands over at once (the connection cap);
// the destructor runs every task already handed over to its end, then joins every worker.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

class HttpWorkerPool {
 public:
  // Workers kept however long they stay idle.
  static constexpr int kDefaultCoreWorkers = 2;
  // How long a worker beyond the core stays idle before it leaves.
  static constexpr int64_t kDefaultIdleExitNs = 30LL * 1000000000LL;

  explicit HttpWorkerPool(int maxWorkers, int coreWorkers = kDefaultCoreWorkers,
                          int64_t idleExitNs = kDefaultIdleExitNs);
  ~HttpWorkerPool();
  HttpWorkerPool(const HttpWorkerPool&) = delete;
  HttpWorkerPool& operator=(const HttpWorkerPool&) = delete;

  // Hands the task over; false (task not run) when no worker exists or can be started to take it.
  bool Submit(std::function<void()> task);
  // New bound for workers started from now on; workers above it leave once idle as any beyond the core.
  void SetMaxWorkers(int maxWorkers);
  // Workers alive (idle or busy).
  int Workers();
  // Workers waiting for a task.
  int IdleWorkers();

 private:
  // A worker waiting for a task, on its own condition: the one idle last is woken first, so the others stay idle
  // long enough to leave.
  struct Idler {
    pthread_cond_t wake;
    std::function<void()> task;
  };
  void Work();
  // Under the mutex: waits idle until a task is handed over, the pool stops or, beyond the core, the idle time
  // passes; false when the worker is to leave.
  bool AwaitTask(Idler* self, std::function<void()>* task);
  // Under the mutex: the leaving worker's thread object moves to left_; the one there before is returned to be
  // joined outside the mutex.
  std::thread TakeLeavingThread();

  pthread_mutex_t mutex_;
  std::deque<std::function<void()>> tasks_;  // tasks no idle worker could take, in order
  std::vector<Idler*> idle_;                 // the idle workers, the last one idle at the back
  std::vector<std::thread> workers_;         // the workers alive
  std::thread left_;                         // the last worker that left, joined by the next one or the destructor
  int maxWorkers_;
  const int coreWorkers_;
  const int64_t idleExitNs_;
  bool stopping_ = false;
};
