// One socket of a field client channel connected to its configured peer (TCP, or UDP connected to one peer):
// a receive thread that hands each received block to the channel, and a send thread that writes the bounded
// send list. Connect, Close and the destructor belong to the channel's service thread; Queue, Drop, Connected
// and the counters are safe from any thread. Close joins both threads before it closes the socket.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "field/FrameQueue.h"

struct FieldClientParams {
  int socketType = 0;  // SOCK_STREAM or SOCK_DGRAM
  std::string bindAddress = "127.0.0.1";
  std::string peerAddress;
  int peerPort = 0;
  size_t queueCapacity = FrameQueue::kDefaultCapacity;
  size_t receiveBufferSize = 1024;
};

class FieldClientConnection {
 public:
  using Receive = std::function<void(const std::string& block)>;

  FieldClientConnection(FieldClientParams params, Receive receive);
  ~FieldClientConnection();
  FieldClientConnection(const FieldClientConnection&) = delete;
  FieldClientConnection& operator=(const FieldClientConnection&) = delete;

  // Closes any old socket, then creates, binds (port 0) and connects a new one and starts its threads.
  // False when the connection could not be made (no socket is left open).
  bool Connect();
  // Ends both threads, then closes the socket.
  void Close();
  // Gives the link up without closing the socket: the threads end, the channel reconnects.
  void Drop();
  bool Connected() const { return connected_.load(); }
  // True while a socket is open (connected or given up).
  bool HasSocket() const { return fd_ >= 0; }
  void Queue(const std::string& block) { sendList_.Push(block); }
  void ClearQueue() { sendList_.Clear(); }
  // Local port of the open socket, 0 without one.
  int LocalPort() const { return localPort_.load(); }

 private:
  void ReceiveLoop();
  void SendLoop();

  FieldClientParams params_;
  Receive receive_;
  FrameQueue sendList_;
  int fd_ = -1;
  std::atomic<int> localPort_{0};
  std::atomic<bool> connected_{false};
  std::thread receiver_;
  std::thread sender_;
};
