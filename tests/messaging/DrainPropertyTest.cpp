// The read after a stopped sending, checked over random schedules on a manual clock: a client sends frames in
// random pieces with random gaps (between frames and inside them, frames the device discards among them), the
// reader waits for each piece as a connection's receive thread does, reporting every wait for the client's bytes
// to the drain's pace, and the device makes it wait for room between pieces, which it does not report. The promise,
// in the README's words: the read ends once the client sends nothing for a second, 16 MiB are read, or it has
// waited 10 s in all for the client's bytes, and not before; the device's own waits count for none of these.
// RC_PARAMS="max_success=N" runs more cases.
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "PropertyCheck.h"
#include "messaging/DrainPace.h"

namespace drain {

constexpr int64_t kMsNs = 1000000;

// A piece the client sends gapMs after the one before (its first bytes may be a frame's length, its text comes in
// later pieces), and the device's wait for room once the reader has it.
struct Piece {
  uint32_t gapMs;
  uint32_t bytes;
  uint32_t roomWaitMs;
};

std::ostream& operator<<(std::ostream& out, const Piece& piece) {
  return out << "{after " << piece.gapMs << " ms " << piece.bytes << " B, room wait " << piece.roomWaitMs << " ms}";
}

rc::Gen<Piece> GenPiece() {
  return rc::gen::exec([] {
    Piece piece{};
    piece.gapMs = *rc::gen::weightedOneOf<uint32_t>({{6, rc::gen::inRange<uint32_t>(0, 400)},
                                                     {2, rc::gen::inRange<uint32_t>(400, 1200)},
                                                     {1, rc::gen::inRange<uint32_t>(1200, 4000)}});
    piece.bytes = *rc::gen::weightedOneOf<uint32_t>({{4, rc::gen::inRange<uint32_t>(1, 4096)},
                                                     {1, rc::gen::inRange<uint32_t>(4096, 4 * 1024 * 1024)}});
    piece.roomWaitMs = *rc::gen::weightedOneOf<uint32_t>(
        {{5, rc::gen::just<uint32_t>(0)}, {1, rc::gen::inRange<uint32_t>(0, 5000)}});
    return piece;
  });
}

// Reads the pieces as the receive thread does after the stop: each wait for the client's bytes is as long as the
// drain allows; a piece that comes in time is read (as much as the drain allows) and may make the device wait.
void CheckRead(const std::vector<Piece>& pieces) {
  const DrainLimits limits;
  DrainPace pace(limits);
  int64_t waitedNs = 0;  // for the client's bytes, kept by the test
  int64_t quietNs = 0;
  size_t read = 0;
  int64_t roomWaitNs = 0;  // the device's wait before, while the client's next piece was on its way
  for (const Piece& piece : pieces) {
    int64_t gapNs = std::max<int64_t>(static_cast<int64_t>(piece.gapMs) * kMsNs - roomWaitNs, 0);
    // The reader waits in slices of at most a second, as it does between verdicts.
    while (gapNs > 0) {
      const int64_t allowed = pace.WaitNs();
      RC_ASSERT(allowed >= 0);
      if (allowed == 0) break;
      const int64_t slice = std::min({gapNs, allowed, 1000 * kMsNs});
      pace.Waited(slice);
      waitedNs += slice;
      quietNs += slice;
      gapNs -= slice;
    }
    const bool bound = quietNs >= limits.quietMs * kMsNs || waitedNs >= limits.waitMs * kMsNs || read >= limits.bytes;
    // Over exactly when a bound is reached.
    RC_ASSERT(pace.Over() == bound);
    if (bound) return;
    const size_t got = std::min<size_t>(piece.bytes, pace.BytesLeft());
    pace.Read(got);
    read += got;
    RC_ASSERT(read <= limits.bytes);
    if (got > 0) quietNs = 0;
    // The device's own wait is not reported: the client's next piece may come meanwhile, and nothing of it counts.
    roomWaitNs = static_cast<int64_t>(piece.roomWaitMs) * kMsNs;
    RC_ASSERT(pace.Over() == (read >= limits.bytes));
    if (pace.Over()) return;
  }
}

}  // namespace drain

TEST(DrainProperty, TheReadAfterAStoppedSendingEndsWithinItsBounds) {
  CheckProperty(300, [] {
    const auto pieces = *rc::gen::container<std::vector<drain::Piece>>(drain::GenPiece());
    drain::CheckRead(pieces);
  });
}
