#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

#include "TempRoot.h"
#include "WaitFor.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/Mutex.h"
#include "foundation/ScopedUnlock.h"
#include "foundation/Thread.h"
#include "foundation/ThreadOperator.h"
#include "foundation/ThreadPolicy.h"

namespace {

struct Recorder : IThreadOperation {
  void Run() override { runs++; }
  std::atomic<int> runs{0};
};

// The default reaches threads made without this class too (std::thread), which is how the program bounds them.
TEST(Thread, DefaultStackSizeReachesEveryNewThread) {
  const size_t saved = Thread::DefaultStackSize();
  ASSERT_GT(saved, 0u);
  for (size_t bytes : {size_t{512 * 1024}, size_t{768 * 1024}}) {
    ASSERT_EQ(0, Thread::SetDefaultStackSize(bytes));
    EXPECT_EQ(bytes, Thread::DefaultStackSize());
    size_t seen = 0;
    std::thread([&seen] {
      pthread_attr_t attributes;
      if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &seen);
        pthread_attr_destroy(&attributes);
      }
    }).join();
    EXPECT_EQ(bytes, seen);
  }
  EXPECT_NE(0, Thread::SetDefaultStackSize(1));  // below the minimum: refused, the default stays
  EXPECT_EQ(size_t{768 * 1024}, Thread::DefaultStackSize());
  ASSERT_EQ(0, Thread::SetDefaultStackSize(saved));
}

TEST(Thread, RunsItsOperationOnceAndANullOperationEndsAtOnce) {
  Recorder recorder;
  Thread thread;
  thread.SetOperation(&recorder);
  ASSERT_EQ(thread.Start(), 0);
  ASSERT_EQ(thread.Join(), 0);
  EXPECT_EQ(recorder.runs.load(), 1);

  EXPECT_EQ(thread.Join(), ESRCH);  // already joined

  Thread idle;
  EXPECT_EQ(idle.Join(), ESRCH);  // never started
  ASSERT_EQ(idle.Start(), 0);
  EXPECT_EQ(idle.Join(), 0);
}

// A joinable operator whose Run reads a member set by its own constructor.
class Joinable : public ThreadOperatorJoinable {
 public:
  explicit Joinable(bool launch, std::atomic<int>* seen) : value_(42), seen_(seen) {
    if (launch) Launch();
  }
  void Run() override { seen_->store(value_); }

 private:
  int value_;
  std::atomic<int>* seen_;
};

TEST(ThreadOperator, JoinableRunsOnlyOnceFullyBuiltAndIsJoinedOnDestruction) {
  std::atomic<int> seen{0};
  {
    Joinable joinable(true, &seen);
    // Run must be over before the derived part goes.
    ASSERT_TRUE(WaitFor([&] { return seen.load() == 42; }));
  }

  // Never launched: the destructor ends the waiting thread without Run.
  std::atomic<int> untouched{0};
  { Joinable joinable(false, &untouched); }
  EXPECT_EQ(untouched.load(), 0);
}

class Detached : public ThreadOperatorDetached {
 public:
  explicit Detached(std::atomic<int>* seen) : value_(7), seen_(seen) { Launch(); }
  void Run() override { seen_->store(value_); }

 private:
  int value_;
  std::atomic<int>* seen_;
};

TEST(ThreadOperator, DetachedRunsAfterItsConstructor) {
  std::atomic<int> seen{0};
  Detached detached(&seen);
  EXPECT_TRUE(WaitFor([&] { return seen.load() == 7; }));
}

TEST(Mutex, TryLockReportsBusyWhileHeld) {
  pthread_mutex_t mutex;
  ASSERT_EQ(MutexInit(&mutex), 0);
  ASSERT_EQ(MutexLock(&mutex), 0);
  int busy = -1;
  std::thread other([&] { busy = MutexTryLock(&mutex); });
  other.join();
  EXPECT_EQ(busy, EBUSY);
  ASSERT_EQ(MutexUnlock(&mutex), 0);
  EXPECT_EQ(MutexTryLock(&mutex), 0);
  EXPECT_EQ(MutexUnlock(&mutex), 0);
  EXPECT_EQ(MutexDestroy(&mutex), 0);
}

// Whichever way a scope is left, the mutex it held is free afterwards, and a thread waiting for it goes on.
TEST(ScopedUnlock, EveryWayOutOfTheScopeUnlocks) {
  pthread_mutex_t mutex;
  ASSERT_EQ(MutexInit(&mutex), 0);
  auto holdThen = [&mutex](int way) {
    MutexLock(&mutex);
    ScopedUnlock unlock(&mutex);
    if (way == 0) return 0;
    if (way == 1) throw 1;
    return 2;
  };
  for (int way : {0, 1, 2}) {
    try {
      holdThen(way);
    } catch (int) {
    }
    EXPECT_EQ(MutexTryLock(&mutex), 0) << way;
    MutexUnlock(&mutex);
  }
  ASSERT_EQ(MutexLock(&mutex), 0);
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    MutexLock(&mutex);
    entered.store(true);
    MutexUnlock(&mutex);
  });
  {
    ScopedUnlock unlock(&mutex);
    EXPECT_FALSE(entered.load());
  }
  waiter.join();
  EXPECT_TRUE(entered.load());
  { ScopedUnlock none(nullptr); }
  EXPECT_EQ(MutexDestroy(&mutex), 0);
}

