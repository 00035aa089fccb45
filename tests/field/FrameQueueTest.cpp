#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "field/FrameQueue.h"

namespace {

TEST(FrameQueue, FullQueueDropsTheOldestAndCountsIt) {
  FrameQueue queue(3);
  for (int i = 0; i < 5; ++i) queue.Push(std::to_string(i));
  EXPECT_EQ(queue.Size(), 3u);
  EXPECT_EQ(queue.Dropped(), 2u);
  std::string block;
  ASSERT_TRUE(queue.Pop(&block));
  EXPECT_EQ(block, "2");
  auto rest = queue.TakeAll();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest.back(), "4");
  EXPECT_FALSE(queue.Pop(&block));
}

TEST(FrameQueue, WakeEndsAWaitWithoutABlock) {
  FrameQueue queue;
  std::thread waker([&] { queue.Wake(); });
  std::string block;
  // Either the wake came before the wait (which then times out) or it ended it: no block either way.
  EXPECT_FALSE(queue.PopWait(&block, 50));
  waker.join();
  queue.Push("x");
  EXPECT_TRUE(queue.PopWait(&block, 10000));
  EXPECT_EQ(block, "x");
}

}  // namespace
