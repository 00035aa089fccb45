/*
 * Sends queued HTTP requests from one background thread and retries them until they are delivered.
 * Add puts a request in the queue and wakes the loop, which picks the first one that is due, sends
 * it without holding the mutex, and deletes it on success. The queue, the stop flag and the
 * request in flight are shared under that mutex. The service owns the requests from Add onwards.
 */
#include "http/HttpMessageSendingService.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Env.h"
#include "foundation/LogEvent.h"
#include "http/HttpMsgToSend.h"

namespace {
constexpr const char* kSourceFile = "Dir_Fwk_CommHTTP/Sources/http";
}

HttpMessageSendingService::HttpMessageSendingService() {
  pthread_mutex_init(&mutex_, nullptr);
  Env::InitMonotonicCond(&cond_);
}

HttpMessageSendingService::~HttpMessageSendingService() {
  // The thread must have ended before the requests it may be using are deleted.
  Stop();
  for (HttpMsgToSend* request : queue_) delete request;
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

void HttpMessageSendingService::Start() {
  if (thread_.joinable()) return;
  pthread_mutex_lock(&mutex_);
  // Clears what an earlier Stop left set; otherwise the new thread would end at once.
  stop_ = false;
  cancel_ = false;
  pthread_mutex_unlock(&mutex_);
  thread_ = std::thread([this] { Loop(); });
}

void HttpMessageSendingService::Stop() {
  pthread_mutex_lock(&mutex_);
  stop_ = true;
  cancel_ = true;
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
  // Joined after the unlock, because the loop needs the mutex to see the flag and leave.
  if (thread_.joinable()) thread_.join();
}

void HttpMessageSendingService::Add(HttpMsgToSend* request) {
  HttpMsgToSend* dropped = nullptr;
  pthread_mutex_lock(&mutex_);
  // The request in flight is passed along because the loop uses it without the mutex, so it must
  // not be the one dropped.
  if (queue_.size() >= kMaxQueued) dropped = TakeOldestIdle(queue_, inFlight_);
  queue_.push_back(request);
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
  delete dropped;
}

size_t HttpMessageSendingService::Queued() {
  pthread_mutex_lock(&mutex_);
  size_t count = queue_.size();
  pthread_mutex_unlock(&mutex_);
  return count;
}

void HttpMessageSendingService::Loop() {
  LogEvent(kSourceFile, 1, "system", -1, "VexoHTTP", LogTypeEvent, 10, "Starting HTTP message sending service with PID=%d",
           static_cast<int>(getpid()));
  pthread_mutex_lock(&mutex_);
  while (!stop_) {
    int64_t now = Env::Clock().MonotonicNs();
    HttpMsgToSend* request = nullptr;
    // A receiver whose earlier request waits for its retry gets nothing before it: its requests keep their order.
    std::vector<std::pair<std::string, int>> waiting;
    for (HttpMsgToSend* queued : queue_) {
      const std::pair<std::string, int> to(queued->Params().ip, queued->Params().port);
      if (std::find(waiting.begin(), waiting.end(), to) != waiting.end()) continue;
      // A lastTryNs of 0 means never tried, so a new request is due at once.
      if (queued->lastTryNs == 0 || now - queued->lastTryNs > kRetryNs) {
        request = queued;
        break;
      }
      waiting.push_back(to);
    }
    if (request == nullptr) {
      // The wait is limited to one second, so a retry that falls due is noticed without a signal.
      Env::Clock().WaitUntil(&cond_, &mutex_, now + 1000000000LL);
      continue;
    }
    request->lastTryNs = now;
    inFlight_ = request;
    pthread_mutex_unlock(&mutex_);
    const HttpMsgToSendParams& p = request->Params();
    printf("trying to send http -> %s %s (%s:%d)\n", p.path.c_str(), p.body.c_str(), p.ip.c_str(), p.port);
    ++attempts_;
    bool delivered = request->Send(HttpSendLimits(), &cancel_);
    pthread_mutex_lock(&mutex_);
    inFlight_ = nullptr;
    // An undelivered request keeps its place in the queue and falls due again after kRetryNs.
    if (!delivered) continue;
    // The position is searched anew, since Add may have changed the queue during the send.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (*it == request) {
        queue_.erase(it);
        break;
      }
    }
    // Finish runs with the mutex held, so it must not call Add or Queued, which lock it again.
    request->Finish();
    delete request;
  }
  pthread_mutex_unlock(&mutex_);
}
