/*
 * Runs the capture as a state machine: RunPass does the timed work, then the stop and start
 * requests, then a preset change, and last one step of the current capture state. A frame goes
 * from the source to the analysis instance, behind the queued commands, and is then released. Code
 * that replaces or frees instance_ holds the module manager's lock and reports the new handle
 * through SetInstanceLocked before unlocking, so that no freed handle stays registered there.
 * CreateInitialInstance comes before StartAnalysis, which does nothing without an instance.
 */
#include "app/CaptureLoop.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "app/CaptureSource.h"
#include "app/MemoryCheck.h"
#include "app/PresetDriver.h"
#include "core/IPModuleManager.h"
#include "core/ImageProcessingCommandQueue.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/SystemDateTime.h"
#include "foundation/Timestamp.h"

namespace {

constexpr float kOneSixtieth = 1.0f / 60.0f;

std::string CurrentUtcStamp() {
  SystemDateTime now{};
  GetSystemDateTime(&now);
  char stamp[kTimestampSize];
  PackTimestamp(now, stamp);
  return stamp;
}

// A start not granted while a backup, a restore or an error report keeps the analysis stopped: their end starts it.
void LogHeldStart() {
  LogEvent(__FILE__, 1, "system", -1, "OEM", LogTypeEvent, 400,
           "Image Processing not started: stopped for a backup or an error report until it ends");
}

}  // namespace

CaptureLoop::CaptureLoop(CaptureLoopParams params) : params_(std::move(params)) {
  // The queue counts a requested image's answer at the analysis size.
  if (params_.queue != nullptr && params_.analysis.width > 0 && params_.analysis.height > 0) {
    // The last argument is 2 for pixel format 422 and 1 for every other one; without a positive
    // width and height no size is set.
    params_.queue->SetFrameSize(params_.analysis.width, params_.analysis.height,
                                params_.analysis.pixelFormat == 422 ? 2 : 1);
  }
}

CaptureLoop::~CaptureLoop() = default;

int64_t CaptureLoop::NowMs() const { return Env::Clock().MonotonicNs() / 1000000; }

std::string CaptureLoop::Stamp() { return params_.hooks.stamp ? params_.hooks.stamp() : CurrentUtcStamp(); }

// Shared by start-up, a start request and a reopened stream. A negative result and a null handle
// both count as failure, so a caller can see a non-negative code beside a null return. Without a
// preset driver the preset is an empty name and number 0.
AnalysisEngine::Handle CaptureLoop::NewInstance(int* result) {
  AnalysisEngine::Handle handle = nullptr;
  int created = params_.engine->Create(params_.analysis, &handle);
  if (result != nullptr) *result = created;
  if (created < 0 || handle == nullptr) {
    const bool noSize = params_.analysis.width == 0 || params_.analysis.height == 0;
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeError, 0, "Failed to create SDK Instance [%d]. %s", created,
             noSize ? "Width/Height is 0. Check plain config if image is disabled." : "Check view settings.");
    return nullptr;
  }
  const bool presets = params_.presets != nullptr;
  params_.engine->SetPreset(handle, presets ? params_.presets->CurrentPresetName() : std::string(),
                            presets ? params_.presets->CurrentPresetNumber() : 0);
  return handle;
}

int CaptureLoop::CreateInitialInstance() {
  if (params_.channel == 0) return -1;
  int result = 0;
  AnalysisEngine::Handle handle = NewInstance(&result);
  if (handle == nullptr) {
    // With channel 0 later start requests create nothing. A null handle with a non-negative code
    // is turned into -1 below, so every failure returns a negative value.
    params_.channel = 0;
    return result < 0 ? result : -1;
  }
  params_.modules->Lock();
  instance_ = handle;
  params_.modules->SetInstanceLocked(instance_);
  params_.modules->UnlockAndSignal();
  return result;
}

void CaptureLoop::StartAnalysis() {
  if (params_.channel != 0 && instance_ != nullptr) params_.engine->SetImageInfo(instance_, Stamp());
}

