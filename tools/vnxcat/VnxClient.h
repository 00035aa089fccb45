// A blocking XML-over-TCP client: frames are a 4-byte little-endian length and that many bytes of text.
// One object per connection, used from one thread; every failure is returned as false with a reason.
#pragma once

#include <cstdint>
#include <string>

class VnxClient {
 public:
  // Largest frame it accepts; a peer announcing more is treated as broken.
  static constexpr uint32_t kMaxFrame = 16u << 20;

  VnxClient() = default;
  ~VnxClient();
  VnxClient(const VnxClient&) = delete;
  VnxClient& operator=(const VnxClient&) = delete;

  // Connects to an IPv4 address and port; false with Error() set.
  bool Connect(const std::string& host, int port);
  bool Send(const std::string& text);
  // Waits at most timeoutMs (negative: for ever) for the next whole frame; false on time-out, end or error
  // (TimedOut() tells the first apart).
  bool Receive(std::string* text, int timeoutMs);
  void Close();

  bool TimedOut() const { return timedOut_; }
  const std::string& Error() const { return error_; }

 private:
  bool ReadExactly(char* out, size_t length, int timeoutMs);

  int fd_ = -1;
  bool timedOut_ = false;
  std::string error_;
};
