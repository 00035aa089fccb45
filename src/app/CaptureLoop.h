// The main thread's capture loop: opens the stream, hands queued requests and every frame to the analysis
// instance, keeps the one-second housekeeping pace (also while the stream will not open) and carries out the
// start, stop and preset requests.
// Owned and run by the main thread only; CurrentFps and HasInstance may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/AnalysisEngine.h"
#include "app/SecondTicker.h"

class CaptureSource;
class IPModuleManager;
class ImageProcessingCommandQueue;
class PresetDriver;

// What the loop does beside the analysis, each optional.
struct CaptureLoopHooks {
  std::function<void()> everyTenSeconds;              // uptime refresh, cache drop, memory sample
  std::function<long()> freeMemoryKB;                 // smoothed available RAM (0 or less: unknown)
  std::function<long()> minimumFreeMemoryMB;          // configured minimum (default 20)
  std::function<void(const char* reason)> endProcess;  // orderly end through SIGTERM
  std::function<void(float fps)> everySixtySeconds;   // failsafe frame-rate check, camera-inactive alarm
  std::function<void()> everyTick;                    // pending-recording watch
  std::function<void(int64_t nowMs)> statusCheck;     // status line, tested on every pass
  std::function<void()> communicationRefresh;         // XML-over-TCP restart when asked
  std::function<void()> cpuSample;                    // once per monotonic second of frames
  std::function<void()> idleWait;                     // the platform's HTTP hand-off while idle
  std::function<std::string()> stamp;                 // current 17-digit UTC stamp
};

struct CaptureLoopParams {
  AnalysisEngine* engine = nullptr;
  CaptureSource* capture = nullptr;
  IPModuleManager* modules = nullptr;
  ImageProcessingCommandQueue* queue = nullptr;
  PresetDriver* presets = nullptr;  // may be null
  AnalysisParams analysis;
  int channel = 1;  // 0: no analysis
  CaptureLoopHooks hooks;
  // Waits between capture-open attempts; returns true when a stop was requested meanwhile.
  std::function<bool(int ms)> waitOrStop;
  // Whether a stop was requested (the signal flag).
  std::function<bool()> stopRequested;
};

class CaptureLoop {
 public:
  enum CaptureState { CAPTURE_IDLE = 0, CAPTURE_OPEN = 1, CAPTURE_RUNNING = 2, CAPTURE_CLOSE = 3, CAPTURE_REOPEN = 4 };

  explicit CaptureLoop(CaptureLoopParams params);
  ~CaptureLoop();
  CaptureLoop(const CaptureLoop&) = delete;
  CaptureLoop& operator=(const CaptureLoop&) = delete;

  // Start-up: the instance for the channel (none when the channel is 0 or creation fails). Returns the result.
  int CreateInitialInstance();
  // Start-up step after the services: the instance starts at the current stamp.
  void StartAnalysis();
  // Reads the monotonic clock into the tick mark.
  void ResetTicks();

  // One pass; false when the ordered stop must run now.
  bool RunPass();
  // Passes until a stop is requested.
  void Run();
  // Ordered-stop part of the loop: closes the stream and frees the instance.
  void CloseCaptureAndFreeInstance();

  AnalysisEngine::Handle Instance() const { return instance_; }
  bool HasInstance() const { return instance_ != nullptr; }
  CaptureState State() const { return state_; }
  float CurrentFps() const { return fps_.load(); }
  int FrameCounter() const { return frames_; }
  int Channel() const { return params_.channel; }

  // Blocks until a stream opens (one attempt a second) or a stop is requested; false in the second case. The
  // one-second ticks, the status line and a hold's stop of the analysis go on between attempts.
  bool OpenCaptureStream();

 private:
  // Creates an instance as at start-up (result into *result when given); null on failure, logged.
  AnalysisEngine::Handle NewInstance(int* result);
  // The tick when one is due (one per call), then the status line's test.
  void Housekeeping();
  void Tick();
  void HandleImageProcessingRequests();
  // Frees the instance when a stop is requested (with onlyHeld, only while a hold keeps the analysis stopped).
  void StopIfRequested(bool onlyHeld);
  void HandlePresetChange();
  void FrameStep();
  // Replaces the instance by a fresh one after a broken stream (none while a hold keeps the analysis stopped, nor
  // when it was stopped and no start is asked); the old one's settings are not taken over.
  void ReplaceWithFreshInstance();
  std::string Stamp();
  int64_t NowMs() const;

  CaptureLoopParams params_;
  CaptureState state_ = CAPTURE_OPEN;
  // Written by the main thread only; HasInstance reads it from others (the message processor's "Start" and "Stop").
  std::atomic<AnalysisEngine::Handle> instance_{nullptr};
  SecondTicker ticker_;
  int tenSeconds_ = 0;
  int sixtySeconds_ = 0;
  int frames_ = 0;
  int64_t lastCpuSecond_ = -1;
  std::atomic<float> fps_{-1.0f};
};
