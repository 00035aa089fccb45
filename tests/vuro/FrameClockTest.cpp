#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "VuroTestSupport.h"
#include "WaitFor.h"
#include "foundation/Env.h"
#include "vuro/VuroCapture.h"

namespace {

using vuro_test::StartedPlatform;

constexpr int64_t kSecond = 1000000000LL;

int64_t KernelRealtime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// Waits on the installed clock until the deadline, as the application's timed waits do.
void WaitOnClock(int64_t deadline) {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond;
  Env::InitMonotonicCond(&cond);
  pthread_mutex_lock(&mutex);
  while (Env::Clock().WaitUntil(&cond, &mutex, deadline) != ETIMEDOUT) {
  }
  pthread_mutex_unlock(&mutex);
  pthread_cond_destroy(&cond);
}

TEST(FrameClockTest, FramesDriveBothClocksAndWakeTimedWaitsAtTheirFrame) {
  TempRoot root;
  vuro_test::WriteScene(root, 70, 16, 8);
  vuro::PlatformConfig config = vuro_test::SceneConfig(16, 8, true);
  config.frameClock = true;
  StartedPlatform platform(config);
  ASSERT_TRUE(platform.Started());
  const int64_t wallBeforeOpen = Env::Clock().RealtimeNs();
  media_stream* stream = capture_open_stream("video/x-raw-yuv", "resolution=16x8&sdk_format=UYVY&fps=5");
  ASSERT_NE(stream, nullptr);

  media_frame* frame = capture_get_frame(stream);
  ASSERT_NE(frame, nullptr);
  capture_frame_free(frame);
  const int64_t mono0 = Env::Clock().MonotonicNs();
  const int64_t wall0 = Env::Clock().RealtimeNs();
  // The scene's stamps lie in the past: the scene is shifted to start at the present, never before it.
  ASSERT_LT(vuro_test::kSceneStartNs, wallBeforeOpen);
  EXPECT_GE(wall0, wallBeforeOpen);
  EXPECT_LT(wall0, wallBeforeOpen + 60 * kSecond);

  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    WaitOnClock(mono0 + 10 * kSecond);
    waited = true;
  });
  for (int i = 1; i <= 60; ++i) {
    frame = capture_get_frame(stream);
    ASSERT_NE(frame, nullptr);
    capture_frame_free(frame);
    if (i < 50) {
      ASSERT_FALSE(waited) << "the 10 s wait ended at frame " << i;
    }
    if (i == 50) {
      ASSERT_TRUE(WaitFor([&] { return waited.load(); })) << "the 10 s wait did not end at frame 50";
    }
  }
  waiter.join();
  EXPECT_EQ(Env::Clock().MonotonicNs() - mono0, 12 * kSecond);
  EXPECT_EQ(Env::Clock().RealtimeNs() - wall0, 12 * kSecond);

  // Setting the wall clock shifts the simulated one, is recorded, and leaves the host's alone.
  const int64_t hostBefore = KernelRealtime();
  ASSERT_TRUE(Env::Clock().SetRealtimeNs(wall0 + 3600 * kSecond));
  EXPECT_EQ(Env::Clock().RealtimeNs(), wall0 + 3600 * kSecond);
  EXPECT_LT(KernelRealtime() - hostBefore, 60 * kSecond);
  std::vector<HostOperation> records = platform->Host().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, HostOperation::Kind::kSetWallClock);
  EXPECT_EQ(records[0].wallClockNs, wall0 + 3600 * kSecond);
  frame = capture_get_frame(stream);
  capture_frame_free(frame);
  EXPECT_EQ(Env::Clock().RealtimeNs(), wall0 + 3600 * kSecond + kSecond / 5);

  // With no stream open the clocks run at real speed, so waits at start-up end.
  const int64_t monoClosed = Env::Clock().MonotonicNs();
  capture_close_stream(stream);
  WaitOnClock(monoClosed + kSecond / 50);
  EXPECT_GE(Env::Clock().MonotonicNs(), monoClosed + kSecond / 50);
}

