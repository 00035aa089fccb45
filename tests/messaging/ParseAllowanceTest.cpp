#include "messaging/ParseAllowance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "WaitFor.h"

namespace {

TEST(ParseAllowance, TheWorstCaseIsOneItemEveryThreeBytesUpToTheCap) {
  struct Case {
    size_t bytes;
    size_t items;
  };
  const Case cases[] = {{0, 1}, {2, 1}, {3, 2}, {130, 44}, {60000, 20001}, {300000, 65536}, {1 << 20, 65536}};
  for (const Case& c : cases) EXPECT_EQ(ParseAllowance::WorstCase(c.bytes, 65536), c.items) << c.bytes;
}

// Limits as the receive side sets them, scaled down: 200 in all, large ones (over 25) within 100.
class ParseAllowanceWaits : public ::testing::Test {
 protected:
  ParseAllowance allowance_{ParseAllowanceLimits{200, 100, 25}};
};

TEST_F(ParseAllowanceWaits, SmallParsesGoBesideALargeOneAndASecondLargeOneWaitsForIt) {
  ParseAllowance::Hold large = allowance_.Take(100);
  {
    // Small requests are never held back by the large text under way.
    ParseAllowance::Hold a = allowance_.Take(20);
    ParseAllowance::Hold b = allowance_.Take(20);
    EXPECT_EQ(allowance_.InUse(), 140u);
  }
  std::atomic<bool> taken{false};
  std::thread second([&] {
    ParseAllowance::Hold hold = allowance_.Take(60);
    taken = true;
  });
  ASSERT_TRUE(WaitFor([&] { return allowance_.Waiting() == 1; }));
  EXPECT_FALSE(taken.load());
  EXPECT_EQ(allowance_.InUse(), 100u);
  large.Release();
  second.join();
  EXPECT_TRUE(taken.load());
  EXPECT_EQ(allowance_.InUse(), 0u);
}

TEST_F(ParseAllowanceWaits, AParseLargerThanTheLimitsGoesAloneAndSmallOnesWaitOnlyWhenAllIsTaken) {
  ParseAllowance::Hold huge = allowance_.Take(5000);  // counted at the large limit, never waiting for ever
  EXPECT_EQ(allowance_.InUse(), 100u);
  std::vector<ParseAllowance::Hold> small;
  for (int i = 0; i < 4; ++i) small.push_back(allowance_.Take(25));
  EXPECT_EQ(allowance_.InUse(), 200u);
  std::atomic<bool> taken{false};
  std::thread last([&] {
    ParseAllowance::Hold hold = allowance_.Take(1);
    taken = true;
  });
  ASSERT_TRUE(WaitFor([&] { return allowance_.Waiting() == 1; }));
  EXPECT_FALSE(taken.load());
  small.pop_back();
  last.join();
  EXPECT_TRUE(taken.load());
}

// Large parses go in the order they began waiting: a later one that would fit beside the one under way waits behind
// the earlier one (before, whichever woke first went, and a large text could wait as long as others kept coming);
// small ones still go beside them at once.
TEST_F(ParseAllowanceWaits, LargeParsesGoInTurnAndSmallOnesBesideThem) {
  ParseAllowance::Hold first = allowance_.Take(50);
  std::atomic<int> order{0};
  std::atomic<int> earlierAt{0};
  std::atomic<int> laterAt{0};
  std::thread earlier([&] {
    ParseAllowance::Hold hold = allowance_.Take(80);
    earlierAt = ++order;
  });
  ASSERT_TRUE(WaitFor([&] { return allowance_.Waiting() == 1; }));
  std::thread later([&] {
    ParseAllowance::Hold hold = allowance_.Take(40);  // 50 + 40 fit the large ones' 100, but 80 wait before it
    laterAt = ++order;
  });
  ASSERT_TRUE(WaitFor([&] { return allowance_.Waiting() == 2; }));
  {
    ParseAllowance::Hold small = allowance_.Take(20);
    EXPECT_EQ(allowance_.InUse(), 70u);
  }
  first.Release();
  earlier.join();
  later.join();
  EXPECT_EQ(earlierAt.load(), 1);
  EXPECT_EQ(laterAt.load(), 2);
  EXPECT_EQ(allowance_.InUse(), 0u);
}

}  // namespace
