// Follows the clips that the camera platform records (".mkv" files with a ".xml" status file beside them, on the
// SD card or the network share): keeps the list of known clips, names the clip that starts recording after an
// incident, and posts clip notifications to every subscriber. One checker thread watches the recording index
// files; the list is guarded by the hub's clip-list mutex (taken before the incident and subscriber mutexes).
// Status file (the platform's, read only): a root with "Status" ("Recording" or "Complete"), "StartTime" and
// "StopTime" texts, read by position (YYYY?MM?DD?hh?mm?ss?mmm).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class Http;
class HttpDeviceServices;
class IXML_Node;

struct VideoClip {
  std::string path;    // the clip file on the storage
  std::string name;    // its link in the clips folder, or the name given to an incident clip
  int state = -1;      // 0 Recording, 1 Complete, -1 other
  std::string start;
  std::string stop;
  float sizeMB = 0;
  int lane = -1;
  std::string incidentType;  // public type name of an incident clip
  std::string folder;        // the clips folder

  // "VideoClip" with FileName, Path, LaneId, IncType, StartDateTimeUtc and, when complete, DurationSec and SizeMB.
  IXML_Node* ToXml() const;
  // The name without the clips folder and its slash: the name of the clip's link in that folder.
  std::string FileName() const;
  // Whether the clip bears that name, the clips folder prefix ignored on either side.
  bool HasName(const std::string& other) const;
};

// 1 Complete, 0 Recording, -1 no ".mkv" in the path, no status file or another status.
int ReadClipStatus(const std::string& clipPath, std::string* start, std::string* stop);

class HttpClipTracker {
 public:
  // Not owned: the hub (its mutexes, pending incident and posting) and the device.
  HttpClipTracker(Http* hub, HttpDeviceServices* device);
  ~HttpClipTracker();
  HttpClipTracker(const HttpClipTracker&) = delete;
  HttpClipTracker& operator=(const HttpClipTracker&) = delete;

  // Starts the checker thread; Stop ends and joins it.
  void Start();
  void Stop();
  // Posts the clip's XML to every subscriber under the path of the index: 0 "startvideoclip", 1 "stopvideoclip",
  // 2 "videocliptransferred", 3 "deletevideoclip"; nothing for another index.
  void PostClipNotification(const VideoClip& clip, int index);
  // The same under the path of the clip's state (nothing for -1).
  void PostClipStateNotification(const VideoClip& clip);
  // Asks for a check on the next pass (a recording event).
  void SetClipListChanged() { changed_ = true; }
  // One scan of the storage (the checker thread's; tests call it directly). True when the scan should be repeated
  // shortly: a recording directory has its index but no clip yet, or an incident waits and nothing new was found.
  bool CheckSequences();
  // Forgets every clip of that name and posts "deletevideoclip?name=" to VIDEOCLIP subscribers.
  void DeleteSequence(const std::string& name);
  // A new "VideoClipList" (the caller's).
  IXML_Node* ListClipsXml();
  size_t ClipCount();
  std::string CurrentClipName();
  // A storage disruption: when a clip records and onDisrupted(its path) says its storage is the disrupted one,
  // copies it to stopped and leaves no current clip (under the hub's incident mutex). Whether one was stopped.
  bool StopCurrentRecordingIf(const std::function<bool(const std::string& path)>& onDisrupted, VideoClip* stopped);
  // One cycle of the clip sender: when upload is on, the newest clip of the clips folder goes by FTP to every
  // subscriber with FTP credentials, in up to three passes passPauseMs apart; after a success its link is removed
  // and the clip forgotten. Returns whether a transfer succeeded.
  bool SendNewestClip(int passPauseMs);

 private:
  void Loop();
  void SenderLoop();
  // Waits on the stop condition; false once a stop was asked.
  bool Pause(int ms);
  struct ScanState {
    bool pending = false;  // an incident waited for its clip when the scan began
    bool found = false;    // a new clip entered the list
  };
  // Walks one level of a storage root (its entries are at depth; the root is 0), newest first; true when the scan
  // should stop.
  bool Walk(const std::string& folder, int depth, ScanState* scan);
  // Checks one clip file; true when the scan should stop.
  bool CheckClipFile(const std::string& path, bool pending, bool* found);
  std::string ClipsFolder() const;
  std::vector<std::string> IndexFiles() const;

  Http* hub_;
  HttpDeviceServices* device_;
  std::vector<VideoClip*> clips_;  // under the hub's clip-list mutex, owned
  VideoClip* current_ = nullptr;   // under the hub's incident mutex; one of clips_
  std::atomic<bool> changed_{false};
  // Checker state kept between scans (checker thread only).
  int64_t newestDirTime_ = 0;  // never lowered
  std::string currentDir_;     // the newest recording directory of the present scan
  bool clipSeen_ = false;
  bool indexSeen_ = false;
  pthread_mutex_t stopMutex_;
  pthread_cond_t stopCond_;
  bool stop_ = false;
  std::thread thread_;
  std::thread sender_;
};
