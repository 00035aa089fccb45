// The PTZ presets with one detection mask each: the platform's PTZ events, the activation of the current preset
// (active-mask links, preset list, failsafe cause 0x080 and the "PtzStatus" alarm), the mask file family, waiting
// mask files queued for the analysis, snapshots and the preset answers of the other parts.
// Locks: mutex_ guards the pending activation and the mask-file expression and is held through a whole
// activation; it is taken before the preset list's mutex. The event callbacks run on the event library's thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/PTZPresetAlarm.h"
#include "camera/PTZPresetListManager.h"
#include "foundation/XRegex.h"

class ByteBuffer;
class DeviceID;
class EventManager;
class IXML_Node;
class PTZLibraryInfo;
class PTZPresetSource;
class StatusTagStore;
struct VuEvent;
struct VuEventHandler;

// What SetPresetReached receives: whether a preset was reached and its number (0: none).
struct PTZPresetReached {
  bool reached = false;
  int number = 0;
};

// One mask-folder file for the file lists: its name and size in megabytes.
struct MaskFileInfo {
  std::string name;
  double sizeMB = 0;
};

// Asks the running analysis for the current mask and image (the preset in use of the preset list).
class CurrentMaskRequester {
 public:
  virtual ~CurrentMaskRequester() = default;
  // True when the analysis answered; the texts are then those of the answer (empty when it lacked them).
  virtual bool RequestMaskAndSnapshot(bool includeMask, bool includeImage, std::string* maskBase64,
                                      std::string* snapshotBase64) = 0;
};

class PTZPresetManager {
 public:
  // Makes the mask folder. identity gives the device name of queued mask messages; source may be null (no
  // PTZ library). None is owned.
  PTZPresetManager(EventManager* events, DeviceID* identity, PTZPresetSource* source);
  virtual ~PTZPresetManager();
  PTZPresetManager(const PTZPresetManager&) = delete;
  PTZPresetManager& operator=(const PTZPresetManager&) = delete;

  // Binds the camera's PTZ library "libvuptz.so" (owned) as the source.
  PTZPresetManager(EventManager* events, DeviceID* identity);

  // Keeps the channel, starts the library, reads the zoom limit, subscribes the PTZ events and waits at most
  // 1.1 s (on the Env clock) for a first one. False when the library or the event handler cannot be used (then
  // every mask-file name is rejected).
  bool Init(int channel);
  // Stops the library when it was started here and ends the subscriptions: no callback runs once it returns.
  int Shutdown();

  // Carries out a requested activation (main thread): links, preset list, purge, log 15003, cause 0x080 and
  // alarm. True when the current preset changed.
  bool ActivateCurrentPreset();
  void SetPresetReached(const PTZPresetReached& reached);
  // The preset at the live position (see PTZPresetListManager::MatchPresetAtCurrentPosition) once activated and
  // ready; false with out untouched otherwise. *read (may be null) is false when the position or the presets
  // could not be read, or a preset lacking a value may be where the camera is, so that nothing is known of where
  // the camera is.
  bool DetectPresetChange(PTZPreset* out, bool* read = nullptr);
  void StoreCurrentLocation();
  bool IsActiveMaskMissing();
  bool IsMaskValidated(int number);
  void RemoveOrphanSnapshots();
  // The 60-second check: requests the preset the camera rests at while no preset is current.
  void CheckPresets();
  bool IsEventPending();
  int GetMoveState() const { return moveState_.load(); }
  void SetMoveState(int state) { moveState_ = state; }
  bool IsActivated() const { return activated_.load(); }
  bool IsPtzReady() const { return ptzReady_.load(); }

  PTZTolerances GetTolerances() { return list_.GetTolerances(); }
  void SetPanTolerance(float value) { list_.SetPanTolerance(value); }
  void SetTiltTolerance(float value) { list_.SetTiltTolerance(value); }
  void SetZoomTolerance(int value) { list_.SetZoomTolerance(value); }
  bool GetOutOfPresetAsFailsafe() const { return outOfPresetIsFailsafe_.load(); }

