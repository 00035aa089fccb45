/*
 * Turns reported waits and byte counts into the time a reader may still wait, ending at whichever
 * of three limits comes first.
 */
#include "messaging/DrainPace.h"

#include <algorithm>

namespace {

constexpr int64_t kMsNs = 1000000;

int64_t OrDefaultNs(int64_t ms, int64_t defaultMs) { return (ms > 0 ? ms : defaultMs) * kMsNs; }

}  // namespace

DrainPace::DrainPace(const DrainLimits& limits)
    : quietNs_(OrDefaultNs(limits.quietMs, DrainLimits{}.quietMs)),
      bytes_(limits.bytes > 0 ? limits.bytes : DrainLimits{}.bytes),
      waitNs_(OrDefaultNs(limits.waitMs, DrainLimits{}.waitMs)) {}

int64_t DrainPace::WaitNs() const {
  if (read_ >= bytes_) return 0;
  // With the defaults, 400 ms of quiet and 9700 ms waited in all leave min(600, 300) = 300 ms.
  return std::max<int64_t>(std::min(quietNs_ - quietSoFarNs_, waitNs_ - waitedNs_), 0);
}

void DrainPace::Waited(int64_t ns) {
  ns = std::max<int64_t>(ns, 0);
  waitedNs_ += ns;
  quietSoFarNs_ += ns;
}

void DrainPace::Read(size_t bytes) {
  read_ += bytes;
  if (bytes > 0) quietSoFarNs_ = 0;
}
