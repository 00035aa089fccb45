#include "vuro/NetHttp.h"

#include <pthread.h>

#include <cerrno>
#include <cstdint>

#include "foundation/Env.h"

extern "C" int net_http_waitfor_and_handle_req(int timeout_ms) {
  int64_t waitNs = 1000000000LL;
  if (timeout_ms >= 0 && static_cast<int64_t>(timeout_ms) * 1000000LL < waitNs) waitNs = timeout_ms * 1000000LL;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond;
  Env::InitMonotonicCond(&cond);
  TimeSource& clock = Env::Clock();
  int64_t deadline = clock.MonotonicNs() + waitNs;
  pthread_mutex_lock(&mutex);
  // No request ever arrives: only the deadline ends the wait (on the platform's clock, so frame mode holds too).
  while (clock.WaitUntil(&cond, &mutex, deadline) != ETIMEDOUT) {
  }
  pthread_mutex_unlock(&mutex);
  pthread_cond_destroy(&cond);
  return 0;
}
