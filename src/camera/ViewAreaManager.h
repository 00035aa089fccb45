// The view areas of the camera (image channels 1 to 8) as the analysis needs them: read from the platform
// parameters and the streamer, the selected one kept as a reference file, compared at start and every 60 s,
// checked for the minimum size, and reported through failsafe cause 0x100 and the "ViewAreaStatus" source. The
// streamer's answers are reused for kStreamerReuseNs unless the channel's stream parameters change meanwhile. A
// question the streamer does not answer changes nothing: each value (size, mirroring, rotation) keeps the last one
// read, only values read are compared or judged, the view is compared with the reference file once all of them
// have been read, and the file is written only from whole answers.
// Locks: mutex_ guards the list (held while all channels are read, streamer queries included); each view area's
// values are also under its own mutex. The state word and view state are single words.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/StreamerQuery.h"
#include "camera/ViewAreaAlarm.h"

class EventManager;
class IXML_Node;
class StatusTagStore;
struct VuParameter;

struct ChannelInfo {
  std::string resolution;  // at most 127 characters
  int width = 0;
  int height = 0;
  bool mirrorEnabled = false;
  int rotation = 0;  // -1 in the second record of a comparison is not compared
  // An answer (or the reference file) gave the value; a value never given is neither compared nor judged.
  bool sizeKnown = false;
  bool mirrorKnown = false;
  bool rotationKnown = false;

  bool AllKnown() const { return sizeKnown && mirrorKnown && rotationKnown; }
  void CopyFrom(const ChannelInfo& other) { *this = other; }
};

struct ViewArea {
  std::string name;  // at most 127 characters
  bool enabled = false;
  int channelId = 0;
  std::unique_ptr<ChannelInfo> info;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;

  // A copy of name, enabled, channel and the info's sizes, mirror and rotation (resolution left empty).
  std::unique_ptr<ViewArea> Clone();
  // Takes name, enabled, channel and the whole info of other (no info: none), each record under its own mutex.
  void CopyFrom(ViewArea& other);
  ChannelInfo ReadInfo();
};

class ViewAreaManager {
 public:
  // How long a streamer answer serves (a "GetConfig" reads every view area) while the stream stays the same.
  static constexpr int64_t kStreamerReuseNs = 1000000000;

  // The alarm is built on the device's event manager (null: never published). streamer: the dbus-send tool.
  explicit ViewAreaManager(EventManager* events, std::string streamer = "/usr/bin/dbus-send");
  virtual ~ViewAreaManager();
  ViewAreaManager(const ViewAreaManager&) = delete;
  ViewAreaManager& operator=(const ViewAreaManager&) = delete;

  // Not copied; set before Init.
  void SetAppName(const char* appName) { appName_ = appName; }
  // The image module's configured view-area name (empty: channel 1).
  void SetConfiguredName(const std::string& name);
  std::string GetConfiguredName();

  // Creates the parameter handle, reads the view areas, compares with the reference file; returns 1.
  int Init();
  void ReadImageParameters();
  std::unique_ptr<ViewArea> GetActiveViewArea();
  // The selected view area's "ViewArea" element with live "Properties", a value never read left out (the caller
  // deletes it).
  IXML_Node* ReadViewAreas();
  int FindChannel(const char* name);
  // A copy of the view area of that channel, null when none is listed.
  std::unique_ptr<ViewArea> FindByChannel(int channel);
  // The list holds a view area (enabled ones only are kept).
  bool HasViewAreas();
  // The list is not empty and holds a view area named as configured (an empty name is no name held).
  bool IsConfiguredViewAreaValid();
  std::vector<std::string> GetEnabledViewAreaNames();
  void SaveViewArea();
  // The "ViewArea" element of the given view area (null: the empty one), its "Properties" read live as for
  // ReadViewAreas; the caller deletes it.
  IXML_Node* BuildViewAreaXmlFor(ViewArea* area);
  // The reference file of the given view area (null: nothing), written as SaveViewArea writes the selected one's.
  void SaveViewAreaFor(ViewArea* area);
  IXML_Node* LoadViewAreaFile();
  static bool ViewAreaFromXml(ViewArea* area, IXML_Node* element);
  static bool SameViewArea(ViewArea* first, ViewArea* second);
  static bool HasMinimumSize(ViewArea* area);
  // The bounds HasMinimumSize judges a view of that size by: 213 by 320 for a landscape view, 320 by 200 for any
  // other, so the shorter side must reach 320 either way.
  static int MinimumWidth(const ChannelInfo& info);
  static int MinimumHeight(const ChannelInfo& info);
  // 0 or 1: bit 1 the view changed since the mask was made, bit 2 the view is below the minimum size.
  int TestStateBit(int bit) const;
  // Sets failsafe cause 0x100, the state word and the alarm: changed wins; too small adds bit 2.
  void SetViewAreaFailsafe(bool changed, bool tooSmall);
  // The 60-second check.
  void CheckViewArea();
  // Saves the reference file unless the view changed since the mask was made (then 1).
  int Shutdown();
  // Sets the status Tag "ViewAreaStatus" in the store and appends it to parent.
  void AddViewAreaStatus(StatusTagStore& store, IXML_Node* parent);
  // The channel's size and properties into info; a value the streamer does not give keeps its value and its
  // known flag, a value given sets its flag. True when both answers served whole.
  bool ReadViewSize(int channel, ChannelInfo* info);
  void ReadChannelProperties(int channel, ChannelInfo* info);
  void ClearViewAreas();
  ViewAreaAlarm& GetAlarm() { return alarm_; }
  std::string ReferencePath(int channel);

 private:
  // live: the streamer is asked again, a value it does not give keeping the area's; *whole (may be null) says
  // whether both its answers served.
  IXML_Node* BuildViewAreaXml(ViewArea* area, bool live, bool* whole = nullptr);
  // Compares the active view with the reference file (a difference with a mask in place is a change), or writes
  // the file when there is none; false when there was none.
  bool CompareWithReference();
  // What the platform parameters say of the channel's stream: its resolution, rotation and mirroring.
  std::string StreamStamp(int channel);
  void ClearViewAreasLocked();  // REQUIRES: mutex_ held

  const char* appName_ = nullptr;
  VuParameter* parameters_ = nullptr;
  std::vector<std::unique_ptr<ViewArea>> areas_;
  StreamerQuery streamer_;
  ViewAreaAlarm alarm_;
  pthread_mutex_t mutex_;
  std::string configuredName_;  // guarded by mutex_
  // The view was not read whole at start: the first check that reads it whole compares it with the reference file.
  std::atomic<bool> referencePending_{false};
};
