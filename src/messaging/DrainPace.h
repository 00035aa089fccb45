// What the read after a stopped sending is held to, judged from the waits and bytes its reader reports (no clock of
// its own): it is over once nothing has come for a quiet spell, a number of bytes has been read, or it has waited
// for the client's bytes a time in all, wherever the reader waited (before a frame or inside one) and whatever the
// bytes were (frames discarded too). The device's own waits (room in the input, a parse) are not reported. One
// reader thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Times not positive, and a byte bound of 0, take these defaults.
struct DrainLimits {
  int64_t quietMs = 1000;
  size_t bytes = 16u * 1024u * 1024u;
  int64_t waitMs = 10000;
};

class DrainPace {
 public:
  explicit DrainPace(const DrainLimits& limits);

  // How long the reader may wait for the client's bytes now: 0 once the read is over.
  int64_t WaitNs() const;
  // A wait for the client's bytes, whatever it brought.
  void Waited(int64_t ns);
  // Bytes read from the client; any byte ends a quiet spell.
  void Read(size_t bytes);
  // What may still be read.
  size_t BytesLeft() const { return read_ < bytes_ ? bytes_ - read_ : 0; }
  bool Over() const { return WaitNs() == 0; }

  int64_t WaitedMs() const { return waitedNs_ / 1000000; }
  size_t ReadBytes() const { return read_; }

 private:
  int64_t quietNs_;
  size_t bytes_;
  int64_t waitNs_;
  int64_t quietSoFarNs_ = 0;
  int64_t waitedNs_ = 0;
  size_t read_ = 0;
};
