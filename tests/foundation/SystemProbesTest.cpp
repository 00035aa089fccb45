#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "FileContents.h"
#include "TempRoot.h"
#include "foundation/SampleHistory.h"
#include "foundation/SystemProbes.h"

namespace {

class SystemProbesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.ShowKernelFiles();
    mkdir(root_("/proc").c_str(), 0755);
    mkdir(root_("/proc/sys").c_str(), 0755);
    mkdir(root_("/proc/sys/vm").c_str(), 0755);
  }
  void Write(const char* path, const std::string& content) { WriteAll(root_(path), content); }
  void CopyFixture(const char* name) {
    WriteAll(root_(std::string("/proc/") + name), ReadAll(std::string(CURBWARDEN_FIXTURES) + "/proc/" + name));
  }
  TempRoot root_;
};

}  // namespace

TEST_F(SystemProbesTest, ProcStatGivesTheAggregateAndFourProcessors) {
  CopyFixture("stat");
  ProcStatSample sample;
  ASSERT_TRUE(ReadProcStat(&sample));
  EXPECT_EQ(sample.all.user, 1000);
  EXPECT_EQ(sample.all.idle, 8000);
  EXPECT_EQ(sample.all.softirq, 7);
  EXPECT_EQ(sample.all.Busy(), 1000 + 20 + 300 + 50 + 6 + 7);
  EXPECT_EQ(sample.all.Total(), sample.all.Busy() + 8000);
  EXPECT_EQ(sample.cpu[1].user, 251);
  EXPECT_EQ(sample.cpu[3].irq, 2);

  // Two processors: the other lines stay zero and the lines behind are not taken for processors.
  Write("/proc/stat", "cpu 10 0 5 85 0 0 0\ncpu0 5 0 2 40 0 0 0\ncpu1 5 0 3 45 0 0 0\nintr 1 2 3 4 5 6 7 8\n");
  ASSERT_TRUE(ReadProcStat(&sample));
  EXPECT_EQ(sample.cpu[1].idle, 45);
  EXPECT_EQ(sample.cpu[2].Total(), 0);
  EXPECT_EQ(sample.cpu[3].Total(), 0);

  for (const char* bad : {"", "intr 1 2 3\n", "cpu 1 2 x\n"}) {
    Write("/proc/stat", bad);
    EXPECT_FALSE(ReadProcStat(&sample)) << bad;
  }
  std::remove(root_("/proc/stat").c_str());
  EXPECT_FALSE(ReadProcStat(&sample));
}

TEST_F(SystemProbesTest, MemInfoFiguresWhateverTheirWidth) {
  CopyFixture("meminfo");
  MemInfoSample sample;
  ASSERT_TRUE(ReadMemInfo(&sample));
  EXPECT_EQ(sample.memTotal, 262144);
  EXPECT_EQ(sample.memFree, 61440);
  EXPECT_EQ(sample.cached, 50704);  // "SwapCached:" is not "Cached:"

  // A figure wide enough to start before the usual column, and a line that the 128-byte buffer cuts just
  // before a "Cached:" that is no line start.
  Write("/proc/meminfo", "MemTotal:       16318256 kB\nCached:          4000000 kB\nMemFree:" +
                             std::string(119, ' ') + "Cached: 5 kB\n");
  ASSERT_TRUE(ReadMemInfo(&sample));
  EXPECT_EQ(sample.memTotal, 16318256);
  EXPECT_EQ(sample.cached, 4000000);

  std::remove(root_("/proc/meminfo").c_str());
  EXPECT_FALSE(ReadMemInfo(&sample));
}

