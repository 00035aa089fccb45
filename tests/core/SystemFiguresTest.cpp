/*
 * Checks how SystemFigures keeps a sample for its callers and what its default sampler reads. The
 * first two tests number their samples through the RAM figure, so a returned value tells which
 * sample it came from, and a manual clock ages the samples only when told to. The last test calls
 * the default sampler directly, with a memory file below a temporary root and a storage probe of
 * its own.
 */
#include "core/SystemFigures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "TempRoot.h"
#include "core/AHw.h"
#include "core/DeviceID.h"
#include "foundation/FileOps.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"

namespace {

// Taken from the class, so that the steps of the clock match its own age limit.
constexpr int64_t kSecond = SystemFigures::kMaxAgeNs;

// Figures that tell the samples apart: the n-th sample has n kilobytes of RAM.
class CountingSampler {
 public:
  SystemFigureSample operator()() {
    SystemFigureSample sample;
    // Counting starts at 1, so a sample made here never looks like one with a RAM figure of 0.
    sample.ramTotalKB = ++count_;
    return sample;
  }
  int Count() const { return count_.load(); }

 private:
  std::atomic<int> count_{0};
};

}  // namespace

TEST(SystemFigures, SampledAtMostOnceASecondOfTheDevicesClock) {
  ManualTimeSource clock(0, 100 * kSecond);
  ScopedClock scoped(&clock);
  CountingSampler counter;
  SystemFigures figures([&counter] { return counter(); });
  EXPECT_EQ(counter.Count(), 0);  // nothing read before the first caller
  for (int i = 0; i < 50; ++i) EXPECT_EQ(figures.Get()->ramTotalKB, 1);
  // One nanosecond short of the limit the sample is still good. The next one makes its age exactly
  // kMaxAgeNs, which already calls for a new sample.
  clock.Advance(kSecond - 1);
  EXPECT_EQ(figures.Get()->ramTotalKB, 1);
  clock.Advance(1);
  EXPECT_EQ(figures.Get()->ramTotalKB, 2);
  EXPECT_EQ(figures.Get()->ramTotalKB, 2);
  EXPECT_EQ(counter.Count(), 2);
}

// While one caller samples, the others take the previous figures at once instead of waiting for the system.
TEST(SystemFigures, CallersDuringASampleKeepThePreviousFigures) {
  ManualTimeSource clock(0, 100 * kSecond);
  ScopedClock scoped(&clock);
  std::mutex lock;
  std::condition_variable changed;
  bool holding = false;
  bool release = false;
  int samples = 0;
  SystemFigures figures([&] {
    std::unique_lock<std::mutex> guard(lock);
    SystemFigureSample sample;
    sample.ramTotalKB = ++samples;
    // Only the second sample is held: the first has no previous figures that a caller could be
    // given. The wait gives up the lock, so the main thread can see holding and later set release.
    if (samples == 2) {
      holding = true;
      changed.notify_all();
      changed.wait(guard, [&] { return release; });
    }
    return sample;
  });
  EXPECT_EQ(figures.Get()->ramTotalKB, 1);
  clock.Advance(kSecond);
  long slow = 0;
  std::thread sampler([&] { slow = figures.Get()->ramTotalKB; });
  {
    // Wait until the thread is inside the second sample. Otherwise the call below could become the
    // sampler itself and wait for a release that is set only after it.
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return holding; });
  }
  // The figures are out of date by now, but the call has to return them; waiting for the held
  // sample would block the test for good.
  EXPECT_EQ(figures.Get()->ramTotalKB, 1);
  {
    // Set under the lock, so that the change cannot fall between the sampler's check and its
    // sleep, where the notification would be lost.
    std::lock_guard<std::mutex> guard(lock);
    release = true;
  }
  changed.notify_all();
  sampler.join();
  // Written by the thread and read after the join, so it needs no lock. The caller that sampled
  // gets its own new figures.
  EXPECT_EQ(slow, 2);
  EXPECT_EQ(figures.Get()->ramTotalKB, 2);
}

// The default sampler reads the kernel's memory figures and the identity's storage; a test shows its own.
TEST(SystemFigures, TheDefaultSampleIsTheKernelsRamAndTheIdentitysStorage) {
  TempRoot root;
  root.ShowKernelFiles();
  ASSERT_EQ(CreateDirectoryPath(root("/proc").c_str()), 0);
  std::ofstream(root("/proc/meminfo")) << "MemTotal:        1000000 kB\nMemFree:          100000 kB\n"
                                          "MemAvailable:     400000 kB\n";
  // One instance serves the whole process, so the release set here is emptied again at the end for
  // the tests that follow.
  HwVuro* hardware = HwVuro::GetInstance();
  hardware->SetKernelRelease("4.9.0");
  SetUpPackageDirs("curbwarden", "00408CAABBCC");
  DeviceID identity;
  // 25 of 100 MB free makes 75 percent used. The probe ignores the path, so the card shows 75 as
  // well, although its file system is "Unmounted".
  identity.SetStorageProbe([](const std::string&, StorageFigures* f) {
    f->totalBytes = 100ULL << 20;
    f->freeBytes = 25ULL << 20;
    return true;
  });
  SystemFigureSample sample = SystemFigures::Sample(hardware, &identity);
  EXPECT_EQ(sample.ramTotalKB, 1000000);
  EXPECT_EQ(sample.ramAvailableKB, 400000);
  EXPECT_EQ(sample.nandPercent, 75);
  EXPECT_EQ(sample.sdPercent, 75);
  EXPECT_EQ(sample.sdFileSystem, "Unmounted");

  // Without the kernel's figures: unknown, never negative.
  std::remove(root("/proc/meminfo").c_str());
  // Without an identity there is no storage to ask, and the percentage is -1, where unknown RAM is
  // 0.
  sample = SystemFigures::Sample(hardware, nullptr);
  EXPECT_EQ(sample.ramTotalKB, 0);
  EXPECT_EQ(sample.ramAvailableKB, 0);
  EXPECT_EQ(sample.nandPercent, -1);
  hardware->SetKernelRelease("");
}
