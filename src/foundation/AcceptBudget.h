// How many clients a listening service takes from the kernel a second: perSecond on average, burst at once. A flood of
// connects costs the service no more accepts (nor refusals) than that; beyond, the clients wait in the kernel's
// listen queue. Times on the caller's clock (ns). One thread.
#pragma once

#include <cstdint>

class AcceptBudget {
 public:
  // The listening services' budget: far beyond what their clients ask, and what the service thread spends on a
  // flood of connects it refuses at once (an accept, a judgment, a short answer and a close: some microseconds each).
  static constexpr int64_t kPerSecond = 20000;
  static constexpr int64_t kBurst = 256;

  AcceptBudget(int64_t perSecond = kPerSecond, int64_t burst = kBurst);
  // Whether a client may be taken at nowNs; counted when so.
  bool Take(int64_t nowNs);
  // Whether one may be taken at nowNs; nothing counted.
  bool Left(int64_t nowNs);

 private:
  void Refill(int64_t nowNs);

  int64_t perSecond_;
  // Clients that may be taken, in billionths: a client costs 1e9, a nanosecond gives perSecond.
  int64_t most_;
  int64_t credit_;
  int64_t lastNs_ = 0;
  bool started_ = false;
};
