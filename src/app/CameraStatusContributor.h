// The camera's Tags in the status answer: the PTZ preset Tags, then the view-area Tag, each kept by the status
// manager (the same Tag on every answer). Called by the status manager with its lock held.
#pragma once

#include "messaging/VexoStatusManager.h"

class PTZPresetManager;
class ViewAreaManager;

class CameraStatusContributor : public IStatusTagContributor {
 public:
  // Either may be null (that part is left out); neither is owned.
  CameraStatusContributor(PTZPresetManager* presets, ViewAreaManager* viewAreas)
      : presets_(presets), viewAreas_(viewAreas) {}
  void AddStatusTags(VexoStatusManager& manager, IXML_Node* parent) override;

 private:
  PTZPresetManager* presets_;
  ViewAreaManager* viewAreas_;
};
