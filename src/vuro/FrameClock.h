// The platform's clock, installed with Env::SetClock. Real mode follows the kernel; frame mode freezes both
// clocks while a capture stream is open and moves them only when a frame is handed out, to the frame's time.
// Setting the wall clock shifts it here and is reported to the host-operation seam; the host is never set.
// Thread-safe; timed waits are woken whenever the clocks move, as ManualTimeSource::Advance does.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/Env.h"

namespace vuro {

class FrameClock : public TimeSource {
 public:
  explicit FrameClock(bool frameMode);

  int64_t RealtimeNs() override;
  bool SetRealtimeNs(int64_t ns) override;
  int64_t MonotonicNs() override;
  int WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadlineNs) override;

  bool FrameMode() const { return frameMode_; }
  // A stream opened or closed: in frame mode the clocks stop while one is open and run at real speed otherwise;
  // in real mode neither moves them.
  void StreamOpened();
  void StreamClosed();
  // A frame was handed out: the wall clock becomes its time (plus any shift set since, and shifted to the
  // present when the scene lies in the past), the monotonic clock moves by the frame time elapsed since the
  // previous frame. Neither goes backwards.
  void FrameHandedOut(int64_t frameTimeNs);

 private:
  static int64_t Kernel(clockid_t id);
  void Freeze();    // REQUIRES: lock_ held
  void WakeAll();   // REQUIRES: lock_ held
  int64_t MonoLocked();  // REQUIRES: lock_ held
  int64_t WallLocked();  // REQUIRES: lock_ held

  const bool frameMode_;
  std::mutex lock_;
  int openStreams_ = 0;
  // While running: mono = mono_ + (kernel mono - kernelAt_), wall likewise; while frozen: exactly mono_, wall_.
  int64_t mono_;
  int64_t wall_;
  int64_t kernelAt_;
  int64_t wallShift_ = 0;
  bool haveFrame_ = false;
  int64_t lastFrameNs_ = 0;
  int64_t sceneShift_ = 0;  // added to frame times whose scene started before the wall clock
  std::vector<pthread_cond_t*> waiters_;
};

}  // namespace vuro
