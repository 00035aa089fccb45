// One subscription: the receiver's address and credentials, the notification kinds it wants (mode bits), its
// lifetime, and its own queue of outgoing requests with a send thread, so that a slow or dead receiver delays only
// itself. Thread rules: Send/SendGet may be called from any thread (the queue has its own mutex, taken inside the
// hub's subscriber mutex); the send thread takes only the queue mutex and never holds it while sending.
// Requests leave one at a time in the order queued, each once the receiver has answered the one before it (see
// HttpMsgToSend::Send). Loss is bounded and stated: a request that could not be sent (connect or send failure) is
// tried again a second apart, the ones behind it waiting, until it goes or the subscription ends; a queue full in
// requests (the bound is read at each queueing) or in bytes (kMaxQueuedBytes) drops its oldest requests.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "http/HttpMsgToSend.h"

class DeliveryLatch;

enum HttpModeBit {
  kModeInfo = 0,
  kModeStatus = 1,
  kModeIncident = 2,
  kModeMeasure = 3,
  kModeIndividualMeasure = 4,
  kModeConfig = 5,
  kModeTuning = 6,
  kModeMask = 7,
  kModeVideoClip = 8,
  kModeBackup = 9,
};

class HTTPSubscriber {
 public:
  static constexpr size_t kMaxText = 31;      // address, user and password texts
  static constexpr size_t kMaxModeText = 127;
  // The bytes of queued requests (paths and bodies) a subscriber keeps: incidents carry images.
  static constexpr size_t kMaxQueuedBytes = 4 * 1024 * 1024;

  HTTPSubscriber();
  // Stops and joins the send thread, then drops (and counts down) every queued request.
  ~HTTPSubscriber();
  HTTPSubscriber(const HTTPSubscriber&) = delete;
  HTTPSubscriber& operator=(const HTTPSubscriber&) = delete;

  // Sets the mode bits from the mode text: every bit for an empty text, else the words between "%22" and ';'.
  int ParseMode();
  bool HasMode(int bit) const { return (modeBits & (1u << bit)) != 0; }
  bool HasAnyMode() const { return modeBits != 0; }
  void ClearMode() { modeBits = 0; }
  // The port requests go to: the subscription's, 80 when it named none (-1 stays for matching and listing).
  int RequestPort() const { return port == -1 ? 80 : port; }
  // Same address and (port -1 or the same port).
  bool Matches(const std::string& address, int port) const;

  // Queues a POST with a body (SendGet: a GET); the latch (may be null) is counted down when the request is
  // delivered or dropped.
  void Send(const char* path, const char* body, std::shared_ptr<DeliveryLatch> latch, int verbosity);
  void SendGet(const char* path, std::shared_ptr<DeliveryLatch> latch, int verbosity);
  // The queue bound ("HTTP_nbQueueMaxMsg"), asked at each queueing: a fixed number or where to read it.
  void SetQueueLimit(int queueMax) { queueLimit_ = [queueMax] { return queueMax; }; }
  void SetQueueLimit(std::function<int()> source) { queueLimit_ = std::move(source); }
  // bindAddress: the device's own address.
  void SetBindAddress(const std::string& address) { bindAddress_ = address; }

  bool StartThread();
  // Asks the send thread to end (it leaves its retry pause at once); Join waits for it.
  void RequestStop();
  void Join();
  bool IsFailing() const { return failing_.load(); }
  // Attempts made so far at the request being sent; 0 while none is.
  int Attempts() const { return attempts_.load(); }
  size_t QueuedRequests();

  // Whose lines the subscription's requests log (LogClientScope): the subscribing client's address, which names
  // the receiver freely; the receiver's address when no client is known.
  const std::string& LogClient() const { return subscribedBy.empty() ? ipAddress : subscribedBy; }

  std::string ipAddress;
  std::string subscribedBy;  // the address of the client that asked for the subscription
  int64_t startNs;  // monotonic
  // Orders the makings and renewals (the hub's count): within one frame of the device's clock they share a time.
  uint64_t renewed = 0;
  std::string user;
  std::string pass;
  int timeout = 60;
  int port = -1;
  int ftpPort = 21;
  std::string ftpUser;
  std::string ftpPass;
  std::string modeText;
  uint16_t modeBits = 0;

 private:
  void Queue(const char* path, const char* body, std::shared_ptr<DeliveryLatch> latch, int verbosity);
  void SendLoop();

  pthread_mutex_t queueMutex_;
  pthread_cond_t queueCond_;
  std::deque<HttpMsgToSend*> queue_;
  size_t queuedBytes_ = 0;  // under queueMutex_: the Bytes() of every queued request
  HttpMsgToSend* inFlight_ = nullptr;  // the front request while the send thread tries it; never dropped
  std::thread thread_;
  bool stop_ = false;  // under queueMutex_
  std::atomic<bool> cancel_{false};  // the same stop, read by an attempt in progress
  std::atomic<bool> failing_{false};
  std::atomic<int> attempts_{0};
  std::function<int()> queueLimit_ = [] { return 500; };
  std::string bindAddress_;
};

// Whether the path is one of the eight acknowledged notification paths.
bool IsAckPath(const char* path);
