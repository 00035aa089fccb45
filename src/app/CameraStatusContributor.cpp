#include "app/CameraStatusContributor.h"

#include "camera/PTZPresetManager.h"
#include "camera/ViewAreaManager.h"
#include "core/StatusTagHooks.h"

namespace {

// The status manager's Tags as the camera parts write them.
class ManagerTagStore : public StatusTagStore {
 public:
  explicit ManagerTagStore(VexoStatusManager& manager) : manager_(manager) {}
  IXML_Node* SetStatusString(const char* name, const char* value, int category, int op,
                             const char* trigger) override {
    return manager_.SetStatusString(name, value, category, op, trigger);
  }

 private:
  VexoStatusManager& manager_;
};

}  // namespace

void CameraStatusContributor::AddStatusTags(VexoStatusManager& manager, IXML_Node* parent) {
  ManagerTagStore store(manager);
  if (presets_ != nullptr) presets_->AddPtzStatus(store, parent);
  if (viewAreas_ != nullptr) viewAreas_->AddViewAreaStatus(store, parent);
}
