// The capture loop's one-second housekeeping pace: a tick whenever more than 1000 ms passed since the tick
// mark, which then advances by exactly one second, so a late pass is followed by one catch-up tick per pass.
#pragma once

#include <cstdint>

class SecondTicker {
 public:
  explicit SecondTicker(int64_t nowMs = 0) : markMs_(nowMs) {}
  void Reset(int64_t nowMs) { markMs_ = nowMs; }
  // True when this pass is a tick.
  bool Poll(int64_t nowMs) {
    if (nowMs - markMs_ <= 1000) return false;
    markMs_ += 1000;
    return true;
  }
  int64_t MarkMs() const { return markMs_; }

 private:
  int64_t markMs_;
};
