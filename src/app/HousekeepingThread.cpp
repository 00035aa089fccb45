/*
 * Runs the two tasks in turn on one thread, with an interruptible wait of a second before each
 * pass.
 */
#include "app/HousekeepingThread.h"

#include <utility>

#include "foundation/Env.h"

HousekeepingThread::HousekeepingThread(HousekeepingTasks tasks) : tasks_(std::move(tasks)) {
  pthread_mutex_init(&mutex_, nullptr);
  Env::InitMonotonicCond(&cond_);
}

HousekeepingThread::~HousekeepingThread() {
  Stop();
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

void HousekeepingThread::Start() {
  if (thread_.joinable()) return;
  pthread_mutex_lock(&mutex_);
  stop_ = false;
  pthread_mutex_unlock(&mutex_);
  thread_ = std::thread([this] { Run(); });
}

void HousekeepingThread::Stop() {
  pthread_mutex_lock(&mutex_);
  stop_ = true;
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
  if (thread_.joinable()) thread_.join();
}

int HousekeepingThread::Passes() {
  pthread_mutex_lock(&mutex_);
  int passes = passes_;
  pthread_mutex_unlock(&mutex_);
  return passes;
}

void HousekeepingThread::Run() {
  int pass = 0;
  for (;;) {
    pthread_mutex_lock(&mutex_);
    // The deadline is taken anew after the tasks have run, so a pass lasts a second plus their
    // time and missed seconds are not caught up.
    const int64_t deadline = Env::Clock().MonotonicNs() + 1000000000LL;
    while (!stop_ && Env::Clock().MonotonicNs() < deadline) {
      Env::Clock().WaitUntil(&cond_, &mutex_, deadline);
    }
    bool stop = stop_;
    pthread_mutex_unlock(&mutex_);
    if (stop) return;
    // The tasks run without the mutex, so Stop can set its flag meanwhile; its join still waits
    // for them to return.
    if (tasks_.everySecond) tasks_.everySecond();
    // True on passes 0, 60 and 120.
    if (pass % 60 == 0 && tasks_.everyMinute) tasks_.everyMinute();
    ++pass;
    pthread_mutex_lock(&mutex_);
    passes_ = pass;
    pthread_mutex_unlock(&mutex_);
  }
}