void CaptureLoop::ResetTicks() { ticker_.Reset(NowMs()); }

bool CaptureLoop::OpenCaptureStream() {
  // Rounds the width up to a multiple of 16: 1000 gives 1015 / 16 * 16 = 1008, while 640 stays
  // 640.
  const int width = (params_.analysis.width + 15) / 16 * 16;
  if (params_.capture->Open(params_.channel, width, params_.analysis.height)) return true;
  std::printf("open_capture >> Failed to open capture stream\n");
  for (;;) {
    bool stop = params_.waitOrStop ? params_.waitOrStop(1000) : false;
    // A hold's stop is carried out while the camera gives no image, a start asked meanwhile or not: its holder
    // waits for it. A client's waits for the next pass, so that it stops the fresh instance too.
    StopIfRequested(true);
    if (!stop) {
      // The timed checks go on while no stream opens: the frame-rate check reports a camera that gives no image.
      Housekeeping();
      std::printf("retrying to open capture... which_camera[%d]\n", params_.channel);
      if (params_.capture->Open(params_.channel, width, params_.analysis.height)) {
        std::printf("retry succeeded!\n");
        return true;
      }
    }
    if (params_.stopRequested && params_.stopRequested()) {
      std::printf("----- Stream open retry stopped. Closing Application -----\n");
      return false;
    }
  }
}

void CaptureLoop::Housekeeping() {
  if (ticker_.Poll(NowMs())) Tick();
  if (params_.hooks.statusCheck) params_.hooks.statusCheck(NowMs());
}

void CaptureLoop::Tick() {
  CaptureLoopHooks& hooks = params_.hooks;
  // Ticks are counted here, not clock time: the tenth runs the first block and the sixtieth the
  // second, then each counter starts again at 0.
  if (++tenSeconds_ >= 10) {
    if (hooks.everyTenSeconds) hooks.everyTenSeconds();
    long freeKB = hooks.freeMemoryKB ? hooks.freeMemoryKB() : 0;
    long minimumMB = hooks.minimumFreeMemoryMB ? hooks.minimumFreeMemoryMB() : 20;
    if (IsBelowMinimumFreeMemory(freeKB, minimumMB)) {
      LogEvent(__FILE__, 1, "system", -1, "main", LogTypeError, 1,
               "Current free memory of %ld kB is less than MinRequiredFreeMem of %ld kB", freeKB, minimumMB * 1000);
      if (hooks.endProcess) hooks.endProcess("Memory is less than minRequiredFreeMem (TYPE_SOFTWARE)");
    }
    tenSeconds_ = 0;
  }
  if (++sixtySeconds_ >= 60) {
    // 1500 frames in 60 ticks give 25 fps. The stored value stays at -1 until the first sixty
    // ticks are over.
    float fps = static_cast<float>(frames_) * kOneSixtieth;
    fps_.store(fps);
    if (hooks.everySixtySeconds) hooks.everySixtySeconds(fps);
    sixtySeconds_ = 0;
    frames_ = 0;
  }
  if (hooks.everyTick) hooks.everyTick();
}

void CaptureLoop::StopIfRequested(bool onlyHeld) {
  if (ImageProcessingStopRequested.load() == 0) return;
  // When onlyHeld finds no hold, the && below skips the exchange, so a client's stop stays pending
  // for the next pass. Once exchanged, the request is used up, even if there is no instance to
  // free.
  params_.modules->Lock();
  // Read again under the lock: a later start request may have withdrawn it meanwhile.
  if ((!onlyHeld || params_.modules->HeldLocked()) && ImageProcessingStopRequested.exchange(0) != 0 &&
      instance_ != nullptr) {
    params_.engine->Free(instance_);
    instance_ = nullptr;
    params_.modules->SetInstanceLocked(nullptr);
    LogEvent(__FILE__, 1, "system", -1, "OEM", LogTypeEvent, 401, "Image Processing Stopped");
  }
  params_.modules->UnlockAndSignal();
}

