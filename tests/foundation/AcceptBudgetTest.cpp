// A listening service takes no more clients a second from the kernel than its budget: a burst at once, then the
// rate, however the time between asks falls.
#include "foundation/AcceptBudget.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kMs = 1000000LL;

TEST(AcceptBudget, TakesABurstAtOnceThenTheRateAndNeverMoreThanTheBurst) {
  struct Ask {
    int64_t atNs;
    int count;    // asked at once
    int granted;  // of them taken
  };
  struct Case {
    const char* what;
    std::vector<Ask> asks;
  };
  // 1000 a second (one a millisecond), 4 at once.
  const Case cases[] = {
      {"the burst at once, then nothing in the same instant", {{0, 6, 4}}},
      {"one a millisecond after the burst", {{0, 4, 4}, {kMs - 1, 1, 0}, {kMs, 2, 1}, {3 * kMs, 3, 2}}},
      {"a long pause gives back the burst, not more", {{0, 4, 4}, {1000 * kMs, 9, 4}}},
      {"a pause longer than any count of seconds overflows nothing", {{0, 4, 4}, {INT64_MAX / 2, 9, 4}}},
      {"a clock that goes back gives nothing", {{10 * kMs, 4, 4}, {5 * kMs, 2, 0}, {11 * kMs, 2, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AcceptBudget budget(1000, 4);
    for (const Ask& ask : c.asks) {
      int granted = 0;
      for (int i = 0; i < ask.count; ++i) granted += budget.Take(ask.atNs) ? 1 : 0;
      EXPECT_EQ(granted, ask.granted) << "at " << ask.atNs << " ns";
      EXPECT_EQ(budget.Left(ask.atNs), false);
    }
  }
}

}  // namespace
