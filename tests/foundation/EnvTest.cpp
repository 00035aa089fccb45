#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "TempRoot.h"
#include "foundation/Env.h"
#include "foundation/ManualTimeSource.h"

TEST(RootPrefix, PathsLandUnderTheTemporaryRoot) {
  TempRoot root;
  ASSERT_FALSE(root.Path().empty());
  EXPECT_EQ(Env::RootPath("/usr/local/packages"), root.Path() + "/usr/local/packages");
  EXPECT_EQ(root("/etc/hosts"), root.Path() + "/etc/hosts");
}

TEST(RootPrefix, ATemporaryRootThatCannotBeMadeFailsTheTestAndKeepsThePrefix) {
  TempRoot outer;
  EXPECT_THROW(TempRoot(outer.Path() + "/missing"), std::runtime_error);
  EXPECT_EQ(Env::RootPrefix(), outer.Path()) << "tests would run on the host's own paths";
}

TEST(RootPrefix, EmptyPrefixKeepsTheCameraPaths) {
  std::string before = Env::RootPrefix();
  Env::SetRootPrefix("");
  EXPECT_EQ(Env::RootPath("/usr/VantrelRegistry"), "/usr/VantrelRegistry");
  Env::SetRootPrefix("/tmp/x/");
  EXPECT_EQ(Env::RootPath("/a"), "/tmp/x/a");
  Env::SetRootPrefix(before);
}

TEST(ManualClock, WaitEndsWhenTimeIsAdvancedPastTheDeadline) {
  ManualTimeSource clock;
  ScopedClock scoped(&clock);
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond;
  Env::InitMonotonicCond(&cond);
  std::atomic<int> result{-1};
  int64_t deadline = clock.MonotonicNs() + 5000000000LL;
  std::thread waiter([&] {
    pthread_mutex_lock(&mutex);
    int rc = 0;
    while (rc != ETIMEDOUT) rc = Env::Clock().WaitUntil(&cond, &mutex, deadline);
    result = rc;
    pthread_mutex_unlock(&mutex);
  });
  while (clock.Waiters() == 0) std::this_thread::yield();
  clock.AdvanceMs(4000);
  EXPECT_EQ(result.load(), -1);
  clock.AdvanceMs(1000);
  waiter.join();
  EXPECT_EQ(result.load(), ETIMEDOUT);
  pthread_cond_destroy(&cond);
}

TEST(ClockSwap, AKeptClockFollowsEverySwapAndNeverOutlivesItsSource) {
  // Long-lived threads (the log purge, timers) keep the reference they got at start.
  TimeSource& keptBefore = Env::Clock();
  TimeSource* keptDuring = nullptr;
  {
    auto manual = std::make_unique<ManualTimeSource>(42, 7);
    ScopedClock scoped(manual.get());
    keptDuring = &Env::Clock();
    EXPECT_EQ(keptBefore.MonotonicNs(), 7);
    EXPECT_EQ(keptDuring->RealtimeNs(), 42);
  }
  // The manual source is gone: both references now read the real clock.
  EXPECT_GT(keptDuring->MonotonicNs(), 7);
  EXPECT_GT(keptBefore.RealtimeNs(), 1600000000LL * 1000000000LL);
}

TEST(ClockSwap, SourcesMayBeDestroyedAsSoonAsTheSwapReturns) {
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      Env::Clock().MonotonicNs();
      Env::Clock().RealtimeNs();
      ++reads;
    }
  });
  for (int i = 0; i < 300; ++i) {
    auto manual = std::make_unique<ManualTimeSource>();
    Env::SetClock(manual.get());
    const long before = reads.load();
    while (reads.load() == before) std::this_thread::yield();
    Env::SetClock(nullptr);
  }
  stop = true;
  reader.join();
}

TEST(ManualClock, WallClockJumpLeavesMonotonicTimeAlone) {
  ManualTimeSource clock;
  int64_t mono = clock.MonotonicNs();
  clock.JumpRealtime(-3600LL * 1000000000LL);
  EXPECT_EQ(clock.MonotonicNs(), mono);
}

TEST(RealClockDeathTest, ThreadsMayReadTheClockWhileTheProcessExits) {
  // Workers such as the log writer can still be reading the clock while exit runs the static destructors.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<bool> reading{false};
        std::thread([] {
          for (;;) {
            Env::Clock().MonotonicNs();
            reading = true;
          }
        }).detach();
        while (!reading.load()) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