void CaptureLoop::HandleImageProcessingRequests() {
  // A start asked beside a stop was asked after it (a stop withdraws the starts asked before it): the stop is
  // carried out first, then the start, which a hold refuses as any start under a hold.
  StopIfRequested(false);
  if (ImageProcessingStartRequested.load() != 0) {
    params_.modules->Lock();
    // The request is used up here whatever follows: under a hold it is only logged, with a running
    // instance or channel 0 it has no effect, and a failed creation waits for a new request.
    const bool asked = ImageProcessingStartRequested.exchange(0) != 0;
    if (asked && instance_ == nullptr && params_.modules->HeldLocked()) {
      LogHeldStart();
    } else if (asked && instance_ == nullptr && params_.channel != 0) {
      instance_ = NewInstance(nullptr);
      if (instance_ != nullptr) {
        params_.engine->SetImageInfo(instance_, Stamp());
        LogEvent(__FILE__, 1, "system", -1, "OEM", LogTypeEvent, 400, "Image Processing Started");
      }
      params_.modules->SetInstanceLocked(instance_);
    }
    params_.modules->UnlockAndSignal();
  }
}

void CaptureLoop::HandlePresetChange() {
  PresetDriver* presets = params_.presets;
  if (presets == nullptr) return;
  if (instance_ != nullptr && presets->HasPendingEvent()) {
    std::string name;
    int number = 0;
    if (presets->ActivateCurrentPreset(&name, &number)) {
      params_.modules->Lock();
      AnalysisEngine::Handle replacement = nullptr;
      // The replacement is prepared before the old instance goes, because CopySettings needs both.
      // A failed creation leaves instance_ as it was.
      if (params_.engine->Create(params_.analysis, &replacement) >= 0 && replacement != nullptr) {
        params_.engine->SetPreset(replacement, name, number);
        params_.engine->CopySettings(instance_, replacement);
        std::string stamp = Stamp();
        AnalysisEngine::Handle old = instance_;
        instance_ = replacement;
        params_.engine->Free(old);
        params_.engine->SetImageInfo(instance_, stamp);
      } else {
        LogEvent(__FILE__, 1, "system", -1, "main", LogTypeError, 0, "Failed to create SDK Instance [%d]. %s", -1,
                 "Check view settings.");
      }
      params_.modules->SetInstanceLocked(instance_);
      params_.modules->UnlockAndSignal();
    }
    // Called after each pending event, also when no preset was activated or no replacement could
    // be created.
    presets->AfterActivation();
  }
  presets->MovementStep([this]() -> std::string {
    if (instance_ == nullptr) return std::string();
    // The caller gets the configuration as a string of its own, copied before config deletes the
    // node; an empty one means no instance, no document or no text.
    std::unique_ptr<IXML_Node> config(params_.engine->GetConfigXml(instance_));
    if (!config) return std::string();
    const char* text = config->XmlToStringRef();
    return text ? text : std::string();
  });
}

void CaptureLoop::ReplaceWithFreshInstance() {
  params_.modules->Lock();
  // Under a hold the stream comes back without an instance (a restore may be replacing its files): the last
  // hold's end starts one. An analysis stopped and not asked to start again stays stopped.
  const bool held = params_.modules->HeldLocked();
  // The start request is only read here. The next pass clears it in HandleImageProcessingRequests,
  // where an instance created now makes it a request without effect.
  const bool wanted = instance_ != nullptr || ImageProcessingStartRequested.load() != 0;
  if (held && params_.channel != 0) LogHeldStart();
  AnalysisEngine::Handle fresh = params_.channel != 0 && !held && wanted ? NewInstance(nullptr) : nullptr;
  if (fresh != nullptr) params_.engine->SetImageInfo(fresh, Stamp());
  // The old instance is freed even when no fresh one exists, unlike in a preset change, which
  // keeps the old one on failure.
  AnalysisEngine::Handle old = instance_;
  instance_ = fresh;
  if (old != nullptr) params_.engine->Free(old);
  params_.modules->SetInstanceLocked(instance_);
  params_.modules->UnlockAndSignal();
}