  // Preset answers for the other parts.
  IXML_Node* GetCurrentPresetXml();
  // The presets the library lists; when its query fails, those of the last activation's list.
  int QueryPresets(std::vector<PTZPreset>& out);
  void BuildPresetListXml(IXML_Node* parent, bool includeMask, bool includeImage);
  void AppendPresetListXml(IXML_Node* parent);
  // New Base64 text (array delete) of "masque<N>.xml", else of the default analysis configuration, else null.
  char* ReadMaskBase64(int number);
  void AddPresetImages(int number, IXML_Node* element, bool inUse, bool includeMask, bool includeImage);
  bool ListMaskFiles(std::vector<MaskFileInfo>& out);
  static bool MakeMaskFileInfo(const char* name, MaskFileInfo* out);
  // Sets the status Tags "ActivePtzPreset" and "PtzStatus" in the store and appends them to parent.
  void AddPtzStatus(StatusTagStore& store, IXML_Node* parent);
  // The device's default analysis configuration text (empty: none) and the running analysis; not owned.
  void SetDefaultConfigProvider(std::function<std::string()> provider) { defaultConfig_ = std::move(provider); }
  void SetCurrentMaskRequester(CurrentMaskRequester* requester) { maskRequester_ = requester; }

  // True for the whole name "masque.xml", or "masque<N>.xml" with N a cached preset.
  bool PresetFromMaskFileName(const char* name);
  // N of "masque<N>.xml" (0 for "masque.xml"), -1 for any other name.
  int PresetNumberFromMaskFileName(const char* name);

  // Stores the preset's location anew, re-checks the locations and sets cause 0x080 and the alarm;
  // false when the preset is not listed or a query fails (then nothing is stored or judged from it).
  bool UpdatePresetState(int number, bool force);
  // Writes the JPEG as that cached preset's snapshot (through a temporary file and a rename).
  bool SaveSnapshot(int number, ByteBuffer* jpeg);
  // New Base64 text (array delete) of a preset's snapshot; null when the preset or the file is missing.
  char* ReadSnapshotBase64(int number);
  char* GetPresetSnapshotBase64(const char* presetName);
  // Copies at most size characters of the current preset's name (terminated); returns buffer.
  char* GetCurrentPresetName(char* buffer, int size);

  // Queue a waiting "masque<N>.xml.tmp" / "masque<N>.restore.xml" of the current preset for the analysis and
  // remove it; a file that does not parse stays for the next try.
  void UpdateForSetMaskChanges();
  void SendRestoredMask();
  // Queues a VNX message (source and dest the device name) holding a copy of mask; false when refused.
  bool QueueMaskForImageProcessing(IXML_Node* mask);

  // Keeps the flag and sets cause 0x080 from it and the current preset's location; when the locations cannot be
  // read the cause is only raised by the out-of-preset rule, never judged from the failure.
  void SetOutOfPresetAsFailsafe(bool flag);
  // The PTZReady subscription Init makes; false before Init made the event handler (or after Shutdown). Made once:
  // a later call keeps the one there is.
  bool SubscribeReadyEvent();
  PTZPresetListManager* GetPresetList() { return &list_; }
  PTZPresetAlarm& GetAlarm() { return alarm_; }
  int GetCurrentPresetNumber() const { return list_.GetCurrentPresetNumber(); }

 private:
  // Failsafe cause 0x080 and the alarm state from the current situation; read false: the locations were not read,
  // and what depends on them stays.
  void ApplyPresetState(bool read, bool changed, bool currentChanged);
  bool QueueMaskFile(const char* suffix, bool restore);
  void MakeActiveLinks(int number);  // REQUIRES: mutex_ held
  void RemoveFilesOfDeletedPresets();  // REQUIRES: mutex_ held
  bool Subscribe(const char* kind, bool perChannel, void (*callback)(unsigned, VuEvent*, void*), unsigned* id);
  static void OnReadyEvent(unsigned subscription, VuEvent* event, void* self);
  static void OnPresetEvent(unsigned subscription, VuEvent* event, void* self);
  static void OnMoveEvent(unsigned subscription, VuEvent* event, void* self);

  DeviceID* identity_;
  std::unique_ptr<PTZLibraryInfo> library_;
  PTZPresetSource* source_;
  pthread_mutex_t mutex_;
  pthread_cond_t eventArrived_;
  bool eventPending_ = false;  // guarded by mutex_
  int pendingPreset_ = 0;      // guarded by mutex_
  std::atomic<int> moveState_{0};
  bool libraryStarted_ = false;
  VuEventHandler* handler_ = nullptr;
  unsigned presetsSubscription_ = 0;
  unsigned readySubscription_ = 0;
  unsigned moveSubscription_ = 0;
  std::function<std::string()> defaultConfig_;
  CurrentMaskRequester* maskRequester_ = nullptr;
  int channel_ = 1;
  std::atomic<bool> activated_{false};
  std::atomic<bool> ptzReady_{false};
  std::atomic<bool> outOfPresetIsFailsafe_{true};
  // The mask-file expression is compiled (by a successful Init); guarded by mutex_.
  bool expressionReady_ = false;
  XRegex maskExpression_;
  PTZPresetListManager list_;
  PTZPresetAlarm alarm_;
};
