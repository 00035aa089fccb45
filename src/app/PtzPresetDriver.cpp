/*
 * Carries the capture loop's PTZ steps over to the preset manager. Activation fills in name and
 * number only when it succeeded, and MovementStep acts only once the camera has stopped: it
 * compares the preset detected there with the current one and either ends the move or reports the
 * preset reached. unreadSinceNs_ paces the retries while the position cannot be read.
 */
#include "app/PtzPresetDriver.h"

#include <memory>

#include "camera/PTZPreset.h"
#include "camera/PTZPresetManager.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"

namespace {
constexpr int kMoveStateStopped = 2;  // the camera stopped after moving
}  // namespace

bool PtzPresetDriver::HasPendingEvent() { return presets_->IsEventPending(); }

bool PtzPresetDriver::ActivateCurrentPreset(std::string* name, int* number) {
  if (!presets_->ActivateCurrentPreset()) return false;
  *name = CurrentPresetName();
  *number = CurrentPresetNumber();
  return true;
}

void PtzPresetDriver::AfterActivation() {
  presets_->UpdateForSetMaskChanges();
  presets_->SendRestoredMask();
}

std::string PtzPresetDriver::CurrentPresetName() {
  // 32 characters and the terminating zero.
  char buffer[33] = {};
  const char* name = presets_->GetCurrentPresetName(buffer, sizeof buffer);
  return name ? name : "";
}

int PtzPresetDriver::CurrentPresetNumber() { return presets_->GetCurrentPresetNumber(); }

void PtzPresetDriver::MovementStep(const std::function<std::string()>& instanceConfig) {
  if (presets_->GetMoveState() != kMoveStateStopped) {
    // A new move drops the wait, so its own stop is read without delay.
    unreadSinceNs_ = -1;
    return;
  }
  const int64_t now = Env::Clock().MonotonicNs();
  // A failed read at 10.0 s makes the passes before 11.0 s return here; the first one from 11.0 s
  // reads again.
  if (unreadSinceNs_ >= 0 && now - unreadSinceNs_ < kUnreadRetryNs) return;
  PTZPreset detected;
  bool read = true;
  presets_->DetectPresetChange(&detected, &read);
  presets_->StoreCurrentLocation();
  // Tested before the wait is renewed below, so a stop that stays unreadable is logged once.
  if (!read) {
    // Where the camera stopped is unknown: no preset is chosen from that; the stop is looked at again later.
    if (unreadSinceNs_ < 0) {
      LogEvent(__FILE__, 1, "system", -1, "PtzPreset", LogTypeError, 15002,
               "The PTZ position or presets could not be read after a move; read again every second.");
    }
    unreadSinceNs_ = now;
    return;
  }
  unreadSinceNs_ = -1;
  const int current = presets_->GetCurrentPresetNumber();
  if (detected.number == current) {
    // Number 0 with its mask present: the mask is queued from the running instance's
    // configuration; empty or unparsable text queues nothing.
    if (current == 0 && !presets_->IsActiveMaskMissing()) {
      const std::string config = instanceConfig();
      std::unique_ptr<IXML_Node> mask(config.empty() ? nullptr : ImportXMLNode(config.c_str()));
      if (mask) presets_->QueueMaskForImageProcessing(mask.get());
    }
    presets_->SetMoveState(0);
  } else {
    PTZPresetReached reached;
    reached.reached = true;
    reached.number = detected.number;
    presets_->SetPresetReached(reached);
  }
}
