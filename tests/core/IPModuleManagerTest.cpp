#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "TempRoot.h"
#include "WaitFor.h"
#include "core/IPModuleManager.h"
#include "foundation/ManualTimeSource.h"

namespace {

class IPModuleManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageProcessingStartRequested = 0;
    ImageProcessingStopRequested = 0;
  }
  // What the capture loop does on a pass: acts on the request flags between Lock and UnlockAndSignal.
  void LoopPass() {
    manager_.Lock();
    if (ImageProcessingStopRequested) {
      ImageProcessingStopRequested = 0;
      manager_.SetInstanceLocked(nullptr);
    } else if (ImageProcessingStartRequested) {
      ImageProcessingStartRequested = 0;
      manager_.SetInstanceLocked(&instance_);
    }
    manager_.UnlockAndSignal();
  }
  void WithInstance() {
    manager_.Lock();
    manager_.SetInstanceLocked(&instance_);
    manager_.UnlockAndSignal();
  }

  int instance_ = 0;
  IPModuleManager manager_;
};

}  // namespace

TEST_F(IPModuleManagerTest, StopWithWaitReturnsOnceTheLoopActed) {
  WithInstance();
  std::atomic<bool> returned{false};
  std::thread requester([&] {
    manager_.RequestStop(true);
    returned = true;
  });
  ASSERT_TRUE(WaitFor([] { return ImageProcessingStopRequested.load() == 1; }));
  EXPECT_FALSE(returned.load());
  LoopPass();
  requester.join();
  EXPECT_EQ(ImageProcessingStopRequested.load(), 0);
  // Stopped: a start without wait is carried out by the next pass.
  manager_.RequestStart(false);
  EXPECT_EQ(ImageProcessingStartRequested.load(), 1);
  LoopPass();
  EXPECT_EQ(ImageProcessingStartRequested.load(), 0);
}

TEST_F(IPModuleManagerTest, RequestsThatChangeNothingDoNotWait) {
  manager_.RequestStop(true);  // no instance: nothing, at once
  EXPECT_EQ(ImageProcessingStopRequested.load(), 0);
  WithInstance();
  manager_.RequestStart(true);  // instance exists: nothing, at once
  EXPECT_EQ(ImageProcessingStartRequested.load(), 0);
}

// The latest request holds: a stop asked while a start is still pending withdraws it (and the other way round), so
// a restore that stops the analysis right after a backup asked it back does not see it start under it.
TEST_F(IPModuleManagerTest, ARequestWithdrawsThePendingOppositeOne) {
  manager_.RequestStart(false);
  ASSERT_EQ(ImageProcessingStartRequested.load(), 1);
  manager_.RequestStop(true);  // nothing runs yet: at once
  EXPECT_EQ(ImageProcessingStartRequested.load(), 0);
  LoopPass();
  // Still stopped: a new start is asked again.
  manager_.RequestStart(false);
  EXPECT_EQ(ImageProcessingStartRequested.load(), 1);
  ImageProcessingStartRequested = 0;

  WithInstance();
  ImageProcessingStopRequested = 1;  // a stop asked without waiting, not yet carried out
  manager_.RequestStart(false);
  EXPECT_EQ(ImageProcessingStopRequested.load(), 0);
}

// A restore replaces files while an error report is made: the report's end must not start the analysis under the
// restore, nor a start asked meanwhile; the last hold's end starts it.
TEST_F(IPModuleManagerTest, NoStartIsGrantedWhileAnyHoldRemains) {
  WithInstance();
  std::thread report([&] { manager_.Hold(AnalysisHold::kBugReport, true); });
  const bool asked = WaitFor([] { return ImageProcessingStopRequested.load() == 1; });
  LoopPass();
  report.join();
  ASSERT_TRUE(asked);
  manager_.Hold(AnalysisHold::kBackup, true);  // already stopped: at once
  manager_.Release(AnalysisHold::kBugReport);
  EXPECT_EQ(ImageProcessingStartRequested.load(), 0);
  manager_.RequestStart(false);
  EXPECT_EQ(ImageProcessingStartRequested.load(), 0);
  manager_.Lock();
  EXPECT_TRUE(manager_.HeldLocked());
  manager_.UnlockAndSignal();

  manager_.Release(AnalysisHold::kBackup);
  EXPECT_EQ(ImageProcessingStartRequested.load(), 1);
  manager_.Lock();
  EXPECT_FALSE(manager_.HeldLocked());
  manager_.UnlockAndSignal();
  LoopPass();

  // A holder that holds twice (one stop shared by two backups) is released once.
  manager_.Hold(AnalysisHold::kBackup, false);
  manager_.Hold(AnalysisHold::kBackup, false);
  LoopPass();
  manager_.Release(AnalysisHold::kBackup);
  EXPECT_EQ(ImageProcessingStartRequested.load(), 1);
}

