#include "vuro/FrameClock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "foundation/HostOperations.h"

namespace vuro {

namespace {

// A wait on a frozen clock returns after this much real time at most, as a wake-up: callers loop on their own
// predicate, so a broadcast that lands just before the wait began costs no more than this.
constexpr int64_t kFrozenWaitSliceNs = 20000000LL;
// A running wait looks again at least this often, in case a stream opened meanwhile.
constexpr int64_t kRunningWaitSliceNs = 200000000LL;

}  // namespace

FrameClock::FrameClock(bool frameMode)
    : frameMode_(frameMode),
      mono_(Kernel(CLOCK_MONOTONIC)),
      wall_(Kernel(CLOCK_REALTIME)),
      kernelAt_(Kernel(CLOCK_MONOTONIC)) {}

int64_t FrameClock::Kernel(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t FrameClock::MonoLocked() {
  if (openStreams_ > 0 && frameMode_) return mono_;
  return mono_ + (Kernel(CLOCK_MONOTONIC) - kernelAt_);
}

int64_t FrameClock::WallLocked() {
  if (openStreams_ > 0 && frameMode_) return wall_ + wallShift_;
  return wall_ + wallShift_ + (Kernel(CLOCK_MONOTONIC) - kernelAt_);
}

int64_t FrameClock::RealtimeNs() {
  std::lock_guard<std::mutex> guard(lock_);
  return WallLocked();
}

int64_t FrameClock::MonotonicNs() {
  std::lock_guard<std::mutex> guard(lock_);
  return MonoLocked();
}

bool FrameClock::SetRealtimeNs(int64_t ns) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    wallShift_ += ns - WallLocked();
    WakeAll();
  }
  // Reported outside the lock: the recorder may read this clock for its own records.
  Env::Host().SetWallClock(ns);
  return true;
}

void FrameClock::Freeze() {
  int64_t kernel = Kernel(CLOCK_MONOTONIC);
  mono_ += kernel - kernelAt_;
  wall_ += kernel - kernelAt_;
  kernelAt_ = kernel;
}

void FrameClock::StreamOpened() {
  std::lock_guard<std::mutex> guard(lock_);
  if (openStreams_++ == 0 && frameMode_) Freeze();
}

void FrameClock::StreamClosed() {
  std::lock_guard<std::mutex> guard(lock_);
  if (openStreams_ == 0) return;
  // Only frozen clocks run on from their held values; in real mode they never stopped, and starting them again
  // from the values of the open would take back the whole time the stream was open.
  if (--openStreams_ == 0 && frameMode_) kernelAt_ = Kernel(CLOCK_MONOTONIC);
  WakeAll();
}

void FrameClock::FrameHandedOut(int64_t frameTimeNs) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!frameMode_ || openStreams_ == 0) return;
  if (haveFrame_) mono_ += std::max<int64_t>(0, frameTimeNs - lastFrameNs_);
  // The first frame sets the wall clock to the scene's time, unless the scene lies in the past: then the scene
  // is shifted to start now, so the wall clock never goes back (an analysis started at the current time would
  // see its frames come from before its start). Later frames only move it forward (after a pause with no
  // stream open it has run on at real speed and waits for the frames to catch up).
  if (!haveFrame_) {
    sceneShift_ = std::max<int64_t>(0, wall_ - frameTimeNs);
    wall_ = frameTimeNs + sceneShift_;
  } else {
    wall_ = std::max(wall_, frameTimeNs + sceneShift_);
  }
  if (!haveFrame_ || frameTimeNs > lastFrameNs_) lastFrameNs_ = frameTimeNs;
  haveFrame_ = true;
  WakeAll();
}

int FrameClock::WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadlineNs) {
  int64_t slice;
  {
    std::lock_guard<std::mutex> guard(lock_);
    int64_t now = MonoLocked();
    if (now >= deadlineNs) return ETIMEDOUT;
    bool frozen = frameMode_ && openStreams_ > 0;
    slice = frozen ? kFrozenWaitSliceNs : std::min(deadlineNs - now, kRunningWaitSliceNs);
    waiters_.push_back(cond);
  }
  int64_t until = Kernel(CLOCK_MONOTONIC) + slice;
  struct timespec limit;
  limit.tv_sec = static_cast<time_t>(until / 1000000000LL);
  limit.tv_nsec = static_cast<long>(until % 1000000000LL);
  pthread_cond_timedwait(cond, mutex, &limit);
  std::lock_guard<std::mutex> guard(lock_);
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), cond));
  return MonoLocked() >= deadlineNs ? ETIMEDOUT : 0;
}

void FrameClock::WakeAll() {
  for (pthread_cond_t* cond : waiters_) pthread_cond_broadcast(cond);
}

}  // namespace vuro
