#include "messaging/FramePace.h"

#include <algorithm>

namespace {

constexpr int64_t kMsNs = 1000000;
// Slices per span: the sliding span is measured to within a tenth.
constexpr int64_t kSlicesPerSpan = 10;

// A time in ns, or the default's when not positive.
int64_t OrDefaultNs(int64_t ms, int64_t defaultMs) { return (ms > 0 ? ms : defaultMs) * kMsNs; }

}  // namespace

FramePace::FramePace(const FramePaceLimits& limits, int64_t startNs)
    : startNs_(startNs),
      baseNs_(OrDefaultNs(limits.partialFrameMs, FramePaceLimits{}.partialFrameMs)),
      minBytesPerSec_(limits.minBytesPerSec),
      spanNs_(OrDefaultNs(limits.rateSpanMs, FramePaceLimits{}.rateSpanMs)),
      crowdedEndNs_(OrDefaultNs(limits.crowdedEndMs, FramePaceLimits{}.crowdedEndMs)),
      crowdedRateNs_(OrDefaultNs(limits.crowdedRateMs, FramePaceLimits{}.crowdedRateMs)),
      crowdedBytesPerSec_(limits.crowdedBytesPerSec),
      crowdedHoldNs_(OrDefaultNs(limits.crowdedHoldMs, FramePaceLimits{}.crowdedHoldMs)),
      spanMinimum_(static_cast<size_t>(static_cast<int64_t>(limits.minBytesPerSec) * spanNs_ / 1000000000LL)),
      bucketNs_(std::max<int64_t>(std::min(spanNs_, crowdedRateNs_) / kSlicesPerSpan, kMsNs)) {
  const size_t cells = static_cast<size_t>(std::max(spanNs_, crowdedRateNs_) / bucketNs_) + 2;
  buckets_.assign(cells, 0);
  numbers_.assign(cells, -1);
}

void FramePace::SetLength(size_t length) {
  length_ = length;
  lengthKnown_ = true;
}

void FramePace::Arrived(int64_t nowNs, size_t bytes) {
  received_ += bytes;
  const int64_t number = std::max<int64_t>(ReadingNs(nowNs), 0) / bucketNs_;
  const size_t cell = static_cast<size_t>(number) % buckets_.size();
  if (numbers_[cell] != number) {
    numbers_[cell] = number;
    buckets_[cell] = 0;
  }
  buckets_[cell] += bytes;
}

void FramePace::GaveWay(int64_t keptWaitingNs) { crowdedHeldNs_ = std::max(crowdedHeldNs_, keptWaitingNs); }

void FramePace::Paused(int64_t waitedNs) { pausedNs_ += std::max<int64_t>(waitedNs, 0); }

size_t FramePace::BytesOver(int64_t nowNs, int64_t spanNs) const {
  const int64_t reading = std::max<int64_t>(ReadingNs(nowNs), 0);
  const int64_t last = reading / bucketNs_;
  const int64_t first = std::max<int64_t>(reading - spanNs, 0) / bucketNs_;
  size_t bytes = 0;
  for (int64_t number = first; number <= last; ++number) {
    const size_t cell = static_cast<size_t>(number) % buckets_.size();
    if (numbers_[cell] == number) bytes += buckets_[cell];
  }
  return bytes;
}

int64_t FramePace::DeadlineNs() const {
  int64_t deadline = startNs_ + pausedNs_ + baseNs_;
  // A frame that holds little (no more than a span's minimum) has the base alone.
  if (lengthKnown_ && length_ > spanMinimum_ && minBytesPerSec_ > 0) {
    deadline += static_cast<int64_t>(length_) * 1000000000LL / static_cast<int64_t>(minBytesPerSec_);
  }
  return deadline;
}

int64_t FramePace::DeadlineMs() const { return (DeadlineNs() - startNs_ - pausedNs_) / kMsNs; }

FramePace::Verdict FramePace::Judge(int64_t nowNs, size_t unread, bool crowding, int64_t keptWaitingNs) {
  if (nowNs >= DeadlineNs()) return Verdict::kIncomplete;
  // The frames it keeps waiting have waited long enough, whatever its own pace.
  if (crowding && keptWaitingNs >= crowdedHoldNs_) {
    crowdedHeldNs_ = std::max(crowdedHeldNs_, keptWaitingNs);
    return Verdict::kHolding;
  }
  const int64_t reading = ReadingNs(nowNs);
  const bool rated = lengthKnown_ && length_ > spanMinimum_ && minBytesPerSec_ > 0;
  if (rated && reading >= spanNs_ && SpanBytes(nowNs) + unread < spanMinimum_) return Verdict::kTooSlow;
  // Bytes waiting to be read say the client is ahead of the reader: its rate is the reader's, not its own.
  const bool holding = crowding && lengthKnown_ && unread == 0;
  if (holding && crowdedSinceNs_ >= 0) crowdedHeldNs_ += std::max<int64_t>(reading - crowdedSinceNs_, 0);
  crowdedSinceNs_ = holding ? reading : -1;
  if (holding && crowdedHeldNs_ >= crowdedHoldNs_) return Verdict::kHolding;
  if (holding && reading >= crowdedRateNs_) {
    // What it still needs / (its recent bytes / the rate span) > the end allowed, without the division.
    const double toCome = static_cast<double>(StillToCome());
    const double recent = static_cast<double>(CrowdedBytes(nowNs));
    const double fast = static_cast<double>(crowdedBytesPerSec_) * static_cast<double>(crowdedRateNs_) / 1e9;
    if (recent < fast && toCome * static_cast<double>(crowdedRateNs_) > recent * static_cast<double>(crowdedEndNs_)) {
      return Verdict::kCrowding;
    }
  }
  return Verdict::kOn;
}

int64_t FramePace::WaitNs(int64_t nowNs) const {
  // A quarter of the shorter span: a verdict comes that much late at most, and a stalled reader wakes seldom.
  return std::max<int64_t>(std::min(DeadlineNs() - nowNs, std::min(spanNs_, crowdedRateNs_) / 4), kMsNs);
}
