// What a frame under way is held to, with the product's limits and times given by the test: honest slow links with
// pauses keep their frames, however long they take, while a frame that stops or trickles below the minimum is
// closed for its rate, a small one at its deadline, and a frame that keeps others waiting unless it is about to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "messaging/FramePace.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr size_t kKiB = 1024;

// A link: the bytes of the frame (prefix included) it has delivered by a time in ms since the frame's first byte.
using Link = std::function<size_t(int64_t ms)>;

// Delivers at bytesPerSec, stopping for pauseMs once pauseAt bytes are out.
Link Steady(size_t bytesPerSec, size_t pauseAt = 0, int64_t pauseMs = 0) {
  return [=](int64_t ms) {
    const size_t before = static_cast<size_t>(ms) * bytesPerSec / 1000;
    if (pauseAt == 0 || before <= pauseAt) return before;
    const int64_t pauseStart = static_cast<int64_t>(pauseAt * 1000 / bytesPerSec);
    if (ms < pauseStart + pauseMs) return pauseAt;
    return static_cast<size_t>(ms - pauseMs) * bytesPerSec / 1000;
  };
}

// Delivers first bytes at once, then trickles at bytesPerSec.
Link BurstThenTrickle(size_t first, size_t bytesPerSec) {
  return [=](int64_t ms) { return first + static_cast<size_t>(ms) * bytesPerSec / 1000; };
}

struct Outcome {
  FramePace::Verdict verdict = FramePace::Verdict::kOn;  // kOn: the frame came whole
  int64_t atMs = 0;
};

// Feeds the frame from the link in steps of 50 ms, judging before each step as the reader does; crowdedFromMs:
// from then on, others wait for room while the frame holds more than heldShare bytes (0: never).
Outcome Feed(size_t length, const Link& link, int64_t crowdedFromMs, size_t heldShare) {
  const FramePaceLimits limits;  // the product's
  const int64_t start = 1000 * kMs;  // any monotonic time
  FramePace pace(limits, start);
  pace.SetLength(length);
  size_t received = 0;
  for (int64_t ms = 0; ms < 10000 * 1000; ms += 50) {
    const int64_t now = start + ms * kMs;
    const bool crowding = crowdedFromMs >= 0 && ms >= crowdedFromMs && received > heldShare;
    const FramePace::Verdict verdict = pace.Judge(now, 0, crowding);
    if (verdict != FramePace::Verdict::kOn) return Outcome{verdict, ms};
    const size_t due = std::min(link(ms), length);
    if (due > received) pace.Arrived(now, due - received);
    received = std::max(received, due);
    if (received == length) return Outcome{FramePace::Verdict::kOn, ms};
  }
  return Outcome{FramePace::Verdict::kOn, -1};
}

const char* Name(FramePace::Verdict verdict) {
  switch (verdict) {
    case FramePace::Verdict::kOn:
      return "whole";
    case FramePace::Verdict::kIncomplete:
      return "incomplete";
    case FramePace::Verdict::kTooSlow:
      return "too slow";
    case FramePace::Verdict::kCrowding:
      return "crowding";
    case FramePace::Verdict::kHolding:
      return "holding";
  }
  return "?";
}

