/*
 * Checks how the uptime counters derive their two figures, in whole seconds, from a hand-driven
 * clock and the start time in the process's stat file. One test feeds stat lines straight to the
 * parser; the other two put a temporary root in place, set the clock and only then build the
 * counters. A start time that can't be read leaves both figures equal.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "TempRoot.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/UptimeCounters.h"

namespace {

constexpr int64_t kNsPerSecond = 1000000000LL;

// A stat line whose start time (field 22) is startTicks, with the given command name.
std::string StatLine(const std::string& name, unsigned long long startTicks) {
  // The tokens after the name are fields 3 to 21, so the number appended next lands in field 22.
  std::string line = "4242 (" + name + ") S 1 4242 4242 0 -1 4194560 1000 0 0 0 12 3 0 0 20 0 5 0 ";
  return line + std::to_string(startTicks) + " 123456789 4567 18446744073709551615 1 1 0 0 0 0 0 0 0\n";
}

// Works once per root, since both mkdir calls must create their folder. A failed ASSERT leaves
// this helper but not the calling test.
void WriteOwnStat(const TempRoot& root, const std::string& text) {
  const std::string folder = root("/proc/" + std::to_string(getpid()));
  ASSERT_EQ(mkdir(root("/proc").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  FILE* file = std::fopen((folder + "/stat").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

}  // namespace

TEST(UptimeCounters, StartTimeIsTheTwentySecondFieldCountedAfterTheName) {
  const long hz = 100;
  // Ticks are divided by hz and the rest dropped: 30099 / 100 gives 300. A line that ends before
  // field 22, or holds no number there, gives -1.
  struct Case {
    std::string line;
    int64_t start;
  } cases[] = {
      {StatLine("curbwarden", 30000), 300},
      {StatLine("a b c", 30099), 300},          // spaces in the name
      {StatLine("x) (y) z", 45000), 450},       // parentheses in the name
      {StatLine(")", 100), 1},
      {"4242 (short) S 1 2 3\n", -1},
      {"no name at all", -1},
      {"4242 (n) S 1 4242 4242 0 -1 4194560 1000 0 0 0 12 3 0 0 20 0 5 0 x 1\n", -1},
      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(UptimeCounters::ParseProcessStart(c.line.c_str(), hz), c.start) << c.line;
  EXPECT_EQ(UptimeCounters::ParseProcessStart(nullptr, hz), -1);
}

TEST(UptimeCounters, SoftwareUptimeCountsFromTheProcessStart) {
  TempRoot root;
  root.ShowKernelFiles();
  // The start is 300 seconds' worth of ticks at the host's own rate, so 1000 - 300 = 700 holds
  // whatever that rate is.
  WriteOwnStat(root, StatLine("odd) name", 300ULL * static_cast<unsigned long long>(sysconf(_SC_CLK_TCK))));
  ManualTimeSource clock(0, 1000 * kNsPerSecond);
  ScopedClock scoped(&clock);

  UptimeCounters counters;
  EXPECT_EQ(counters.GetHardwareUptime(), 1000);
  EXPECT_EQ(counters.GetSoftwareUptime(), 700);

  clock.Advance(25 * kNsPerSecond);
  EXPECT_EQ(counters.GetSoftwareUptime(), 700);  // only Refresh samples
  counters.Refresh();
  EXPECT_EQ(counters.GetHardwareUptime(), 1025);
  EXPECT_EQ(counters.GetSoftwareUptime(), 725);
}

TEST(UptimeCounters, UnreadableStatCountsFromBoot) {
  TempRoot root;  // no proc folder under it
  root.ShowKernelFiles();
  ManualTimeSource clock(0, 321 * kNsPerSecond);
  ScopedClock scoped(&clock);
  UptimeCounters counters;
  EXPECT_EQ(counters.GetHardwareUptime(), 321);
  EXPECT_EQ(counters.GetSoftwareUptime(), 321);
}
