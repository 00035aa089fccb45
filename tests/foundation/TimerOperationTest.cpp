#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "TempRoot.h"
#include "WaitFor.h"
#include "foundation/Env.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/Mutex.h"
#include "foundation/TimerOperation.h"

namespace {

constexpr int64_t kSecond = 1000000000LL;

// Counts the waits begun, so a test knows when the timer thread has seen a clock change.
class CountingClock : public ManualTimeSource {
 public:
  int WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadlineNs) override {
    ++waits;
    return ManualTimeSource::WaitUntil(cond, mutex, deadlineNs);
  }
  std::atomic<int> waits{0};
};

// Records the monotonic time of each step; a step may also take (manual) time.
struct Step {
  explicit Step(CountingClock* clock, int64_t durationNs = 0, bool* deleted = nullptr)
      : clock(clock), durationNs(durationNs), deleted(deleted) {}
  ~Step() {
    if (deleted != nullptr) *deleted = true;
  }
  void OnTimer() {
    {
      std::lock_guard<std::mutex> guard(lock);
      times.push_back(clock->MonotonicNs());
    }
    if (durationNs > 0) clock->Advance(durationNs);
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return times.size();
  }
  int64_t At(size_t i) {
    std::lock_guard<std::mutex> guard(lock);
    return times.at(i);
  }

  CountingClock* clock;
  int64_t durationNs;
  bool* deleted;
  std::mutex lock;
  std::vector<int64_t> times;
};

// Lets a test wake the timer's condition the way a stray signal would.
class PokableTimer : public TimerOperation<Step> {
 public:
  using TimerOperation<Step>::TimerOperation;
  void Poke() {
    MutexLock(&mutex);
    CondBroadcast(&cond);
    MutexUnlock(&mutex);
  }
};

class TimerOperationTest : public ::testing::Test {
 protected:
  // Waits until the timer thread has begun a wait after the given count and is blocked in it.
  void SettleAfter(int waitsBefore) {
    ASSERT_TRUE(WaitFor([&] { return clock.waits.load() > waitsBefore && clock.Waiters() == 1; }));
  }
  void AdvanceAndSettle(int64_t ns) {
    int before = clock.waits.load();
    clock.Advance(ns);
    SettleAfter(before);
  }
  void JumpAndSettle(int64_t ns) {
    int before = clock.waits.load();
    clock.JumpRealtime(ns);
    SettleAfter(before);
  }

  CountingClock clock;
  ScopedClock scoped{&clock};
};

TEST_F(TimerOperationTest, StepsOnePeriodAfterThePreviousStepEnded) {
  Step* step = new Step(&clock, 2 * kSecond);
  TimerOperation<Step> timer(5, step);
  const int64_t start = clock.MonotonicNs();
  timer.Start();
  SettleAfter(0);

  AdvanceAndSettle(5 * kSecond - 1);
  EXPECT_EQ(step->Count(), 0u);
  AdvanceAndSettle(1);
  ASSERT_EQ(step->Count(), 1u);
  EXPECT_EQ(step->At(0), start + 5 * kSecond);

  // The step took two seconds: the next one is due five seconds after it ended, with no catching up.
  AdvanceAndSettle(5 * kSecond - 1);
  EXPECT_EQ(step->Count(), 1u);
  AdvanceAndSettle(1);
  ASSERT_EQ(step->Count(), 2u);
  EXPECT_EQ(step->At(1), start + 12 * kSecond);
  timer.Stop();
}

TEST_F(TimerOperationTest, WallClockChangesNeitherFireNorEndTheTimer) {
  Step* step = new Step(&clock);
  TimerOperation<Step> timer(60, step);
  timer.Start();
  SettleAfter(0);

  JumpAndSettle(3600 * kSecond);
  JumpAndSettle(-86400 * kSecond);
  AdvanceAndSettle(59 * kSecond);
  EXPECT_EQ(step->Count(), 0u);
  EXPECT_TRUE(timer.IsRunning());

  AdvanceAndSettle(1 * kSecond);
  EXPECT_EQ(step->Count(), 1u);
  timer.Stop();
}

TEST_F(TimerOperationTest, SpuriousWakeUpKeepsTheTimerWaiting) {
  Step* step = new Step(&clock);
  PokableTimer timer(10, step);
  timer.Start();
  SettleAfter(0);

  // A signal that is not Stop: the thread waits on for the rest of the period.
  int before = clock.waits.load();
  timer.Poke();
  SettleAfter(before);
  EXPECT_TRUE(timer.IsRunning());
  AdvanceAndSettle(10 * kSecond);
  EXPECT_EQ(step->Count(), 1u);
  timer.Stop();
}

TEST_F(TimerOperationTest, StopDuringTheWaitEndsWithoutAnotherStepAndCanRestart) {
  Step* step = new Step(&clock);
  TimerOperation<Step> timer(5, step);
  timer.Stop();  // never started: nothing to do
  timer.Start();
  timer.Start();  // already running: no second thread
  SettleAfter(0);

  timer.Stop();
  EXPECT_FALSE(timer.IsRunning());
  EXPECT_EQ(clock.Waiters(), 0);
  clock.Advance(100 * kSecond);
  EXPECT_EQ(step->Count(), 0u);
  timer.Stop();

  int before = clock.waits.load();
  timer.Start();
  SettleAfter(before);
  AdvanceAndSettle(5 * kSecond);
  EXPECT_EQ(step->Count(), 1u);  // one thread, one step
  timer.Stop();
}

TEST_F(TimerOperationTest, ZeroPeriodStepsBackToBackUntilStopped) {
  Step* step = new Step(&clock);
  TimerOperation<Step> timer(0, step);
  timer.Start();
  ASSERT_TRUE(WaitFor([&] { return step->Count() >= 3; }));
  timer.Stop();
  EXPECT_FALSE(timer.IsRunning());
  // The manual clock never moved: every step ran at once after the previous one.
  EXPECT_EQ(step->At(0), step->At(step->Count() - 1));
}

TEST_F(TimerOperationTest, DestructorDeletesTheStepAndANullStepIsSkipped) {
  bool deleted = false;
  { TimerOperation<Step> timer(1, new Step(&clock, 0, &deleted)); }
  EXPECT_TRUE(deleted);

  TimerOperation<Step> empty(1);
  empty.Start();
  SettleAfter(0);
  AdvanceAndSettle(3 * kSecond);
  empty.Stop();
  EXPECT_FALSE(empty.IsRunning());
}

}  // namespace
