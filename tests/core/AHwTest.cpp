/*
 * Feeds the hardware readers made-up /proc files under a temporary root and checks the figures
 * they work out: smoothed samples, memory, CPU time and kernel version. The fixture creates the
 * process directory up front, because opening a file for writing does not create its directory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "TempRoot.h"
#include "core/AHw.h"
#include "foundation/FileOps.h"

namespace {

class AHwTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.ShowKernelFiles();
    CreateDirectoryPath(root_("/proc/77").c_str());
  }
  void Write(const char* path, const std::string& text) { std::ofstream(root_(path)) << text; }
  void WriteMemory(bool withSlab) {
    Write("/proc/meminfo", std::string("MemTotal:        1000000 kB\nMemFree:          100000 kB\n"
                                       "MemAvailable:     400000 kB\nActive(file):     50000 kB\n"
                                       "Inactive(file):   30000 kB\n") +
                               (withSlab ? "SReclaimable:     20000 kB\n" : ""));
    // The expected estimate uses only the Normal zone's low mark: 1000 pages of 4 kB are 4000 kB.
    // The 999 under DMA must not be picked up.
    Write("/proc/zoneinfo", "Node 0, zone      DMA\n  pages free 10\n        low      999\n"
                            "Node 0, zone   Normal\n  pages free 20\n        min      500\n        low      1000\n");
  }
  TempRoot root_;
};

class SmoothOnly : public AHw {};

}  // namespace

TEST_F(AHwTest, SmoothingWindowTakesOnlyPositiveSamples) {
  SmoothOnly hw;
  EXPECT_EQ(hw.Smooth(-1), -1);
  EXPECT_EQ(hw.Smooth(100), 100);
  for (int k = 0; k < 4; ++k) hw.Smooth(100);
  // The window holds five samples: four of 100 and this 600 average 1000 / 5 = 200. The 0 and -5
  // below are not stored and return the same mean.
  EXPECT_EQ(hw.Smooth(600), 200);
  EXPECT_EQ(hw.Smooth(0), 200);
  EXPECT_EQ(hw.Smooth(-5), 200);
  EXPECT_EQ(hw.GetRamAvailableKB(), AHw::kNotSupported);
  EXPECT_EQ(HwUnknown::GetInstance()->GetRamTotalKB(), AHw::kNotSupported);
  EXPECT_EQ(HwUnknown::GetInstance()->GetProcessJiffies(), AHw::kNotSupported);
}

TEST_F(AHwTest, AvailableRamByKernelVersion) {
  WriteMemory(true);
  HwVuro hw;
  struct {
    const char* release;
    int expected;
  } cases[] = {{"3.14.0", 400000}, {"4.9.0-vuro", 400000}, {"3.10.73", 0}, {"2.6.29", 0}};
  // The estimate: free 100000 - low 4000 + cache 80000 - 4000 + slab 20000 - 4000.
  const int estimate = 100000 - 4000 + 80000 - 4000 + 20000 - 4000;
  // An expected 0 stands for the estimate, 188000 kB. Releases 3.10 and 2.6 must not use
  // MemAvailable, although the file has it.
  for (const auto& c : cases) {
    hw.SetKernelRelease(c.release);
    EXPECT_EQ(hw.GetRamAvailableKB(), c.expected ? c.expected : estimate) << c.release;
  }
  EXPECT_EQ(hw.GetRamTotalKB(), 1000000);
  // The release is still 2.6.29 from the last case, so the estimate runs, and without SReclaimable
  // it fails.
  WriteMemory(false);
  EXPECT_EQ(hw.GetRamAvailableKB(), -1);
  // Terms below zero give 0.
  Write("/proc/meminfo", "MemFree: 10 kB\nActive(file): 0 kB\nInactive(file): 0 kB\nSReclaimable: 0 kB\n");
  EXPECT_EQ(hw.GetRamAvailableKB(), 0);
  hw.SetKernelRelease("");
}

TEST_F(AHwTest, CpuCountersAndProcessStat) {
  Write("/proc/stat", "cpu  100 5 50 1000 0 0 0\ncpu0 100 5 50 1000 0 0 0\n");
  // User 100 plus system 50; nice and idle time are left out.
  EXPECT_EQ(GetSystemCpuJiffies(), 150);
  // The name itself holds a bracket and spaces, so fields count from the last bracket: 30 user
  // plus 12 system jiffies give 42.
  Write("/proc/77/stat", "77 (odd ) name) S 1 77 77 0 -1 4194560 100 0 0 0 30 12 0 0 20 0 1 0 50 1000 10\n");
  EXPECT_EQ(GetProcessCpuJiffies(77), 42);
  Write("/proc/77/stat", "77 (short) S 1\n");
  EXPECT_EQ(GetProcessCpuJiffies(77), -1);
  EXPECT_EQ(GetProcessCpuJiffies(78), -1);
  EXPECT_EQ(ReadProcValue(root_("/proc/stat").c_str(), "cpu0"), 100);
  EXPECT_EQ(ReadProcValue(nullptr, "x"), -1);
  int major = -1, minor = -1;
  GetKernelVersion(&major, &minor, "3.10.73");
  EXPECT_EQ(major * 100 + minor, 310);
  GetKernelVersion(&major, &minor, "garbage");
  EXPECT_EQ(major + minor, 0);
}
