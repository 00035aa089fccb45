#include "camera/PTZPresetListManager.h"

#include <cmath>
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

int PTZPresetListManager::QueryPresets(int channel, std::vector<PTZPreset>& out, bool* ok) {
  if (ok) *ok = false;
  if (!source_) return 0;
  std::vector<std::string> entries;
  std::string error;
  bool answered = source_->QueryPresets(channel, entries, error);
  if (ok) *ok = answered;
  if (!answered && ptzReady_ && ptzReady_->load() && !error.empty()) {
    LogEvent(__FILE__, 1, "system", -1, "PtzPreset", LogTypeError, 15002, "Unable to query presets for channel %d. %s",
             channel, error.c_str());
  }
  XRegex expression;
  expression.SetExtended(true);
  expression.Compile("presetposno([[:digit:]]+)=(.*)$", 3);
  int appended = 0;
  for (const std::string& entry : entries) {
    PTZPreset preset;
    if (!preset.ParsePresetEntry(entry.c_str(), expression)) continue;  // no number: no preset
    // What a failed query still returned may be cut short: no location file is made from it.
    if (answered && preset.HasMask()) preset.SaveFile(false);
    out.push_back(preset);
    ++appended;
  }
  return appended;
}

bool PTZPresetListManager::SetCurrentPreset(int number, int channel, bool* currentChanged, bool* read) {
  std::vector<PTZPreset> fresh(1);
  bool answered = false;
  QueryPresets(channel, fresh, &answered);
  if (read) *read = answered;
  MutexLock(&mutex_);
  current_ = number;
  bool changed = false;
  if (answered) {
    cache_.swap(fresh);
    changed = CheckLocationChanges(cache_, currentChanged);
  } else if (currentChanged) {
    // A failed query says nothing of the presets: the list read before stays and no location is judged.
    *currentChanged = false;
  }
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

int PTZPresetListManager::FindNumberByName(const char* name) {
  PTZPreset preset;
  return FindByName(name, &preset) ? preset.number : 0;
}

bool PTZPresetListManager::GetByIndex(int index, PTZPreset* out) {
  MutexLock(&mutex_);
  const bool found = index >= 0 && static_cast<size_t>(index) < cache_.size();
  if (found && out) out->CopyFrom(cache_[static_cast<size_t>(index)]);
  MutexUnlock(&mutex_);
  return found;
}

int PTZPresetListManager::GetCount() {
  MutexLock(&mutex_);
  const int count = static_cast<int>(cache_.size());
  MutexUnlock(&mutex_);
  return count;
}

bool PTZPresetListManager::CheckLocationChanges(const std::vector<PTZPreset>& list, bool* currentChanged) {
  bool changed = false;
  bool current = false;
  for (const PTZPreset& preset : list) {
    if (preset.number == 0 || !preset.HasLocationChanged(tolerances_)) continue;
    LogEvent(__FILE__, 1, "system", -1, "PtzPreset", LogTypeEvent, 15004,
             "PTZ ID=%d Name='%s' has changed location to %s", preset.number, preset.GetName(),
             preset.location.Text(5).c_str());
    if (preset.number == current_.load()) current = true;
    changed = true;
  }
  if (currentChanged) *currentChanged = current;
  return changed;
}

bool PTZPresetListManager::CheckLocations(int channel, bool* currentChanged, bool* read) {
  std::vector<PTZPreset> list;
  bool answered = false;
  QueryPresets(channel, list, &answered);
  if (read) *read = answered;
  if (!answered) {
    // What a failed query returned may lack a position, which would read as a move.
    if (currentChanged) *currentChanged = false;
    return false;
  }
  return CheckLocationChanges(list, currentChanged);
}

bool PTZPresetListManager::SavePresetFile(int channel, int number, bool force) {
  std::vector<PTZPreset> list;
  bool answered = false;
  QueryPresets(channel, list, &answered);
  PTZPreset preset;
  // A location stored from a failed query (pan 0 where none came) would later count as a move.
  return answered && FindInList(number, list, &preset) && preset.SaveFile(force);
}

PTZLocation PTZPresetListManager::GetPtzStatus(int channel, bool* read) {
  PTZLocation location;
  PTZRawPosition raw;
  if (source_ && source_->GetStatus(channel, &raw)) {
    // A zoom in a scale never read would be judged as any number would: it stays unknown until the maximum is read.
    if (zoomScale_.load() == 0.0f) ReadZoomLimit(channel);
    const float scale = zoomScale_.load();
    location.pan = raw.pan;
    location.tilt = raw.tilt;
    location.zoom = scale * 10000.0f * raw.zoom;
    location.hasPan = std::isfinite(location.pan);
    location.hasTilt = std::isfinite(location.tilt);
    location.hasZoom = scale != 0.0f && std::isfinite(location.zoom);
  }
  if (read) *read = location.Whole();
  return location;
}

void PTZPresetListManager::ReadZoomLimit(int channel) {
  float maxZoom = 0.0f;
  if (!source_ || !source_->GetMaxZoom(channel, &maxZoom)) return;
  const float scale = 1.0f / maxZoom;
  if (std::isfinite(maxZoom) && maxZoom > 0.0f && std::isfinite(scale)) zoomScale_ = scale;
}

void PTZPresetListManager::StoreLocation(int channel, int number) {
  MutexLock(&mutex_);
  for (PTZPreset& preset : cache_) {
    if (preset.number != number) continue;
    bool read = false;
    PTZLocation live = GetPtzStatus(channel, &read);
    if (!read) break;  // an unknown position is no location
    live.hasPan = live.hasTilt = live.hasZoom = false;
    preset.SetLocation(live);
    break;
  }
  MutexUnlock(&mutex_);
}

bool PTZPresetListManager::MatchPresetAtCurrentPosition(int channel, PTZPreset* out, bool* read) {
  if (read) *read = false;
  const PTZLocation live = GetPtzStatus(channel);
  // An unknown position is at no preset, nor away from one; a value of it not read judges nothing either.
  if (!live.hasPan && !live.hasTilt && !live.hasZoom) return false;
  std::vector<PTZPreset> list;
  bool answered = false;
  QueryPresets(channel, list, &answered);
  if (!answered) return false;  // a preset cut short would sit at 0, 0, 0
  // A preset lacking a value the live position matches elsewhere may be where the camera is: then nothing is
  // known of it (read false), neither a preset nor "none".
  // The current preset is looked at first: the camera at it stays there.
  PTZPreset current;
  std::vector<const PTZPreset*> order;
  if (FindInList(current_.load(), list, &current)) order.push_back(&current);
  for (const PTZPreset& preset : list) order.push_back(&preset);
  for (const PTZPreset* preset : order) {
    const PTZLocation::Place place = live.PlaceOf(preset->location, tolerances_);
    if (place == PTZLocation::Place::kUnknown) return false;
    if (place == PTZLocation::Place::kAt) {
      if (read) *read = true;
      if (out) out->CopyFrom(*preset);
      return preset != &current;
    }
  }
  if (read) *read = true;
  return false;
}

std::vector<int> PTZPresetListManager::GetCachedNumbers() {
  std::vector<int> numbers;
  MutexLock(&mutex_);
  for (const PTZPreset& preset : cache_) numbers.push_back(preset.number);
  MutexUnlock(&mutex_);
  return numbers;
}