TEST(FrameClockTest, ReopenedStreamsNeverMoveTheClocksBackwards) {
  TempRoot root;
  vuro_test::WriteScene(root, 3, 16, 8);
  vuro::PlatformConfig config = vuro_test::SceneConfig(16, 8, true);
  config.frameClock = true;
  StartedPlatform platform(config);
  int64_t lastMono = Env::Clock().MonotonicNs();
  int64_t lastWall = 0;
  for (int open = 0; open < 3; ++open) {
    media_stream* stream = capture_open_stream("video/x-raw-yuv", "resolution=16x8&sdk_format=UYVY");
    ASSERT_NE(stream, nullptr);
    for (int i = 0; i < 4; ++i) {  // crosses the loop back to the first scene frame
      media_frame* frame = capture_get_frame(stream);
      ASSERT_NE(frame, nullptr);
      capture_frame_free(frame);
      EXPECT_GE(Env::Clock().MonotonicNs(), lastMono);
      if (lastWall != 0) {
        EXPECT_GE(Env::Clock().RealtimeNs(), lastWall);
      }
      lastMono = Env::Clock().MonotonicNs();
      lastWall = Env::Clock().RealtimeNs();
    }
    capture_close_stream(stream);
  }
}

TEST(FrameClockTest, RealModeFollowsTheKernelAndRecordsASetClock) {
  TempRoot root;
  vuro::PlatformConfig config;
  config.controlFifo = false;
  StartedPlatform platform(config);
  int64_t before = KernelRealtime();
  int64_t read = Env::Clock().RealtimeNs();
  // The platform's wall clock runs on from its start with the monotonic clock; a host that steps its own wall
  // clock by a hair (a virtual machine's clock sync) may put the kernel's reading a little ahead.
  EXPECT_GE(read, before - kSecond / 20);
  EXPECT_LT(read - before, 60 * kSecond);
  ASSERT_TRUE(Env::Clock().SetRealtimeNs(before - 86400 * kSecond));
  EXPECT_LT(Env::Clock().RealtimeNs(), before - 86000 * kSecond);
  EXPECT_GE(KernelRealtime(), before);
  EXPECT_EQ(platform->Journal().Count("host", "wall-clock"), 1u);
}

// In real mode a stream's open, a null frame and the close that follows it leave both clocks on the host's: the
// monotonic one equal to the kernel's and never lower than before, the wall one within a hair of the host's.
TEST(FrameClockTest, RealModeClocksKeepToTheHostAcrossANullFrameAndClosedStreams) {
  TempRoot root;
  vuro_test::WriteScene(root, 10, 16, 8);
  vuro::PlatformConfig config = vuro_test::SceneConfig(16, 8, true);
  config.capture.pacing = vuro::CapturePacing::kSource;
  config.capture.fps = 10;
  StartedPlatform platform(config);
  ASSERT_TRUE(platform.Started());
  ASSERT_FALSE(platform->Clock().FrameMode());
  ASSERT_TRUE(platform->ExecuteControlLine("capture null-frame 4"));

  int64_t lastMono = 0;
  auto expectOnHost = [&](const char* when) {
    struct timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    const int64_t wallBefore = KernelRealtime();
    const int64_t mono = Env::Clock().MonotonicNs();
    const int64_t wall = Env::Clock().RealtimeNs();
    clock_gettime(CLOCK_MONOTONIC, &after);
    const int64_t wallAfter = KernelRealtime();
    const int64_t kernelBefore = before.tv_sec * kSecond + before.tv_nsec;
    const int64_t kernelAfter = after.tv_sec * kSecond + after.tv_nsec;
    EXPECT_GE(mono, lastMono) << when;
    EXPECT_GE(mono, kernelBefore - kSecond / 1000) << when;
    EXPECT_LE(mono, kernelAfter) << when;
    EXPECT_GE(wall, wallBefore - kSecond / 10) << when;
    EXPECT_LE(wall, wallAfter + kSecond / 10) << when;
    lastMono = mono;
  };

  for (int open = 0; open < 2; ++open) {
    media_stream* stream = capture_open_stream("video/x-raw-yuv", "resolution=16x8&sdk_format=UYVY&fps=10");
    ASSERT_NE(stream, nullptr);
    expectOnHost("after the open");
    // The first stream runs into the null frame after 0.4 s of frames; the second takes two frames.
    for (int i = 0; i < (open == 0 ? 8 : 2); ++i) {
      media_frame* frame = capture_get_frame(stream);
      expectOnHost("after a frame");
      if (!frame) break;
      capture_frame_free(frame);
    }
    capture_close_stream(stream);
    expectOnHost("after the close");
  }
  EXPECT_EQ(platform->Journal().Count("capture", "scripted null frame at 4"), 1u);
}

}  // namespace
