/*
 * Applies a Linux scheduling class to the calling thread.
 */
#include "foundation/ThreadPolicy.h"

#include <pthread.h>
#include <sched.h>

bool SetCurrentThreadPolicy(ThreadPolicy policy) {
  // Both classes require static priority 0.
  sched_param none{};
  const int kind = policy == ThreadPolicy::kIdle ? SCHED_IDLE : SCHED_BATCH;
  return pthread_setschedparam(pthread_self(), kind, &none) == 0;
}
