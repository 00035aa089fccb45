/*
 * Thin adapters that pass the configuration modules' reads and writes on to the camera managers.
 * The event target also translates between the manager's key type names and the numbers the
 * configuration uses, and the view-area target refreshes the manager before it reads.
 */
#include "camera/CameraConfigTargets.h"

#include <cstring>

#include "camera/PTZPresetManager.h"
#include "camera/ViewAreaManager.h"
#include "camera/VuroEventManager.h"

float PtzPresetConfigTarget::GetPanTolerance() { return presets_->GetTolerances().pan; }
float PtzPresetConfigTarget::GetTiltTolerance() { return presets_->GetTolerances().tilt; }
int PtzPresetConfigTarget::GetZoomTolerance() { return presets_->GetTolerances().zoom; }
void PtzPresetConfigTarget::SetPanTolerance(float value) { presets_->SetPanTolerance(value); }
void PtzPresetConfigTarget::SetTiltTolerance(float value) { presets_->SetTiltTolerance(value); }
void PtzPresetConfigTarget::SetZoomTolerance(int value) { presets_->SetZoomTolerance(value); }
bool PtzPresetConfigTarget::GetOutOfPresetAsFailsafe() { return presets_->GetOutOfPresetAsFailsafe(); }
void PtzPresetConfigTarget::SetOutOfPresetAsFailsafe(bool on) { presets_->SetOutOfPresetAsFailsafe(on); }

// The key calls are static on the manager; only Redeclare needs the instance and does nothing
// without one.
bool VuroEventConfigTarget::GetKeyEnabled(const char* key) { return VuroEventManager::GetKeyEnabled(key); }
void VuroEventConfigTarget::SetKeyEnabled(const char* key, bool on) { VuroEventManager::SetKeyEnabled(key, on); }

// No type gives 0, "Source" gives 2 and every other name gives 1.
int VuroEventConfigTarget::GetKeyType(const char* key) {
  const char* type = VuroEventManager::GetKeyType(key);
  if (!type) return 0;
  return strcmp(type, "Source") == 0 ? 2 : 1;
}

void VuroEventConfigTarget::SetKeyType(const char* key, int mark) {
  const char* type = VuroEventManager::EventKeyTypeName(mark);
  // A mark without a type name leaves the key's type as it was.
  if (type) VuroEventManager::SetKeyType(key, type);
}

void VuroEventConfigTarget::Redeclare() {
  if (events_) events_->Redeclare();
}

std::vector<std::string> ViewAreaNamesTarget::GetEnabledViewAreaNames() {
  // Read first, so the names reflect the image parameters at the time of the call.
  viewAreas_->ReadImageParameters();
  return viewAreas_->GetEnabledViewAreaNames();
}
