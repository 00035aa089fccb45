#include "camera/PTZPresetListManager.h"

#include <cstring>
#include <string>

#include "camera/PTZPresetSource.h"
#include "foundation/LogEvent.h"
#include "foundation/Mutex.h"
#include "foundation/XRegex.h"

PTZPresetListManager::PTZPresetListManager(PTZPresetSource* source, const std::atomic<bool>* ptzReady)
    : source_(source), ptzReady_(ptzReady) {
  MutexInit(&mutex_);
}

PTZPresetListManager::~PTZPresetListManager() { MutexDestroy(&mutex_); }

int PTZPresetListManager::QueryPresets(int channel, std::vector<PTZPreset>& out) {
  if (!source_) return 0;
  std::vector<std::string> entries;
  std::string error;
  if (!source_->QueryPresets(channel, entries, error) && ptzReady_ && ptzReady_->load() && !error.empty()) {
    LogEvent(__FILE__, 1, "system", -1, "PtzPreset", LogTypeError, 15002, "Unable to query presets for channel %d. %s",
             channel, error.c_str());
  }
  XRegex expression;
  expression.SetExtended(true);
  expression.Compile("presetposno([[:digit:]]+)=(.*)$", 3);
  int appended = 0;
  for (const std::string& entry : entries) {
    PTZPreset preset;
    preset.ParsePresetEntry(entry.c_str(), expression);
    if (preset.HasMask()) preset.SaveFile(false);
    out.push_back(preset);
    ++appended;
  }
  return appended;
}

bool PTZPresetListManager::SetCurrentPreset(int number, int channel, bool* currentChanged) {
  MutexLock(&mutex_);
  cache_.clear();
  cache_.emplace_back();
  QueryPresets(channel, cache_);
  current_ = number;
  bool changed = CheckLocationChanges(cache_, currentChanged);
  MutexUnlock(&mutex_);
  return changed;
}

bool PTZPresetListManager::FindInList(int number, const std::vector<PTZPreset>& list, PTZPreset* out) {
  for (const PTZPreset& preset : list) {
    if (preset.number == number) {
      if (out) out->CopyFrom(preset);
      return true;
    }
  }
  return false;
}

bool PTZPresetListManager::GetCurrentPreset(PTZPreset* out) { return FindByNumber(current_.load(), out); }

bool PTZPresetListManager::FindByNumber(int number, PTZPreset* out) {
  MutexLock(&mutex_);
  bool found = FindInList(number, cache_, out);
  MutexUnlock(&mutex_);
  return found;
}

bool PTZPresetListManager::FindByName(const char* name, PTZPreset* out) {
  if (!name) return false;
  bool found = false;
  MutexLock(&mutex_);
  for (const PTZPreset& preset : cache_) {
    if (strcmp(preset.GetName(), name) == 0) {
      if (out) out->CopyFrom(preset);
      found = true;
      break;
    }
  }
  MutexUnlock(&mutex_);
  return found;
}

bool PTZPresetListManager::CheckLocationChanges(const std::vector<PTZPreset>& list, bool* currentChanged) {
  bool changed = false;
  bool current = false;
  for (const PTZPreset& preset : list) {
    if (preset.number == 0 || !preset.HasLocationChanged(tolerances_)) continue;
    LogEvent(__FILE__, 1, "system", -1, "PtzPreset", LogTypeEvent, 15004,
             "PTZ ID=%d Name='%s' has changed location to Pan=%0.5f Tilt=%0.5f Zoom=%0.5f", preset.number,
             preset.GetName(), static_cast<double>(preset.location.pan), static_cast<double>(preset.location.tilt),
             static_cast<double>(preset.location.zoom));
    if (preset.number == current_.load()) current = true;
    changed = true;
  }
  if (currentChanged) *currentChanged = current;
  return changed;
}

bool PTZPresetListManager::CheckLocations(int channel, bool* currentChanged) {
  std::vector<PTZPreset> list;
  QueryPresets(channel, list);
  return CheckLocationChanges(list, currentChanged);
}

bool PTZPresetListManager::SavePresetFile(int channel, int number, bool force) {
  std::vector<PTZPreset> list;
  QueryPresets(channel, list);
  PTZPreset preset;
  return FindInList(number, list, &preset) && preset.SaveFile(force);
}
