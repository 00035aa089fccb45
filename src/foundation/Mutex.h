// Thin mutex and condition operations over POSIX threads; each returns the POSIX result (0 on success).
// Conditions made by CondInit run their timed waits on the monotonic clock, so wall-clock changes never stall or fire
// them.
#pragma once

#include <pthread.h>
#include <time.h>

// Mutexes have default attributes: not recursive, a second lock by the holder blocks.
int MutexInit(pthread_mutex_t* mutex);
int MutexDestroy(pthread_mutex_t* mutex);
int MutexLock(pthread_mutex_t* mutex);
int MutexUnlock(pthread_mutex_t* mutex);
// Returns at once with EBUSY when the mutex is held.
int MutexTryLock(pthread_mutex_t* mutex);

// A condition for the timed waits below (they require a condition made here).
int CondInit(pthread_cond_t* cond);
int CondDestroy(pthread_cond_t* cond);
// Waits without limit; the caller holds the mutex.
int CondWait(pthread_cond_t* cond, pthread_mutex_t* mutex);
// Waits until signalled or until the absolute wall-clock deadline; 0 when woken, ETIMEDOUT after the deadline.
// The remaining time is measured once on the monotonic clock, so setting the wall clock meanwhile changes nothing.
int CondTimedWait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* deadline);
// Waits until signalled or for the given seconds; 0 when woken, ETIMEDOUT otherwise (at once for 0 seconds).
int CondWaitSeconds(pthread_cond_t* cond, pthread_mutex_t* mutex, int seconds);
int CondSignal(pthread_cond_t* cond);
int CondBroadcast(pthread_cond_t* cond);
