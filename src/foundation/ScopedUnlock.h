// ScopedUnlock: the exit step of a scope that holds a mutex its maker locked: the mutex is unlocked when the scope
// ends, on every way out (a return, an exception). It keeps the mutex by pointer; a null one is left alone.
#pragma once

#include <pthread.h>

#include "foundation/Mutex.h"

class ScopedUnlock {
 public:
  // mutex: held by the calling thread, or null.
  explicit ScopedUnlock(pthread_mutex_t* mutex) : mutex_(mutex) {}
  ~ScopedUnlock() {
    if (mutex_ != nullptr) MutexUnlock(mutex_);
  }
  // One unlock per lock: a copy would unlock twice.
  ScopedUnlock(const ScopedUnlock&) = delete;
  ScopedUnlock& operator=(const ScopedUnlock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};
