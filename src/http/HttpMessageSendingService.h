// The device-wide queue of outgoing requests that belong to no subscriber, with its sending thread: each request
// is tried every 10 s of the monotonic clock until it is delivered, and none overtakes an earlier one to the same
// receiver. The queue is bounded (oldest dropped when full). Add may be called from any thread; Start and Stop
// from the service starter.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>

class HttpMsgToSend;

class HttpMessageSendingService {
 public:
  static constexpr size_t kMaxQueued = 100;
  static constexpr int64_t kRetryNs = 10LL * 1000000000LL;

  HttpMessageSendingService();
  ~HttpMessageSendingService();
  HttpMessageSendingService(const HttpMessageSendingService&) = delete;
  HttpMessageSendingService& operator=(const HttpMessageSendingService&) = delete;

  void Start();
  // Ends the thread promptly, also in the middle of a walk over the queue; requests left stay queued.
  void Stop();
  // Takes the request over.
  void Add(HttpMsgToSend* request);
  size_t Queued();
  // Attempts made so far.
  int Attempts() const { return attempts_.load(); }

 private:
  void Loop();

  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  std::deque<HttpMsgToSend*> queue_;
  HttpMsgToSend* inFlight_ = nullptr;  // being sent: never dropped
  bool stop_ = false;
  std::atomic<bool> cancel_{false};   // ends an attempt in progress on Stop
  std::atomic<int> attempts_{0};
  std::thread thread_;
};
