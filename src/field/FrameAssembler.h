// Cuts a TCP byte stream into Diaser frames (STX ... ETX, then the BCC byte) inside a bounded buffer.
// One instance per connection, used by its receive thread only.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

class FrameAssembler {
 public:
  // A frame may not be longer than this; a longer one is discarded.
  static constexpr size_t kCapacity = 16384;
  // Called with each complete frame, and with each run of discarded bytes (bytes before an STX, or an overrun
  // frame) as one block, which the station then answers with its framing error.
  using Emit = std::function<void(std::string block)>;

  // Adds received bytes and emits every block they complete, in order.
  void Feed(const char* data, size_t length, const Emit& emit);
  size_t Pending() const { return buffer_.size(); }

 private:
  void Drain(const Emit& emit);
  std::string buffer_;
  bool discarding_ = false;  // after an overrun: bytes up to the next STX are dropped silently
};
