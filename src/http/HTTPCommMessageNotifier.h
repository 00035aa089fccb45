// Lets a thread learn that a queued message has left the connection (or was dropped with it).
// Signal is called by the connection's send thread, Wait by the queueing thread; both are thread-safe.
#pragma once

#include <pthread.h>

class HTTPCommMessageNotifier {
 public:
  HTTPCommMessageNotifier();
  virtual ~HTTPCommMessageNotifier();
  HTTPCommMessageNotifier(const HTTPCommMessageNotifier&) = delete;
  HTTPCommMessageNotifier& operator=(const HTTPCommMessageNotifier&) = delete;

  void Signal();
  // Waits until signalled or ms milliseconds of the monotonic clock have passed; the signalled flag.
  bool Wait(int ms);
  bool IsSignalled();

 private:
  bool signalled_ = false;
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
};
