// VNX over IPv4 multicast: a receiver that queues every frame of the group for the processing loop and makes each
// peer that sends "ReqAnaEnum" a multicast destinator, and a sender that sends to the group what the router queued
// for those destinators. Not started by the application; Start and Stop come from one controlling thread, and Stop
// wakes and joins both threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

class DestinatorTable;
class VnxInputQueues;

struct MulticastServiceParams {
  std::string group = "224.0.0.252";
  int port = 20800;  // both directions; 0 lets the kernel pick the receive port (tests)
  std::string interfaceAddress = "192.168.123.252";
  // Whether this host's own sockets also get what is sent (off on the device; tests on one host turn it on).
  bool loopback = false;
  DestinatorTable* destinators = nullptr;  // null: DestinatorTable::Global()
  VnxInputQueues* input = nullptr;         // null: VnxInputQueues::Global()
};

class MulticastService {
 public:
  // A datagram of this size or more is ignored.
  static constexpr size_t kMaxDatagram = 16384;

  explicit MulticastService(const MulticastServiceParams& params);
  ~MulticastService();
  MulticastService(const MulticastService&) = delete;
  MulticastService& operator=(const MulticastService&) = delete;

  // Opens both sockets and starts both threads; false (nothing running) when a socket cannot be set up.
  bool Start();
  void Stop();
  // The port the receiver is bound to, 0 when not running.
  int ReceivePort() const { return receivePort_.load(); }

 private:
  void Receive();
  void Send();
  // The text of one datagram, or false when it is no whole frame.
  static bool FrameText(const char* bytes, size_t length, std::string* text);

  MulticastServiceParams params_;
  int receiver_ = -1;
  int sender_ = -1;
  std::atomic<int> receivePort_{0};
  std::atomic<bool> stop_{false};
  std::mutex stopLock_;
  std::condition_variable stopped_;
  std::thread receiveThread_;
  std::thread sendThread_;
};

// Runs the service with its fixed settings until ServiceStopFlag is set; returns after joining both threads.
// Called by no part of the application.
void StartMulticastService();
