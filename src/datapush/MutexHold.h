// MutexHold: holds a pthread mutex for one scope (the data push's lists, settings and flags).
#pragma once

#include <pthread.h>

class MutexHold {
 public:
  explicit MutexHold(pthread_mutex_t* mutex) : mutex_(mutex) { pthread_mutex_lock(mutex_); }
  ~MutexHold() { pthread_mutex_unlock(mutex_); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  pthread_mutex_t* mutex_;
};