// Without a test's stand-in the figures are the running kernel's, whatever lies under the root prefix (on a PC the
// simulated layout has no "/proc" of its own); the page-cache switch is still only ever the root's.
TEST_F(SystemProbesTest, FiguresAreTheKernelsOwnWhateverTheRootHolds) {
  Write("/proc/meminfo", "MemTotal: 7 kB\nMemFree: 1 kB\nCached: 1 kB\n");
  Write("/proc/stat", "intr 1\n");
  Write("/proc/sys/vm/drop_caches", "");
  Env::SetKernelFilesPrefix("");
  MemInfoSample memory;
  ASSERT_TRUE(ReadMemInfo(&memory));
  EXPECT_GT(memory.memTotal, 1024);
  EXPECT_GT(memory.memFree, 0);
  ProcStatSample load;
  ASSERT_TRUE(ReadProcStat(&load));
  EXPECT_GT(load.all.Total(), 0);
  DropCaches();
  EXPECT_EQ(ReadAll(root_("/proc/sys/vm/drop_caches")), "3\n");

  root_.ShowKernelFiles();
  ASSERT_TRUE(ReadMemInfo(&memory));
  EXPECT_EQ(memory.memTotal, 7);
  EXPECT_FALSE(ReadProcStat(&load));
}

TEST_F(SystemProbesTest, DropCachesWritesThree) {
  Write("/proc/sys/vm/drop_caches", "");
  DropCaches();
  EXPECT_EQ(ReadAll(root_("/proc/sys/vm/drop_caches")), "3\n");
  std::remove(root_("/proc/sys/vm/drop_caches").c_str());
  rmdir(root_("/proc/sys/vm").c_str());
  DropCaches();  // nowhere to write: nothing happens
  struct stat info;
  EXPECT_NE(stat(root_("/proc/sys/vm").c_str(), &info), 0);
}

TEST_F(SystemProbesTest, FreeLargeBlocksCountsOrdersEightAndAbove) {
  struct Case {
    const char* content;
    int expected;
  } cases[] = {
      {nullptr, 0},  // the fixture: 3 + 2 x 2 + 4 x 1
      {"Node 0, zone      DMA      1      1      1      1      1      1      1      1      1      1      1\n"
       "Node 0, zone   Normal      0      0      0      0      0      0      0      0      5      0      2\n",
       13},
      {"Node 0, zone      DMA      1      1      1      1      1      1      1      1      1      1      1\n", 0},
      {"Node 0, zone   Normal      4      3      2\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    if (c.content == nullptr) {
      CopyFixture("buddyinfo");
      EXPECT_EQ(GetFreeLargeBlocks(), 11);
      continue;
    }
    Write("/proc/buddyinfo", c.content);
    EXPECT_EQ(GetFreeLargeBlocks(), c.expected) << c.content;
  }
  std::remove(root_("/proc/buddyinfo").c_str());
  EXPECT_EQ(GetFreeLargeBlocks(), 0);
}

TEST(SampleHistoryTest, MeansAndExtremesIgnoreEmptySlots) {
  int32_t history[60];
  for (int32_t& slot : history) slot = -1;
  EXPECT_EQ(AverageValid(history), -1);
  int32_t low, high;
  EXPECT_FALSE(MinMaxOfValid(history, 60, &low, &high));
  EXPECT_EQ(low, -1);
  EXPECT_EQ(high, -1);
  for (int i = 0; i < 25; ++i) PushSample(history, 60, i < 24 ? 10 : 35);  // sum 275 over 25 samples
  EXPECT_EQ(AverageValid(history), 11);
  EXPECT_EQ(history[0], 35);
  EXPECT_TRUE(MinMaxOfValid(history, 60, &low, &high));
  EXPECT_EQ(low, 10);
  EXPECT_EQ(high, 35);

  int32_t record[10] = {-1, 3, -1, 4, -1, -1, -1, -1, -1, -1};
  EXPECT_EQ(AverageValid10(record), 3);
  int32_t six[6] = {1, 2, 3, 4, 5, 6};
  PushSample(six, 6, 9);
  EXPECT_EQ(six[0], 9);
  EXPECT_EQ(six[5], 5);  // the oldest dropped out
}
