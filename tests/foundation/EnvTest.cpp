/*
 * Exercises the process-wide root prefix and clock that Env hands to the rest of the program. The
 * prefix tests set a root, read paths back and restore the earlier prefix, because later tests in
 * the process share it. The clock tests swap in a manual source and read it through Env::Clock(),
 * some from a second thread, so the source must stay alive until the swap back has returned.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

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
  // The parent folder does not exist, so construction has to throw before it replaces the outer
  // root's prefix.
  EXPECT_THROW(TempRoot(outer.Path() + "/missing"), std::runtime_error);
  EXPECT_EQ(Env::RootPrefix(), outer.Path()) << "tests would run on the host's own paths";
}

TEST(RootPrefix, EmptyPrefixKeepsTheCameraPaths) {
  std::string before = Env::RootPrefix();
  Env::SetRootPrefix("");
  EXPECT_EQ(Env::RootPath("/usr/VantrelRegistry"), "/usr/VantrelRegistry");
  // The trailing slash must go, or joining with "/a" would give "/tmp/x//a".
  Env::SetRootPrefix("/tmp/x/");
  EXPECT_EQ(Env::RootPath("/a"), "/tmp/x/a");
  Env::SetRootPrefix(before);
}

// A relative root names a folder from where it was given: a later change of folder (the program enters its package
// folder at start) does not move it.
TEST(RootPrefix, ARelativeRootIsTakenFromTheFolderOfThatMoment) {
  TempRoot scratch;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(scratch.Path().c_str()), 0);
  char here[4096];
  // Asked of the system rather than taken from scratch.Path(), as the two differ when the
  // temporary path runs through a link.
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  const std::string before = Env::RootPrefix();
  const struct {
    const char* given;
    std::string prefix;
  } cases[] = {
      {"build/demo-root", std::string(here) + "/build/demo-root"},
      {"./build/demo-root/", std::string(here) + "/build/demo-root"},
      {".", here},
      {"/abs/root", "/abs/root"},
  };
  for (const auto& c : cases) {
    Env::SetRootPrefix(c.given);
    // Moving away before reading exposes a prefix resolved too late: "build/demo-root" would then
    // become "/build/demo-root".
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(Env::RootPrefix(), c.prefix) << c.given;
    EXPECT_EQ(Env::RootPath("/usr/local/packages"), c.prefix + "/usr/local/packages") << c.given;
    // The next relative case must again be given from the scratch folder.
    ASSERT_EQ(chdir(here), 0);
  }
  Env::SetRootPrefix(before);
  ASSERT_EQ(chdir(previous), 0);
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
    // The wait is entered with the mutex held, and any wake other than a timeout goes round again
    // with the same absolute deadline.
    pthread_mutex_lock(&mutex);
    int rc = 0;
    while (rc != ETIMEDOUT) rc = Env::Clock().WaitUntil(&cond, &mutex, deadline);
    result = rc;
    pthread_mutex_unlock(&mutex);
  });
  while (clock.Waiters() == 0) std::this_thread::yield();
  // Time moves only once the waiter is counted. 4000 ms leaves it one second short of the 5 s
  // deadline, and the next 1000 ms lands exactly on it, which must already count as a timeout.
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
    // Declared after the source, so it is destroyed first and the clock is switched back before
    // the source is freed.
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
    // Taken after the swap, so the loop below holds the manual source in place until the reader
    // has finished another round.
    const long before = reads.load();
    while (reads.load() == before) std::this_thread::yield();
    // The source is freed at the closing brace right after this, so the call may return only when
    // no reader is still inside it.
    Env::SetClock(nullptr);
  }
  stop = true;
  reader.join();
}

TEST(ManualClock, WallClockJumpLeavesMonotonicTimeAlone) {
  ManualTimeSource clock;
  int64_t mono = clock.MonotonicNs();
  // One hour back, in nanoseconds.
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
          // Detached and endless, so it is still reading while exit runs. A crash there would end
          // the process by a signal instead of code 0 and fail the test.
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
