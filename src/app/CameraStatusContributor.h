// The camera's Tags in the status answer: the PTZ preset Tags, then the view-area Tag, set in the status manager's
// store (the same Tag on every answer). May run on several threads at once; the parts guard their own figures.
#pragma once

#include "messaging/VexoStatusManager.h"

class PTZPresetManager;
class ViewAreaManager;

class CameraStatusContributor : public IStatusTagContributor {
 public:
  // Either may be null (that part is left out); neither is owned.
  CameraStatusContributor(PTZPresetManager* presets, ViewAreaManager* viewAreas)
      : presets_(presets), viewAreas_(viewAreas) {}
  void AddStatusTags(StatusTagStore& store, IXML_Node* parent) override;

 private:
  PTZPresetManager* presets_;
  ViewAreaManager* viewAreas_;
};
