// The platform's capture: opens streams on the configured frame source, hands out frames at the asked size and
// pace, and keeps the position across streams (a reopened stream continues). Thread-safe; one consumer per stream.
// The source frame handed out last stays for the platform's own video (LatestFrame).
// Scriptable for tests: the next K opens fail, the frame at position i comes out null, and the end-of-source
// SIGTERM goes through a replaceable raiser.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vuro/PlatformConfig.h"

namespace vuro {

class FrameClock;
class FrameSource;
struct SourceFrame;
class ParameterStore;
class PlatformJournal;

// One open stream.
struct CaptureStream {
  int width = 0;
  int height = 0;
  int channel = 1;
  int64_t openedKernelNs = 0;
  uint64_t positionAtOpen = 0;
};

// One handed-out frame: width x height UYVY, stride 2 x width, and the frame's time.
struct CaptureFrame {
  int width = 0;
  int height = 0;
  int stride = 0;
  int64_t timeNs = 0;
  uint64_t position = 0;
  std::vector<uint8_t> data;
};

class CaptureDevice {
 public:
  CaptureDevice(const CaptureSettings& settings, ParameterStore& parameters, PlatformJournal& journal);
  ~CaptureDevice();

  // The clock to tell about streams and frames (null: none).
  void SetClock(FrameClock* clock) { clock_ = clock; }
  // What the end of a source that does not loop raises (default: raise(SIGTERM)); called once.
  void SetTerminateRaiser(std::function<void()> raiser);

  // Opens a stream for the media type and options ("resolution=WxH&sdk_format=UYVY&fps=5&camera=N&..."); null
  // with the reason (also in the journal) for a wrong type, format or size, a disabled channel or a scripted
  // failure.
  std::unique_ptr<CaptureStream> Open(const char* mediaType, const char* options, std::string* reason);
  // The next frame, paced as configured; null at a scripted position or after a source end without loop.
  std::unique_ptr<CaptureFrame> NextFrame(CaptureStream& stream);
  void Close(std::unique_ptr<CaptureStream> stream);

  // The source frame (its own size) of the frame handed out last, with its position; null before the first.
  std::shared_ptr<const SourceFrame> LatestFrame(uint64_t* position);

  void FailNextOpens(int count);
  void NullFrameAt(uint64_t position);
  uint64_t Position();
  std::string LastRefusal();

 private:
  bool EnsureSource(std::string* reason);  // REQUIRES: lock_ held

  CaptureSettings settings_;
  ParameterStore& parameters_;
  PlatformJournal& journal_;
  FrameClock* clock_ = nullptr;
  std::mutex lock_;
  std::unique_ptr<FrameSource> source_;
  int64_t firstFrameNs_ = 0;
  uint64_t position_ = 0;
  int failOpens_ = 0;
  std::set<uint64_t> nullFrames_;
  bool ended_ = false;
  std::function<void()> raiser_;
  std::string lastRefusal_;
  std::shared_ptr<const SourceFrame> latest_;
  uint64_t latestPosition_ = 0;
};

}  // namespace vuro
