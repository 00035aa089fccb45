// The presets of the camera as the PTZ library lists them: the cached list of the current activation (the
// no-preset entry first), the current preset number, the match tolerances and the location checks.
#pragma once

#include <pthread.h>

#include <atomic>
#include <vector>

#include "camera/PTZPreset.h"

class PTZPresetSource;

class PTZPresetListManager {
 public:
  // source may be null (no PTZ library); ptzReady, when given, decides whether query errors are logged.
  PTZPresetListManager(PTZPresetSource* source, const std::atomic<bool>* ptzReady);
  virtual ~PTZPresetListManager();
  PTZPresetListManager(const PTZPresetListManager&) = delete;
  PTZPresetListManager& operator=(const PTZPresetListManager&) = delete;

  // Appends the channel's presets (an entry without a number is none); writes the location file of a preset with a
  // mask the first time it is seen whole in an answer without error. ok (when given) tells whether the library
  // answered without error.
  int QueryPresets(int channel, std::vector<PTZPreset>& out, bool* ok = nullptr);
  // Rebuilds the cache for a new current preset; true when some preset moved (currentChanged: the current one).
  // When the query fails the cache stays as it was, nothing is compared and *read (may be null) says so.
  bool SetCurrentPreset(int number, int channel, bool* currentChanged, bool* read = nullptr);
  int GetCurrentPresetNumber() const { return current_.load(); }

  // Copies of cached entries, under the list's mutex; false (out untouched) when none matches.
  bool GetCurrentPreset(PTZPreset* out);
  bool FindByNumber(int number, PTZPreset* out);
  bool FindByName(const char* name, PTZPreset* out);
  static bool FindInList(int number, const std::vector<PTZPreset>& list, PTZPreset* out);
  // The number of the first cached preset with exactly that name, 0 when none (or a null name).
  int FindNumberByName(const char* name);
  // The cached entry at that place (0 is the no-preset entry); false, out untouched, beyond the list.
  bool GetByIndex(int index, PTZPreset* out);
  // The number of cached entries, the no-preset entry among them (0 before the first activation).
  int GetCount();

  // Logs every listed preset (not 0) that moved since its location file; true when one did.
  bool CheckLocationChanges(const std::vector<PTZPreset>& list, bool* currentChanged);
  // The same over the channel's presets as the library lists them now; a failed query compares nothing (false,
  // currentChanged false) and *read (may be null) says so.
  bool CheckLocations(int channel, bool* currentChanged, bool* read = nullptr);
  // Writes the location file of that preset as the library lists it now; false when it is not listed or the
  // query failed.
  bool SavePresetFile(int channel, int number, bool force);

  // The camera's live position (zoom on the 0-10000 scale of its maximum), a presence flag set for each value the
  // library told as a finite number, the zoom only once the maximum zoom has been read (it is asked again while
  // not); *read (may be null) says whether all three were.
  PTZLocation GetPtzStatus(int channel, bool* read = nullptr);
  // Takes the zoom scale from the camera's maximum zoom; unchanged when the library cannot tell it or tells no
  // finite positive number.
  void ReadZoomLimit(int channel);
  // Gives the cached entry of that number the live position, presence flags cleared; nothing when the library
  // cannot tell the position.
  void StoreLocation(int channel, int number);
  // True with out the first listed preset (library order) at the live position, unless the current preset is
  // there (then false, out that preset); false with out untouched when none is. An unknown position, a failed
  // query, or a preset that may be the one at the position while it or the position lacks a value (before any
  // found there) matches nothing and *read (may be null) says so.
  bool MatchPresetAtCurrentPosition(int channel, PTZPreset* out, bool* read = nullptr);
  // The numbers of the cached list (the no-preset entry first), as the last answered query gave them.
  std::vector<int> GetCachedNumbers();

  PTZTolerances GetTolerances() const { return tolerances_; }
  void SetPanTolerance(float value) { tolerances_.pan = value; }
  void SetTiltTolerance(float value) { tolerances_.tilt = value; }
  void SetZoomTolerance(int value) { tolerances_.zoom = value; }

 private:
  pthread_mutex_t mutex_;
  PTZPresetSource* source_;
  const std::atomic<bool>* ptzReady_;
  std::vector<PTZPreset> cache_;
  std::atomic<int> current_{0};
  PTZTolerances tolerances_;
  std::atomic<float> zoomScale_{0.0f};  // 0: the maximum zoom was never read
};
