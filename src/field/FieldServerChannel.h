// A field server channel: listens on one TCP port, serves one client at a time, hands each received frame to
// the station's handler on its own processing thread and sends each answer to the live client.
// Start and Stop are for one controlling thread; BoundPort and the counters are safe from any thread.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "field/FieldServerConnection.h"
#include "field/FrameQueue.h"

struct FieldServerParams {
  std::string bindAddress = "127.0.0.1";
  // 0 lets the kernel pick; the port found at the first bind is kept for every later listen.
  int port = 4000;
  int idleTimeoutSec = 90;
  // Console texts of the channel: "diaser_sock", "timeout on Diaser Comm", "removing Diaser Comm", "diaser".
  std::string socketLabel = "diaser_sock";
  std::string timeoutText = "timeout on Diaser Comm";
  std::string removingText = "removing Diaser Comm";
  std::string connectionLabel = "diaser";
  // "source" of the State message routed for each new connection (the device protocol name).
  std::string stateSource;
  // Module word of the one log line about bind retries.
  std::string module = "DiaserA";
  size_t queueCapacity = FrameQueue::kDefaultCapacity;
};

class FieldServerChannel {
 public:
  // Turns one received block into the one answer frame that goes out.
  using Handler = std::function<std::string(const std::string& block)>;

  FieldServerChannel(FieldServerParams params, Handler handler);
  ~FieldServerChannel();
  FieldServerChannel(const FieldServerChannel&) = delete;
  FieldServerChannel& operator=(const FieldServerChannel&) = delete;

  // Starts the service and processing threads; nothing when already running.
  void Start();
  // Ends every connection, joins every thread and closes every socket; returns within a few poll slices.
  void Stop();
  // The listening port once bound, 0 before.
  int BoundPort() const { return boundPort_.load(); }
  size_t ConnectionCount();
  // Requests and answers dropped because the input, output or a send queue was full.
  size_t DroppedFrames();

 private:
  void ServiceLoop();
  void ProcessLoop();
  bool Listen();
  void CloseListen();
  void Accept();
  void Upkeep();
  void Distribute();

  FieldServerParams params_;
  Handler handler_;
  FrameQueue input_;
  FrameQueue output_;
  std::atomic<bool> stop_{true};
  std::atomic<int> boundPort_{0};
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::mutex connectionsMutex_;
  std::vector<std::unique_ptr<FieldServerConnection>> connections_;
  std::atomic<size_t> connectionDrops_{0};
  std::thread service_;
  std::thread processor_;
};
