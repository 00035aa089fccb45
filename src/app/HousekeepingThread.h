// The slower periodic work beside the capture loop: a task every second, and on the first pass and every 60
// passes after it. Waits on a condition with the injectable clock; Stop wakes it and joins it.
#pragma once

#include <pthread.h>

#include <functional>
#include <thread>

struct HousekeepingTasks {
  std::function<void()> everySecond;      // certificate expiry poll
  std::function<void()> everyMinute;      // storage occupancy and alarms, log-level expiry
};

class HousekeepingThread {
 public:
  explicit HousekeepingThread(HousekeepingTasks tasks);
  ~HousekeepingThread();
  HousekeepingThread(const HousekeepingThread&) = delete;
  HousekeepingThread& operator=(const HousekeepingThread&) = delete;

  void Start();
  // Sets the stop flag, wakes the thread and joins it; safe to call twice.
  void Stop();
  // Passes made so far (tests).
  int Passes();

 private:
  void Run();

  HousekeepingTasks tasks_;
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  bool stop_ = false;  // guarded by mutex_
  int passes_ = 0;     // guarded by mutex_
  std::thread thread_;
};
