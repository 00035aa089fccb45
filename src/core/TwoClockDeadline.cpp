#include "core/TwoClockDeadline.h"

#include <algorithm>
#include <cerrno>

#include "foundation/Env.h"

namespace {
// How long one wait lasts at most on the kernel's clock, so that a clock of Env that never wakes its waiters is
// looked at again.
constexpr int64_t kKernelSliceNs = 100000000LL;
}  // namespace

TwoClockDeadline::TwoClockDeadline(int64_t lengthNs)
    : clockDeadlineNs_(Env::Clock().MonotonicNs() + lengthNs),
      kernelDeadlineNs_(Env::KernelClock().MonotonicNs() + lengthNs) {}

bool TwoClockDeadline::Passed() const {
  return Env::Clock().MonotonicNs() >= clockDeadlineNs_ || Env::KernelClock().MonotonicNs() >= kernelDeadlineNs_;
}

int TwoClockDeadline::Wait(pthread_cond_t* cond, pthread_mutex_t* mutex) const {
  if (Passed()) return ETIMEDOUT;
  // The clock's own waits return when it moves or its deadline comes; the slice bounds them on the kernel's.
  TimeSource& clock = Env::Clock();
  const int64_t slice = std::min(kKernelSliceNs, kernelDeadlineNs_ - Env::KernelClock().MonotonicNs());
  clock.WaitUntil(cond, mutex, std::min(clockDeadlineNs_, clock.MonotonicNs() + slice));
  return Passed() ? ETIMEDOUT : 0;
}