TEST(FramePace, LinksAreJudgedByWhatTheirFrameCostsOthers) {
  struct Case {
    const char* what;
    size_t length;
    Link link;
    int64_t crowdedFromMs;
    size_t heldShare;
    FramePace::Verdict verdict;
    int64_t fromMs;  // when the verdict comes, within [fromMs, toMs]
    int64_t toMs;
  };
  const size_t trickled = (16 * kKiB * kKiB) - 400 * kKiB;
  const Case cases[] = {
      // Honest slow links that keep nobody waiting; before, the pauses closed the first two for a 5 s slice with
      // too few bytes, and the third met a 30 s deadline.
      {"200 KiB at 10 KiB/s, a 2 s pause", 200 * kKiB, Steady(10 * kKiB, 100 * kKiB, 2000), -1, 0,
       FramePace::Verdict::kOn, 21000, 23000},
      {"200 KiB at 20 KiB/s, a 6 s pause", 200 * kKiB, Steady(20 * kKiB, 100 * kKiB, 6000), -1, 0,
       FramePace::Verdict::kOn, 15000, 17000},
      {"1 MiB at 20 KiB/s", kKiB * kKiB, Steady(20 * kKiB), -1, 0, FramePace::Verdict::kOn, 51000, 52000},
      // The rate docs/BOUNDS.md states for a link, 8 KiB a second, with a 4 s pause in every 10 s.
      {"1 MiB at 8 KiB/s pausing 4 s in 10", kKiB * kKiB,
       [](int64_t ms) {
         return static_cast<size_t>(ms / 10000 * 6000 + std::min<int64_t>(ms % 10000, 6000)) * 8 * kKiB / 1000;
       },
       -1, 0, FramePace::Verdict::kOn, 211000, 213000},
      // Frames that stop or trickle below the minimum, with nobody waiting: closed a window after they slowed.
      {"1 MiB stopped after 100 KiB", kKiB * kKiB, [](int64_t) { return 100 * kKiB; }, -1, 0,
       FramePace::Verdict::kTooSlow, 10000, 11000},
      {"1 MiB at 3.5 KiB/s", kKiB * kKiB, Steady(3584), -1, 0, FramePace::Verdict::kTooSlow, 10000, 11000},
      // A frame no larger than a window's minimum holds little: its deadline alone.
      {"40 KiB stopped", 40 * kKiB, [](int64_t) { return 10u; }, -1, 0, FramePace::Verdict::kIncomplete, 30000,
       30000},
      // Most of 16 MiB at once, then 9 KiB/s: kept while nobody waits, closed soon once others wait (before, held
      // until its 30 s deadline).
      {"trickling 16 MiB, nobody waiting", 16 * kKiB * kKiB, BurstThenTrickle(trickled, 9 * kKiB), -1, 0,
       FramePace::Verdict::kOn, 44000, 46000},
      {"trickling 16 MiB, others waiting from 5 s", 16 * kKiB * kKiB, BurstThenTrickle(trickled, 9 * kKiB), 5000,
       0, FramePace::Verdict::kCrowding, 5000, 5100},
      {"trickling 16 MiB, others waiting from the burst", 16 * kKiB * kKiB, BurstThenTrickle(trickled, 9 * kKiB), 0,
       0, FramePace::Verdict::kCrowding, 1000, 1200},
      // Over its share while others wait, but ending within 3 s at its rate: it goes on.
      {"16 MiB at 2 MiB/s, over a 12 MiB share", 16 * kKiB * kKiB, Steady(2 * kKiB * kKiB), 0, 12 * kKiB * kKiB,
       FramePace::Verdict::kOn, 8000, 8100},
      // At 2 Mbit/s or more it is not closed for its rate, but it keeps others waiting 3 s at most in all (before,
      // the first went on to 54.6 s, and the staller, its share filled at once, held others 48 s).
      {"16 MiB at 300 KiB/s, over a 10 MiB share", 16 * kKiB * kKiB, Steady(300 * kKiB), 0, 10 * kKiB * kKiB,
       FramePace::Verdict::kHolding, 37100, 37200},
      {"staller: 4 MiB at once, then 260 KiB/s", 16 * kKiB * kKiB, BurstThenTrickle(4 * kKiB * kKiB, 260 * kKiB), 0,
       3 * kKiB * kKiB, FramePace::Verdict::kHolding, 3000, 3100},
      {"16 MiB at 200 KiB/s, over a 10 MiB share", 16 * kKiB * kKiB, Steady(200 * kKiB), 0, 10 * kKiB * kKiB,
       FramePace::Verdict::kCrowding, 51200, 51300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = Feed(c.length, c.link, c.crowdedFromMs, c.heldShare);
    EXPECT_STREQ(Name(outcome.verdict), Name(c.verdict));
    EXPECT_GE(outcome.atMs, c.fromMs);
    EXPECT_LE(outcome.atMs, c.toMs);
  }
}

// The deadline grows with the frame's length beyond a window's minimum, and waits for room stop the frame's clock:
// neither the deadline nor the rate counts them.
TEST(FramePace, DeadlinesGrowWithTheLengthAndWaitsForRoomDoNotCount) {
  const FramePaceLimits limits;
  EXPECT_EQ(FramePace(limits, 0).DeadlineMs(), 30000);  // length not yet read
  for (const size_t length : {size_t{100}, 40 * kKiB}) {
    FramePace pace(limits, 0);
    pace.SetLength(length);
    EXPECT_EQ(pace.DeadlineMs(), 30000) << length;
  }
  FramePace large(limits, 0);
  large.SetLength(kKiB * kKiB);
  EXPECT_EQ(large.DeadlineMs(), 30000 + 256000);

  // 100 KiB arrive, the frame waits 60 s for room, then 500 KiB come at 20 KiB/s and it stops.
  FramePace pace(limits, 0);
  pace.SetLength(kKiB * kKiB);
  pace.Arrived(500 * kMs, 100 * kKiB);
  pace.Paused(60000 * kMs);
  int64_t now = 61000 * kMs;
  for (size_t got = 100 * kKiB; got < 600 * kKiB; got += kKiB, now += 50 * kMs) {
    ASSERT_EQ(pace.Judge(now, 0, false), FramePace::Verdict::kOn) << now / kMs;
    pace.Arrived(now, kKiB);
  }
  // Stopped: closed once a window of reading brought less than its minimum.
  EXPECT_EQ(pace.Judge(now + 7000 * kMs, 0, false), FramePace::Verdict::kOn);
  EXPECT_EQ(pace.Judge(now + 11000 * kMs, 0, false), FramePace::Verdict::kTooSlow);
}

// Bytes that have come but wait in the kernel count as arrived, and while any wait the frame keeps up with its
// reader: a late reader does not make its client slow.
TEST(FramePace, BytesWaitingToBeReadCount) {
  const FramePaceLimits limits;
  FramePace pace(limits, 0);
  pace.SetLength(16 * kKiB * kKiB);
  pace.Arrived(100 * kMs, 8 * kKiB * kKiB);
  const int64_t later = 12000 * kMs;
  EXPECT_EQ(pace.Judge(later, 0, false), FramePace::Verdict::kTooSlow);
  EXPECT_EQ(pace.Judge(later, limits.minBytesPerSec * 10, false), FramePace::Verdict::kOn);
  EXPECT_EQ(pace.Judge(later, 256 * kKiB, true), FramePace::Verdict::kOn);
  pace.Arrived(later, 128 * kKiB);
  EXPECT_EQ(pace.Judge(later + 100 * kMs, 0, false), FramePace::Verdict::kOn);
  EXPECT_EQ(pace.Judge(later + 100 * kMs, 0, true), FramePace::Verdict::kCrowding);
}

}  // namespace
