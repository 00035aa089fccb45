// The connections' thread pool: tasks beyond its bound wait for a worker that comes free instead of starting more
// threads, workers are reused, the pool's end runs every task handed over before it, and workers beyond the core
// leave once idle for the idle time on the service clock, even while a trickle of tasks keeps a few busy.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <condition_variable>
#include <mutex>

#include "TempRoot.h"
#include "WaitFor.h"
#include "foundation/ManualTimeSource.h"
#include "http/HttpWorkerPool.h"

namespace {

// Holds every task that reaches it until opened.
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    opened_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  int Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  int waiting_ = 0;
};

TEST(HttpWorkerPool, TasksBeyondTheBoundWaitForAFreeWorkerAndAllRun) {
  Gate gate;
  std::atomic<int> done{0};
  {
    HttpWorkerPool pool(3);
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(pool.Submit([&] {
        gate.Pass();
        ++done;
      }));
    }
    // Three run and hold their workers; the other seven wait without a thread of their own.
    ASSERT_TRUE(WaitFor([&] { return gate.Waiting() == 3; }));
    EXPECT_EQ(pool.Workers(), 3);
    EXPECT_EQ(done.load(), 0);
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return done.load() == 10; }));
    EXPECT_EQ(pool.Workers(), 3);

    // Idle workers take new tasks: no thread is added.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Submit([&] { ++done; }));
    ASSERT_TRUE(WaitFor([&] { return done.load() == 13; }));
    EXPECT_EQ(pool.Workers(), 3);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.Submit([&] { ++done; }));
  }
  // The pool's end ran what it had been handed.
  EXPECT_EQ(done.load(), 18);
}

TEST(HttpWorkerPool, WorkersBeyondTheCoreLeaveOnceIdleAndABurstIsServedAgain) {
  ManualTimeSource clock;
  ScopedClock scoped(&clock);
  constexpr int64_t kIdleMs = 30000;
  std::atomic<int> done{0};
  HttpWorkerPool pool(20, 2, kIdleMs * 1000000LL);
  // A burst that holds twelve workers at once.
  auto burst = [&](int tasks) {
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < tasks; ++i) {
      ASSERT_TRUE(pool.Submit([&, gate] {
        gate->Pass();
        ++done;
      }));
    }
    ASSERT_TRUE(WaitFor([&] { return gate->Waiting() == tasks; }));
    gate->Open();
  };
  // Idle from now on the service clock.
  auto allIdle = [&] { return pool.IdleWorkers() == pool.Workers(); };
  burst(12);
  ASSERT_TRUE(WaitFor(allIdle));
  EXPECT_EQ(pool.Workers(), 12);

  // A task now and then keeps one worker busy: it goes to the worker idle last, so the others still leave.
  for (int i = 0; i < 5; ++i) {
    clock.AdvanceMs(kIdleMs / 5 - 1);
    ASSERT_TRUE(pool.Submit([&] { ++done; }));
    ASSERT_TRUE(WaitFor([&] { return done.load() == 13 + i && allIdle(); }));
  }
  EXPECT_EQ(pool.Workers(), 12) << "none was idle for the whole idle time yet";
  clock.AdvanceMs(10);
  EXPECT_TRUE(WaitFor([&] { return pool.Workers() == 2; })) << pool.Workers() << " workers";
  // The core stays however long it is idle.
  clock.AdvanceMs(10 * kIdleMs);
  EXPECT_EQ(pool.Workers(), 2);

  // A new burst is served at once, with new workers.
  burst(12);
  ASSERT_TRUE(WaitFor([&] { return done.load() == 29 && allIdle(); }));
  EXPECT_EQ(pool.Workers(), 12);
  clock.AdvanceMs(kIdleMs);
  EXPECT_TRUE(WaitFor([&] { return pool.Workers() == 2; })) << pool.Workers() << " workers";
}

}  // namespace
