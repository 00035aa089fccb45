/*
 * Exercises the removal side of EventManager's listener list: a removal has to outlast a
 * notification that is already running, and a removed listener must get no further call while its
 * neighbours still do. The first test blocks a listener inside its callback on one thread, removes
 * it on another, and lets it go from the main thread. The second runs on a single thread and
 * destroys the listener right after removing it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "StatusRecorder.h"
#include "WaitFor.h"
#include "core/EventManager.h"

namespace {

// Holds its notification until released, to have one running while another thread removes it.
class GateListener : public StatusUpdateEventListener {
 public:
  void OnStatusUpdate(const std::vector<IXML_Node*>&) override {}
  void OnSendNotification(const char*, IXML_Node*, int) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    // The wait gives up mutex_ while blocked, so Entered, Finished and Release can still be called
    // from the other threads.
    cond_.wait(lock, [this] { return released_; });
    finished_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cond_.notify_all();
  }
  bool Entered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
  }
  bool Finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool entered_ = false;
  bool released_ = false;
  bool finished_ = false;
};

}  // namespace

TEST(EventManager, RemoveListenerReturnsOnlyAfterTheRunningNotificationEnds) {
  EventManager events;
  GateListener gate;
  events.AddListener(&gate);
  std::thread notifier([&] { events.NotifyEvent("incident", nullptr, 4); });
  ASSERT_TRUE(WaitFor([&] { return gate.Entered(); }));

  std::atomic<bool> removing{false};
  std::atomic<bool> finishedWhenRemoved{false};
  std::thread remover([&] {
    removing = true;
    events.RemoveListener(&gate);
    // Read straight after RemoveListener returns: an early return could still see false here.
    finishedWhenRemoved = gate.Finished();
  });
  // This shows that the remover has started, not that it is already inside RemoveListener; the
  // expectation holds in either order.
  ASSERT_TRUE(WaitFor([&] { return removing.load(); }));
  gate.Release();
  remover.join();
  notifier.join();
  EXPECT_TRUE(finishedWhenRemoved);
}

TEST(EventManager, RemovedListenerIsNeverCalledAgainWhileOthersStay) {
  EventManager events;
  StatusRecorder before;
  StatusRecorder after;
  auto removed = std::make_unique<StatusRecorder>();
  events.AddListener(&before);
  events.AddListener(removed.get());
  // Added twice, so one notification reaches it twice, and the single RemoveListener below has to
  // take out both entries.
  events.AddListener(removed.get());
  events.AddListener(&after);
  events.NotifyEvent("first", nullptr, 1);

  events.RemoveListener(removed.get());
  EXPECT_EQ(removed->Notifications().size(), 2u);
  removed.reset();  // a call after removal would now be a use after free
  events.RemoveListener(nullptr);
  events.NotifyEvent("second", nullptr, 2);
  events.NotifyStatus({});

  EXPECT_EQ(before.Notifications().size(), 2u);
  EXPECT_EQ(after.Notifications().size(), 2u);
  EXPECT_EQ(after.Updates().size(), 1u);
}
