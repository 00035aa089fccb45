/*
 * Feeds made-up memory figures to the monitor and checks the peak, the percentage and the
 * published updates. Each sample reads the meminfo file under the fixture's root, enters a
 * six-sample history, and the percentage follows the highest value in that history. An update goes
 * out when the state changes, not whenever the percentage moves.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MonitorFixture.h"
#include "core/DeviceID.h"
#include "core/MemoryMonitor.h"

namespace {

class MemoryMonitorTest : public MonitorFixture {
 protected:
  // A 256 MB machine whose used memory (total - free - cached) is usedKb.
  void WriteUsed(int usedKb) {
    std::ostringstream out;
    // The 1000 kB taken off here comes back as Cached: for 150000 used, free is 111144, and 262144
    // - 111144 - 1000 is 150000 again. Buffers and SwapCached must not enter the sum; the large
    // SwapCached figure exposes a loose match on the word Cached.
    out << "MemTotal:         262144 kB\nMemFree:   " << 262144 - usedKb - 1000
        << " kB\nBuffers:            4096 kB\nCached:             1000 kB\nSwapCached:        99999 kB\n";
    WriteFile("/proc/meminfo", out.str());
  }
  void Feed(MemoryMonitor& monitor, int usedKb) {
    WriteUsed(usedKb);
    monitor.Sample();
  }
};

}  // namespace

TEST_F(MemoryMonitorTest, FixtureFiguresGiveUsedAndFree) {
  std::ifstream in(std::string(CURBWARDEN_FIXTURES) + "/proc/meminfo");
  // The temporary stream closes at the end of this statement, so the copy is complete before the
  // monitor samples it.
  std::ofstream(root_("/proc/meminfo")) << in.rdbuf();
  MemoryMonitor monitor(&events_, 256);
  EXPECT_EQ(monitor.GetMemFree(), -1);
  monitor.Sample();
  EXPECT_EQ(monitor.GetUsedMax(), 262144 - 61440 - 50704);
  EXPECT_EQ(monitor.GetUsedMin(), 262144 - 61440 - 50704);
  EXPECT_EQ(monitor.GetMemFree(), 61440);
  EXPECT_EQ(monitor.GetValue(), 57);  // 150000 / 1024 / 256 x 100 = 57.2
}

TEST_F(MemoryMonitorTest, PeakOfTheLastSixSamples) {
  MemoryMonitor monitor(&events_, 256);
  Feed(monitor, 150000);
  for (int used : {50000, 60000, 70000, 80000, 90000}) Feed(monitor, used);
  EXPECT_EQ(monitor.GetUsedMax(), 150000);
  EXPECT_EQ(monitor.GetUsedMin(), 50000);
  EXPECT_EQ(monitor.GetValue(), 57);
  // The seventh sample pushes out 150000, leaving 50000 to 100000, so the value falls to 100000 /
  // 1024 / 256 x 100 = 38.
  Feed(monitor, 100000);  // the peak drops out
  EXPECT_EQ(monitor.GetUsedMax(), 100000);
  EXPECT_EQ(monitor.GetUsedMin(), 50000);
  EXPECT_EQ(monitor.GetValue(), 38);
  int32_t history[MemoryMonitor::kHistory];
  monitor.CopyHistory(history);
  EXPECT_EQ(history[0], 100000);
  EXPECT_EQ(history[5], 50000);
}

TEST_F(MemoryMonitorTest, PublishesOnEveryChangeOfState) {
  MemoryMonitor monitor(&events_, 256);
  Feed(monitor, 200000);  // 76 %
  EXPECT_TRUE(recorder_.Updates().empty());
  Feed(monitor, 240000);  // 91 %
  Feed(monitor, 250000);  // 95 %: same state
  EXPECT_EQ(recorder_.Updates(), (std::vector<Update>{{{"RAM occupation %", "91"}}}));
  // A high peak holds the state for as long as it stays in the history: five low samples still
  // leave 250000 as the oldest of six, and the sixth removes it.
  for (int i = 0; i < 5; ++i) Feed(monitor, 100000);
  EXPECT_EQ(recorder_.Updates().size(), 1u);  // 250000 still in the six samples
  Feed(monitor, 100000);
  EXPECT_EQ(recorder_.Updates(), (std::vector<Update>{{{"RAM occupation %", "91"}}, {{"RAM occupation %", "38"}}}));
}

TEST_F(MemoryMonitorTest, UnreadableOrIncompleteFileRecordsNothing) {
  MemoryMonitor monitor(&events_, 256);
  monitor.Sample();  // no file
  WriteFile("/proc/meminfo", "MemFree: 10 kB\n");
  monitor.Sample();  // no total
  EXPECT_EQ(monitor.GetUsedMax(), -1);
  EXPECT_EQ(monitor.GetValue(), -1);

  MemoryMonitor unsized(&events_, 0);
  Feed(unsized, 250000);
  EXPECT_EQ(unsized.GetUsedMax(), 250000);
  EXPECT_EQ(unsized.GetValue(), -1);  // no RAM size, no percentage
  EXPECT_TRUE(recorder_.Updates().empty());
}

TEST_F(MemoryMonitorTest, RamSizeComesFromTheDeviceIdentityAtEachSample) {
  DeviceID identity;
  MemoryMonitor monitor(&events_, &identity);
  Feed(monitor, 150000);
  EXPECT_EQ(monitor.GetValue(), -1);  // the device has not set its RAM size yet
  identity.SetTotalMemoryMB(256);
  Feed(monitor, 150000);
  EXPECT_EQ(monitor.GetValue(), 57);
  // The file still reports 262144 kB, yet the result halves to 28, so the percentage rests on the
  // device's RAM size and not on MemTotal.
  identity.SetTotalMemoryMB(512);
  Feed(monitor, 150000);
  EXPECT_EQ(monitor.GetValue(), 28);
}
