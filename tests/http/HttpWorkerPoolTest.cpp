// The connections' thread pool: tasks beyond its bound wait for a worker that comes free instead of starting more
// threads, workers are reused, and the pool's end runs every task handed over before it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "WaitFor.h"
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

}  // namespace
