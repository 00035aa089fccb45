// One accepted client of a field server channel: a receive thread that cuts the stream into frames for the
// channel's input queue, and a send thread that writes the connection's bounded send list.
// Alive, LastReceiveNs and Queue are safe from any thread; the destructor stops and joins both threads before it
// closes the socket, so no thread ever touches a descriptor number that the kernel has handed out again.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "field/FrameQueue.h"

class FieldServerConnection {
 public:
  // Takes ownership of fd; received frames go to input (not owned, outlives the connection).
  FieldServerConnection(int fd, FrameQueue* input, size_t sendCapacity);
  ~FieldServerConnection();
  FieldServerConnection(const FieldServerConnection&) = delete;
  FieldServerConnection& operator=(const FieldServerConnection&) = delete;

  void Start();
  bool Alive() const { return alive_.load(); }
  // Gives the connection up: its threads end within one poll slice.
  void Kill();
  // Monotonic time (Env clock) of creation or of the last received bytes.
  int64_t LastReceiveNs() const { return lastReceiveNs_.load(); }
  void Queue(const std::string& frame) { sendList_.Push(frame); }
  size_t DroppedFrames() { return sendList_.Dropped(); }

 private:
  void ReceiveLoop();
  void SendLoop();

  int fd_;
  FrameQueue* input_;
  FrameQueue sendList_;
  std::atomic<bool> alive_{true};
  std::atomic<int64_t> lastReceiveNs_;
  std::thread receiver_;
  std::thread sender_;
};
