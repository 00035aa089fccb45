/*
 * Adds the PTZ and view-area Tags by passing the same store and parent to each part present.
 */
#include "app/CameraStatusContributor.h"

#include "camera/PTZPresetManager.h"
#include "camera/ViewAreaManager.h"

void CameraStatusContributor::AddStatusTags(StatusTagStore& store, IXML_Node* parent) {
  if (presets_ != nullptr) presets_->AddPtzStatus(store, parent);
  if (viewAreas_ != nullptr) viewAreas_->AddViewAreaStatus(store, parent);
}