class CondTest : public ::testing::Test {
 protected:
  CondTest() {
    MutexInit(&mutex);
    CondInit(&cond);
  }
  ~CondTest() override {
    CondDestroy(&cond);
    MutexDestroy(&mutex);
  }
  pthread_mutex_t mutex;
  pthread_cond_t cond;
};

TEST_F(CondTest, DeadlinesThatHavePassedTimeOutAtOnce) {
  // With the real clock: nothing signals, so each of these must return by its own deadline.
  struct timespec past;
  clock_gettime(CLOCK_REALTIME, &past);
  past.tv_sec -= 1;
  MutexLock(&mutex);
  EXPECT_EQ(CondWaitSeconds(&cond, &mutex, 0), ETIMEDOUT);
  EXPECT_EQ(CondWaitSeconds(&cond, &mutex, -5), ETIMEDOUT);
  EXPECT_EQ(CondTimedWait(&cond, &mutex, &past), ETIMEDOUT);
  MutexUnlock(&mutex);
}

// Lets a chosen amount of time pass inside each wait, so a test decides what happens during it without a race.
class PassingClock : public ManualTimeSource {
 public:
  int WaitUntil(pthread_cond_t*, pthread_mutex_t*, int64_t deadlineNs) override {
    JumpRealtime(wallJumpNs);
    Advance(passNs);
    return MonotonicNs() >= deadlineNs ? ETIMEDOUT : 0;
  }
  int64_t passNs = 0;
  int64_t wallJumpNs = 0;
};

TEST_F(CondTest, TimedWaitsMeasureTheirTimeOnTheMonotonicClock) {
  constexpr int64_t kSecond = 1000000000LL;
  struct Case {
    bool wallDeadline;  // CondTimedWait with a wall-clock deadline, else CondWaitSeconds
    int seconds;
    int passSeconds;         // monotonic (and wall) time that passes during the wait
    int64_t wallJumpSeconds; // the wall clock set forward or back meanwhile
    int expected;            // 0: woken before the deadline
  };
  const Case cases[] = {
      {true, 10, 10, 0, ETIMEDOUT},  {true, 10, 9, 0, 0},       {false, 5, 5, 0, ETIMEDOUT},
      {false, 5, 4, 0, 0},           {true, 10, 9, 3600, 0},    {true, 10, 10, -86400, ETIMEDOUT},
      {false, 5, 4, 86400, 0},       {false, 5, 5, -3600, ETIMEDOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + (c.wallDeadline ? " s deadline, " : " s wait, ") +
                 std::to_string(c.passSeconds) + " s passed, wall moved " + std::to_string(c.wallJumpSeconds) + " s");
    PassingClock clock;
    clock.passNs = c.passSeconds * kSecond;
    clock.wallJumpNs = c.wallJumpSeconds * kSecond;
    ScopedClock scoped(&clock);
    int64_t wall = clock.RealtimeNs() + c.seconds * kSecond;
    struct timespec deadline;
    deadline.tv_sec = static_cast<time_t>(wall / kSecond);
    deadline.tv_nsec = static_cast<long>(wall % kSecond);
    MutexLock(&mutex);
    int result = c.wallDeadline ? CondTimedWait(&cond, &mutex, &deadline) : CondWaitSeconds(&cond, &mutex, c.seconds);
    MutexUnlock(&mutex);
    EXPECT_EQ(result, c.expected);
  }
}

TEST_F(CondTest, RealWaitEndsNoSoonerThanItsDeadline) {
  // With the kernel's clocks: a condition on the wrong clock would read the monotonic deadline as a moment
  // of 1970 and time out at once.
  struct timespec start, deadline, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_nsec += 100000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  MutexLock(&mutex);
  int result = 0;
  while (result == 0) result = CondTimedWait(&cond, &mutex, &deadline);  // nothing signals: only spurious returns
  MutexUnlock(&mutex);
  clock_gettime(CLOCK_MONOTONIC, &end);
  EXPECT_EQ(result, ETIMEDOUT);
  const int64_t elapsedNs = (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
  EXPECT_GE(elapsedNs, 90000000LL);
}

TEST_F(CondTest, SignalWakesAWaiterBeforeItsDeadline) {
  std::atomic<bool> ready{false};
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    MutexLock(&mutex);
    ready = true;
    while (ready.load()) result = CondWaitSeconds(&cond, &mutex, 600);
    MutexUnlock(&mutex);
  });
  ASSERT_TRUE(WaitFor([&] { return ready.load(); }));
  MutexLock(&mutex);
  ready = false;
  CondSignal(&cond);
  MutexUnlock(&mutex);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
}

}  // namespace

// A helper thread asks for its scheduling class without privileges and gets exactly that class.
TEST(ThreadPolicy, HelperThreadsTakeTheirClass) {
  const struct {
    ThreadPolicy policy;
    int expected;
  } cases[] = {{ThreadPolicy::kBackground, SCHED_BATCH}, {ThreadPolicy::kIdle, SCHED_IDLE}};
  for (const auto& c : cases) {
    bool set = false;
    int kind = -1;
    std::thread helper([&] {
      set = SetCurrentThreadPolicy(c.policy);
      kind = sched_getscheduler(0);
    });
    helper.join();
    EXPECT_TRUE(set);
    EXPECT_EQ(kind, c.expected);
  }
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER) << "the calling thread keeps its own class";
}