void CaptureLoop::FrameStep() {
  const unsigned char* frame = params_.capture->NextFrame();
  int64_t second = NowMs() / 1000;
  // -1 means no second is known yet, so the first call only sets the mark. Later a change of
  // second gives one sample: calls at 5900 ms and 6010 ms fall in seconds 5 and 6. A gap of
  // several seconds still gives one.
  if (lastCpuSecond_ < 0) {
    lastCpuSecond_ = second;
  } else if (second != lastCpuSecond_) {
    lastCpuSecond_ = second;
    if (params_.hooks.cpuSample) params_.hooks.cpuSample();
  }
  if (frame == nullptr) {
    params_.capture->ReleaseFrame();
    // With a stop requested the stream is neither closed nor reopened here: the next pass returns
    // false, and CloseCaptureAndFreeInstance closes it.
    if (!(params_.stopRequested && params_.stopRequested())) {
      params_.capture->Close();
      if (OpenCaptureStream()) {
        ReplaceWithFreshInstance();
      } else {
        state_ = CAPTURE_CLOSE;
      }
    }
  } else {
    std::string stamp = Stamp();
    if (instance_ != nullptr) {
      AnalysisEngine::Handle handle = instance_;
      // Queued commands are posted ahead of the frame. Without an instance the texts stay in the
      // queue and the frame is only taken and released.
      params_.queue->Drain([this, handle](const char* text) { params_.engine->PostCommand(handle, text); });
      params_.engine->ProcessFrame(instance_, frame, stamp);
      // The frame has answered the texts drained for it: their answers are in the clients' lists now.
      params_.queue->AnswersHanded();
    }
    params_.capture->ReleaseFrame();
  }
  ++frames_;
}

bool CaptureLoop::RunPass() {
  if (params_.stopRequested && params_.stopRequested()) return false;
  Housekeeping();
  if (params_.hooks.communicationRefresh) params_.hooks.communicationRefresh();
  HandleImageProcessingRequests();
  HandlePresetChange();
  // A new state takes effect on the next pass. Opening leads to CAPTURE_RUNNING or, when a stop
  // ends the retries, to CAPTURE_CLOSE and from there to CAPTURE_IDLE.
  switch (state_) {
    case CAPTURE_OPEN:
      state_ = OpenCaptureStream() ? CAPTURE_RUNNING : CAPTURE_CLOSE;
      break;
    case CAPTURE_RUNNING:
      FrameStep();
      break;
    case CAPTURE_REOPEN:
      if (params_.capture->IsOpen()) {
        params_.capture->Close();
        std::printf("capture_close_stream done\n");
      }
      state_ = OpenCaptureStream() ? CAPTURE_RUNNING : CAPTURE_CLOSE;
      break;
    case CAPTURE_CLOSE:
      if (params_.capture->IsOpen()) {
        params_.capture->Close();
        std::printf("capture_close_stream done\n");
      }
      state_ = CAPTURE_IDLE;
      if (params_.stopRequested && params_.stopRequested()) return false;
      break;
    case CAPTURE_IDLE:
      if (params_.hooks.idleWait) params_.hooks.idleWait();
      break;
  }
  return true;
}

void CaptureLoop::Run() {
  while (RunPass()) {
  }
}

void CaptureLoop::CloseCaptureAndFreeInstance() {
  if (params_.capture->IsOpen()) {
    params_.capture->Close();
    std::printf("capture_close_stream done\n");
  }
  params_.modules->Lock();
  if (instance_ != nullptr) params_.engine->Free(instance_);
  instance_ = nullptr;
  params_.modules->SetInstanceLocked(nullptr);
  params_.modules->UnlockAndSignal();
}
