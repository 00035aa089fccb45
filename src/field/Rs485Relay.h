// The camera-side relay of an RS485 slave: a client of the camera's own XML-over-TCP service, known there as
// "RS485". Texts from the bus go to the service; texts the service sends back wait, bounded, for the slave's next
// poll. Each message on the connection is a 4-byte little-endian length and the text. FromBus and TakeForBus are
// safe from any thread; Start and Stop belong to one controlling thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "field/FrameQueue.h"
#include "field/Rs485RelayRules.h"

struct Rs485RelayParams {
  std::string bindAddress = "127.0.0.1";
  std::string serviceAddress = "127.0.0.1";
  int servicePort = 20800;
  size_t queueCapacity = FrameQueue::kDefaultCapacity;
};

class Rs485Relay {
 public:
  static constexpr int64_t kRetryNs = 100LL * 1000000LL;
  // Largest message accepted from the service (the service's own frame cap); a larger one is dropped with a log
  // line and the connection goes on.
  static constexpr size_t kMaxMessage = 16u * 1024u * 1024u;

  explicit Rs485Relay(Rs485RelayParams params);
  ~Rs485Relay();
  Rs485Relay(const Rs485Relay&) = delete;
  Rs485Relay& operator=(const Rs485Relay&) = delete;

  void Start();
  void Stop();
  // A text from the bus for this camera.
  void FromBus(const std::string& text);
  // The texts waiting for the bus, oldest first.
  std::deque<std::string> TakeForBus() { return toBus_.TakeAll(); }
  Rs485RelayRules& Rules() { return rules_; }
  bool Connected() const { return connected_.load(); }
  int ConnectAttempts() const { return attempts_.load(); }

 private:
  void Loop();
  bool Connect();
  void Pass();
  void Disconnect(const char* line);

  Rs485RelayParams params_;
  Rs485RelayRules rules_;
  FrameQueue toService_;
  FrameQueue toBus_;
  std::string received_;   // service bytes not framed yet (at most one message of kMaxMessage)
  uint64_t skipping_ = 0;   // bytes still to drop of an oversized service message
  int fd_ = -1;
  std::atomic<bool> connected_{false};
  std::atomic<bool> stop_{true};
  std::atomic<int> attempts_{0};
  std::thread thread_;
};