TEST_F(IPModuleManagerTest, WaitEndsAfterTenSecondsWithoutTheLoop) {
  ManualTimeSource clock;
  ScopedClock scoped(&clock);
  std::atomic<bool> returned{false};
  std::thread requester([&] {
    manager_.RequestStart(true);
    returned = true;
  });
  ASSERT_TRUE(WaitFor([&] { return clock.Waiters() == 1; }));
  clock.AdvanceMs(9999);
  ASSERT_TRUE(WaitFor([&] { return clock.Waiters() == 1 || returned; }));
  EXPECT_FALSE(returned.load());
  clock.AdvanceMs(1);
  requester.join();
  EXPECT_EQ(ImageProcessingStartRequested.load(), 1);  // stays set for the next pass
}

TEST_F(IPModuleManagerTest, LiveCountAsksTheAnalysisOnlyWhileAnInstanceExists) {
  manager_.SetLiveCounter([](void* instance) { return *static_cast<int*>(instance) + 2; });
  EXPECT_EQ(manager_.GetLiveCount(), 0);
  WithInstance();
  EXPECT_EQ(manager_.GetLiveCount(), 2);
}

// On the demo's frame clock, time stands still once the main loop has left at the stop with the stream still open:
// a stop, a hold's stop or a start asked then ends its wait on the kernel's clock, so that an error report or a
// backup beginning then does not hold the ordered stop.
TEST_F(IPModuleManagerTest, WaitsEndOnTheKernelsClockWhileTheClockStandsStill) {
  ManualTimeSource frozen;  // never advanced
  ScopedClock scoped(&frozen);
  manager_.SetWaitNs(200 * 1000000LL);
  struct Case {
    const char* name;
    bool instance;
    std::function<void(IPModuleManager&)> request;
    const std::atomic<int>& flag;
  };
  const Case cases[] = {
      {"stop", true, [](IPModuleManager& m) { m.RequestStop(true); }, ImageProcessingStopRequested},
      {"hold", true, [](IPModuleManager& m) { m.Hold(AnalysisHold::kBugReport, true); }, ImageProcessingStopRequested},
      {"start", false, [](IPModuleManager& m) { m.RequestStart(true); }, ImageProcessingStartRequested},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_.Lock();
    manager_.SetInstanceLocked(c.instance ? &instance_ : nullptr);
    manager_.UnlockAndSignal();
    std::atomic<bool> returned{false};
    std::thread requester([&] {
      c.request(manager_);
      returned = true;
    });
    const bool ended = WaitFor([&] { return returned.load(); });
    if (!ended) LoopPass();  // only so that the thread ends
    requester.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(c.flag.load(), 1);  // left for the loop's next pass
    ImageProcessingStartRequested = 0;
    ImageProcessingStopRequested = 0;
    manager_.Release(AnalysisHold::kBugReport);
    ImageProcessingStartRequested = 0;
  }
}

// A preset change (or a reopened stream) signals while a hold's stop waits: the holder goes on waiting until the
// instance is gone, so a restore never begins beside the analysis.
TEST_F(IPModuleManagerTest, AHoldersWaitEndsOnlyOnceTheInstanceIsGone) {
  manager_.SetLiveCounter([](void*) { return 1; });
  WithInstance();
  std::atomic<bool> returned{false};
  std::atomic<int> runningAtReturn{-1};
  std::thread holder([&] {
    manager_.Hold(AnalysisHold::kBackup, true);
    runningAtReturn = manager_.GetLiveCount();
    returned = true;
  });
  const bool asked = WaitFor([] { return ImageProcessingStopRequested.load() == 1; });
  int replacement = 0;
  manager_.Lock();
  manager_.SetInstanceLocked(&replacement);
  manager_.UnlockAndSignal();
  // Time for a holder woken by that signal to return (only a wrong one does).
  for (int i = 0; i < 200 && !returned.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  LoopPass();
  holder.join();
  ASSERT_TRUE(asked);
  EXPECT_EQ(runningAtReturn.load(), 0) << "the holder went on beside a running analysis";
}

// At the program's stop the capture loop has left: a holder waiting for it (a backup under way when the signal came)
// must not hold the ordered stop until its time-out, nor must a later one.
TEST_F(IPModuleManagerTest, WaitsEndOnceTheLoopHasLeftForGood) {
  manager_.SetWaitNs(600LL * 1000000000LL);
  WithInstance();
  std::atomic<bool> returned{false};
  std::thread holder([&] {
    manager_.Hold(AnalysisHold::kBackup, true);
    returned = true;
  });
  ASSERT_TRUE(WaitFor([] { return ImageProcessingStopRequested.load() == 1; }));
  EXPECT_FALSE(returned.load());
  manager_.EndWaits();
  EXPECT_TRUE(WaitFor([&] { return returned.load(); })) << "the holder still waits for a loop that has left";
  holder.join();
  manager_.Release(AnalysisHold::kBackup);
  manager_.Hold(AnalysisHold::kBugReport, true);  // returns at once
  manager_.Release(AnalysisHold::kBugReport);
}
