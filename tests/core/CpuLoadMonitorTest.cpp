/*
 * Feeds a CPU load monitor from an invented "/proc/stat" and checks its figures, averages and
 * alarm. Each Feed moves the tick counters, rewrites the file and takes one sample, so the number
 * of calls decides when blocks are complete and when the alarm is judged. The load is the busy
 * share of the ticks since the previous reading, in percent. Published changes arrive in the
 * fixture's recorder through events_.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "MonitorFixture.h"
#include "core/CpuLoadMonitor.h"

namespace {

// Writes "/proc/stat" under a temporary root with counters that the test moves forward.
class CpuLoadMonitorTest : public MonitorFixture {
 protected:
  // The file must exist before a monitor is built: the first Sample already counts only the ticks
  // added after construction, so the starting point is read there.
  void SetUp() override {
    MonitorFixture::SetUp();
    WriteStat();
  }

  // Only the first line moves. The per-core lines stay fixed, so a load worked out from them would
  // see no ticks at all.
  void WriteStat() {
    std::ostringstream out;
    out << "cpu  " << user_ << " 0 " << system_ << " " << idle_ << " 0 0 0 0 0 0\n";
    for (int i = 0; i < 4; ++i) out << "cpu" << i << " 1 2 3 4 5 6 7 0 0 0\n";
    out << "intr 1 2 3\n";
    WriteFile("/proc/stat", out.str());
  }
  // Moves the counters by 100 ticks of which load are busy, then samples.
  int Feed(CpuLoadMonitor& monitor, int load) {
    // load has to lie within 0 to 100, or a counter would run backwards. With 35, user_ gains 35
    // and idle_ gains 65.
    user_ += load;
    idle_ += 100 - load;
    WriteStat();
    return monitor.Sample();
  }
  void FeedMany(CpuLoadMonitor& monitor, int count, int load) {
    for (int i = 0; i < count; ++i) Feed(monitor, load);
  }

  // The totals start well above zero so that a load since boot, 5700 of 95700 or about 6%, cannot
  // pass for the load between two samples.
  long user_ = 5000, system_ = 700, idle_ = 90000;
};

}  // namespace

TEST_F(CpuLoadMonitorTest, LoadIsBusyTicksOverAllTicks) {
  CpuLoadMonitor monitor(&events_);
  user_ += 30;
  system_ += 10;
  idle_ += 60;
  WriteStat();
  // 30 user and 10 system ticks out of 100 give 40.
  EXPECT_EQ(monitor.Sample(), 40);
  EXPECT_DOUBLE_EQ(monitor.GetLastLoad(), 0.4);
  EXPECT_EQ(Feed(monitor, 99), 99);
  EXPECT_EQ(Feed(monitor, 0), 0);
}

TEST_F(CpuLoadMonitorTest, NoTickOrNoFileKeepsThePreviousFigure) {
  CpuLoadMonitor monitor(&events_);
  EXPECT_EQ(Feed(monitor, 70), 70);
  EXPECT_EQ(monitor.Sample(), 70);  // same counters: no division by zero, the figure stands
  int32_t history[CpuLoadMonitor::kHistory];
  monitor.CopyHistory(history);
  EXPECT_EQ(history[0], 70);
  // A sample without new ticks still takes a place in the history, unlike one without a file.
  EXPECT_EQ(history[1], 70);

  std::remove(root_("/proc/stat").c_str());
  EXPECT_EQ(monitor.Sample(), 70);
  monitor.CopyHistory(history);
  EXPECT_EQ(history[2], -1);  // nothing recorded without a reading
  EXPECT_EQ(monitor.AverageValid(), 70);
}

TEST_F(CpuLoadMonitorTest, AverageOfTheSamplesHeld) {
  CpuLoadMonitor monitor(&events_);
  EXPECT_EQ(monitor.AverageValid(), -1);
  FeedMany(monitor, 24, 10);
  Feed(monitor, 35);
  EXPECT_EQ(monitor.AverageValid(), 11);  // 275 / 25
  FeedMany(monitor, 60, 20);
  EXPECT_EQ(monitor.AverageValid(), 20);  // older samples dropped out
}

TEST_F(CpuLoadMonitorTest, BlockFiguresFromCompleteTenSampleBlocks) {
  CpuLoadMonitor monitor(&events_);
  FeedMany(monitor, 9, 30);
  EXPECT_EQ(monitor.GetBlockMin(), -1);
  EXPECT_EQ(monitor.GetBlockMax(), -1);
  FeedMany(monitor, 6, 40);  // newest block: six of 40 and four of 30
  // Blocks are counted back from the newest sample: (6 * 40 + 4 * 30) / 10 = 36. The five oldest
  // samples fill no block and are left out, so minimum and maximum are the same.
  EXPECT_EQ(monitor.GetBlockMin(), 36);
  EXPECT_EQ(monitor.GetBlockMax(), 36);

  CpuLoadMonitor full(&events_);
  FeedMany(full, 50, 10);
  FeedMany(full, 10, 50);
  // Five blocks average 10 and the newest 50; the figures are the lowest and highest block
  // averages.
  EXPECT_EQ(full.GetBlockMin(), 10);
  EXPECT_EQ(full.GetBlockMax(), 50);
}

TEST_F(CpuLoadMonitorTest, AlarmDecidedOnEverySixtiethSample) {
  CpuLoadMonitor monitor(&events_);
  FeedMany(monitor, 59, 95);
  EXPECT_TRUE(recorder_.Updates().empty());
  Feed(monitor, 95);
  EXPECT_EQ(recorder_.Updates(), (std::vector<Update>{{{"CPU Load %", "95"}}}));
  EXPECT_EQ(monitor.GetAlarmSource().GetState(), ALARM_WARNING);

  FeedMany(monitor, 60, 90);  // still above 80: no change, nothing published
  EXPECT_EQ(recorder_.Updates().size(), 1u);
  FeedMany(monitor, 59, 80);
  // The mean is already falling, but nothing is decided before the sixtieth sample of this round.
  EXPECT_EQ(recorder_.Updates().size(), 1u);
  Feed(monitor, 80);  // a mean of 80 is no longer above the threshold
  EXPECT_EQ(recorder_.Updates(), (std::vector<Update>{{{"CPU Load %", "95"}}, {{"CPU Load %", "80"}}}));
  EXPECT_EQ(monitor.GetAlarmSource().GetState(), 0);
}

TEST_F(CpuLoadMonitorTest, QuietMinuteStaysUnpublished) {
  CpuLoadMonitor monitor(&events_);
  FeedMany(monitor, 60, 50);
  // The sixtieth sample did decide, but the state was 0 before and stays 0, so there is no change
  // to publish.
  EXPECT_TRUE(recorder_.Updates().empty());
  EXPECT_EQ(monitor.GetAlarmSource().GetState(), 0);
}
