// The PTZ presets with one detection mask each: current preset, mask-file name checks, snapshots, waiting mask
// files queued for the analysis, failsafe cause 0x080 and the "PtzStatus" alarm (PTZ events come with the platform).
#pragma once

#include <pthread.h>

#include <atomic>
#include <vector>

#include "camera/PTZPresetAlarm.h"
#include "camera/PTZPresetListManager.h"
#include "foundation/XRegex.h"

class ByteBuffer;
class DeviceID;
class EventManager;
class IXML_Node;
class PTZPresetSource;

class PTZPresetManager {
 public:
  // Makes the mask folder. identity gives the device name of queued mask messages; source may be null (no
  // PTZ library). None is owned.
  PTZPresetManager(EventManager* events, DeviceID* identity, PTZPresetSource* source);
  virtual ~PTZPresetManager();
  PTZPresetManager(const PTZPresetManager&) = delete;
  PTZPresetManager& operator=(const PTZPresetManager&) = delete;

  // Keeps the channel; false when the PTZ library cannot be used (then every mask-file name is rejected).
  bool Init(int channel);

  // True for the whole name "masque.xml", or "masque<N>.xml" with N a cached preset.
  bool PresetFromMaskFileName(const char* name);
  // N of "masque<N>.xml" (0 for "masque.xml"), -1 for any other name.
  int PresetNumberFromMaskFileName(const char* name);

  // Stores the preset's location anew, re-checks the locations and sets cause 0x080 and the alarm;
  // false (nothing changed) when the preset is not listed.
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

  void SetOutOfPresetAsFailsafe(bool flag);
  PTZPresetListManager* GetPresetList() { return &list_; }
  PTZPresetAlarm& GetAlarm() { return alarm_; }
  int GetCurrentPresetNumber() const { return list_.GetCurrentPresetNumber(); }

 private:
  // Failsafe cause 0x080 and the alarm state from the current situation.
  void ApplyPresetState(bool changed, bool currentChanged);
  bool QueueMaskFile(const char* suffix, bool restore);

  DeviceID* identity_;
  pthread_mutex_t mutex_;
  int channel_ = 1;
  std::atomic<bool> activated_{false};
  std::atomic<bool> ptzReady_{false};
  std::atomic<bool> outOfPresetIsFailsafe_{true};
  // The library is there (before Init) and, after Init, the mask-file expression compiled.
  bool expressionReady_ = false;
  XRegex maskExpression_;
  PTZPresetListManager list_;
  PTZPresetAlarm alarm_;
};
