/*
 * Binds configuration targets to live objects: ConfigTargets gets raw pointers while this object
 * keeps the adapters in its unique_ptr members. The constructor registers what its parameters
 * offer, the two Attach calls add or swap adapters later, and the destructor withdraws every
 * pointer before the adapters are destroyed. ConfigTargets must therefore outlive this object.
 */
#include "app/CameraConfigWiring.h"

#include <utility>

#include "camera/CameraConfigTargets.h"
#include "core/ConfigTargets.h"
#include "core/CpuLoadMonitor.h"
#include "core/DeviceID.h"
#include "core/MemoryMonitor.h"
#include "messaging/VexoStatusManager.h"

class CameraConfigWiring::StatusTriggers : public StatusTriggerTarget {
 public:
  // status is used without a check on each update, so it must be non-null and outlive this
  // adapter.
  explicit StatusTriggers(VexoStatusManager* status) : status_(status) {}
  bool UpdateTagTrigger(const char* tagName, int category, int op, int value) override {
    return status_->UpdateTagTrigger(tagName, category, op, value);
  }

 private:
  VexoStatusManager* status_;
};

CameraConfigWiring::CameraConfigWiring(const CameraConfigWiringParams& params)
    : targets_(params.targets), events_(std::make_unique<VuroEventConfigTarget>(nullptr)) {
  if (params.presets != nullptr) {
    ptz_ = std::make_unique<PtzPresetConfigTarget>(params.presets);
    targets_->SetPtz(ptz_.get());
  }
  if (params.viewAreas != nullptr) {
    viewAreas_ = std::make_unique<ViewAreaNamesTarget>(params.viewAreas);
    targets_->SetViewAreas(viewAreas_.get());
  }
  targets_->SetPlatformEvents(events_.get());
  // Sources that are not given keep the defaults of TriggerSources, the same value the destructor
  // registers.
  TriggerSources sources;
  if (params.cpu != nullptr) sources.cpuLoad = &params.cpu->GetAlarmSource();
  if (params.memory != nullptr) sources.ramOccupation = &params.memory->GetAlarmSource();
  if (params.identity != nullptr) {
    sources.nandOccupation = &params.identity->GetNandSource();
    sources.sdOccupation = &params.identity->GetSdSource();
  }
  targets_->SetTriggerSources(sources);
}

CameraConfigWiring::~CameraConfigWiring() {
  targets_->SetPtz(nullptr);
  targets_->SetViewAreas(nullptr);
  targets_->SetPlatformEvents(nullptr);
  targets_->SetStatusTriggers(nullptr);
  targets_->SetTriggerSources(TriggerSources());
}

void CameraConfigWiring::AttachPlatformEvents(VuroEventManager* events) {
  // The key table is the platform event manager's own: a new target loses nothing.
  auto target = std::make_unique<VuroEventConfigTarget>(events);
  targets_->SetPlatformEvents(target.get());
  // The new target is registered first, since this assignment destroys the old one, to which
  // targets_ pointed until then.
  events_ = std::move(target);
}

void CameraConfigWiring::AttachStatus(VexoStatusManager* status) {
  auto target = std::make_unique<StatusTriggers>(status);
  targets_->SetStatusTriggers(target.get());
  statusTriggers_ = std::move(target);
}
