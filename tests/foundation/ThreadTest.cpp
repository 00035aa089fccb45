#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "TempRoot.h"
#include "WaitFor.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/Mutex.h"
#include "foundation/Thread.h"
#include "foundation/ThreadOperator.h"

namespace {

struct Recorder : IThreadOperation {
  void Run() override { runs++; }
  std::atomic<int> runs{0};
};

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

TEST_F(CondTest, TimedWaitsMeasureTheirTimeOnTheMonotonicClock) {
  constexpr int64_t kSecond = 1000000000LL;
  struct Case {
    bool wallDeadline;  // CondTimedWait with a wall-clock deadline, else CondWaitSeconds
    int seconds;
    int advanceSeconds;
    int expected;  // a return of 0 here is the manual clock's wake-up: the deadline has not passed
  };
  const Case cases[] = {{true, 10, 10, ETIMEDOUT}, {true, 10, 9, 0}, {false, 5, 5, ETIMEDOUT}, {false, 5, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + (c.wallDeadline ? " s deadline, " : " s wait, ") +
                 std::to_string(c.advanceSeconds) + " s passed");
    ManualTimeSource clock;
    ScopedClock scoped(&clock);
    int64_t wall = clock.RealtimeNs() + c.seconds * kSecond;
    struct timespec deadline;
    deadline.tv_sec = static_cast<time_t>(wall / kSecond);
    deadline.tv_nsec = static_cast<long>(wall % kSecond);
    int result = -1;
    std::thread waiter([&] {
      MutexLock(&mutex);
      result = c.wallDeadline ? CondTimedWait(&cond, &mutex, &deadline) : CondWaitSeconds(&cond, &mutex, c.seconds);
      MutexUnlock(&mutex);
    });
    ASSERT_TRUE(WaitFor([&] { return clock.Waiters() == 1; }));
    clock.Advance(c.advanceSeconds * kSecond);
    waiter.join();
    EXPECT_EQ(result, c.expected);
  }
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
