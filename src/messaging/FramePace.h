// What a frame under way on an XML-over-TCP connection is held to, judged from the times and byte counts its
// reader gives it (no clock of its own): a deadline that grows with its length, a minimum rate over a sliding span
// of its reading, and, while it keeps other frames waiting for room, an end within a few seconds at its recent
// rate and a bound on how long it keeps them waiting in all. Waits for room in the input stop its clock. One
// reader thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Times not positive take these defaults.
struct FramePaceLimits {
  // Every frame may take this long from its first byte; a frame larger than a span's minimum 1 s more per
  // minBytesPerSec of its length.
  int64_t partialFrameMs = 30000;
  // A frame larger than a span's minimum must bring this many bytes a second over the last rateSpanMs of its
  // reading, once it has been read that long, or be complete.
  size_t minBytesPerSec = 4u * 1024u;
  int64_t rateSpanMs = 10000;
  // While it keeps others waiting, a frame must end within crowdedEndMs at the rate it brought over the last
  // crowdedRateMs of its reading (a burst before a stop covers it that long only), or bring at least
  // crowdedBytesPerSec then (2 Mbit/s), so that a frame is not closed early for one slow second.
  int64_t crowdedEndMs = 3000;
  int64_t crowdedRateMs = 1000;
  size_t crowdedBytesPerSec = 256u * 1024u;
  // However fast it comes, a frame keeps others waiting this long in all (its reading while it crowds them): a
  // staller paying just above the rate floor holds nobody longer.
  int64_t crowdedHoldMs = 3000;
};

class FramePace {
 public:
  // kCrowding: it would not end soon while it keeps others waiting; kHolding: it has kept them waiting too long.
  enum class Verdict { kOn, kIncomplete, kTooSlow, kCrowding, kHolding };

  FramePace(const FramePaceLimits& limits, int64_t startNs);

  // The announced length, once read.
  void SetLength(size_t length);
  void Arrived(int64_t nowNs, size_t bytes);
  // A wait for room in the input, which is not the client's delay.
  void Paused(int64_t waitedNs);
  // unread: bytes that have come and wait to be read (when the reader is late, the client is not slow: they count
  // towards the rate, and while any wait the frame keeps up with its reader); crowding: the frame's sender holds
  // more than its share while frames of others wait for room; keptWaitingNs: how long the longest waiting of those
  // frames has waited in all. Counts the reading between two verdicts that both found it crowding towards the hold;
  // a frame that keeps another waiting is closed once that one has waited the hold in all, whoever kept it.
  Verdict Judge(int64_t nowNs, size_t unread, bool crowding, int64_t keptWaitingNs = 0);
  // The frame gave way while waiting for room itself: the longest waiting of the frames it kept had waited this
  // long (for the verdict's log line).
  void GaveWay(int64_t keptWaitingNs);
  // How long the reader may wait for bytes before the verdict must be asked again.
  int64_t WaitNs(int64_t nowNs) const;

  // For the log line of a verdict.
  int64_t DeadlineMs() const;
  size_t SpanBytes(int64_t nowNs) const { return BytesOver(nowNs, spanNs_); }
  size_t SpanMinimum() const { return spanMinimum_; }
  int64_t SpanMs() const { return spanNs_ / 1000000; }
  size_t CrowdedBytes(int64_t nowNs) const { return BytesOver(nowNs, crowdedRateNs_); }
  int64_t CrowdedRateMs() const { return crowdedRateNs_ / 1000000; }
  int64_t CrowdedEndMs() const { return crowdedEndNs_ / 1000000; }
  int64_t CrowdedHeldMs() const { return crowdedHeldNs_ / 1000000; }
  int64_t CrowdedHoldMs() const { return crowdedHoldNs_ / 1000000; }
  size_t StillToCome() const { return length_ > received_ ? length_ - received_ : 0; }

 private:
  // Nanoseconds of reading since the first byte was due.
  int64_t ReadingNs(int64_t nowNs) const { return nowNs - startNs_ - pausedNs_; }
  int64_t DeadlineNs() const;
  // Bytes that arrived over the last spanNs of reading (a bucket more at most, in the client's favour).
  size_t BytesOver(int64_t nowNs, int64_t spanNs) const;

  int64_t startNs_;
  int64_t pausedNs_ = 0;
  int64_t baseNs_;
  size_t minBytesPerSec_;
  int64_t spanNs_;
  int64_t crowdedEndNs_;
  int64_t crowdedRateNs_;
  size_t crowdedBytesPerSec_;
  int64_t crowdedHoldNs_;
  int64_t crowdedHeldNs_ = 0;
  int64_t crowdedSinceNs_ = -1;  // reading time of the last verdict that found it crowding, -1 when it did not
  size_t spanMinimum_;
  size_t length_ = 0;
  bool lengthKnown_ = false;
  size_t received_ = 0;
  // Bytes per slice of reading time, a ring over the longer span; numbers_ tells which slice a cell holds.
  int64_t bucketNs_;
  std::vector<size_t> buckets_;
  std::vector<int64_t> numbers_;
};
