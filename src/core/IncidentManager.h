// The incident store: one XML file per incident in the incident folder, written when it begins and completed
// when it ends, at most IncidentFifoSize files with the oldest deleted first; and the list of started incidents.
// Callers only build XML and queue it; the writer thread writes, purges and, at start, closes files left open.
//
// Incident file: <folder>/YYYYMMDD_hhmmssmmm_<lane>_<public type>.xml (the start time; the type limited to
// [A-Za-z0-9_-]), holding one line: the "Incident" element of Vexo::Incident::ToXml with its image; a completed
// file has StopDateTimeUtc and a last child "DurationSec" (whole seconds from EventDateTimeUtc to the stop).
// Files are replaced whole (ReplaceFileContents). Other names in the folder are never touched.
//
// Threads: the started-list mutex guards the started list; the queue mutex (taken inside it, never the other way)
// guards the queue and the running flag. Stop writes everything queued before the writer ends.
//
// Bounds: a write of a file still queued takes the place of the earlier one (the file is written once, whole, in
// its first place), so the queue holds at most one write per incident and the stop writes each once. Each queued
// write counts for the client whose request made the incident (the caller's LogClientScope; none for the
// analysis's own): a client holding kClientShare writes gets its user alarms refused (ClientShareHeld) until the
// writer has taken some; an incident's end is always taken, so nothing told to a client is lost.
#pragma once

#include <pthread.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ConfigTargets.h"
#include "core/Incident.h"
#include "foundation/Thread.h"

class IncidentManager : public IThreadOperation, public IncidentConfigTarget {
 public:
  static constexpr int kDefaultFifoSize = 100;
  // Started incidents kept at most; beyond, the oldest is dropped (its file is closed at the next start).
  static constexpr size_t kMaxStarted = 256;
  // Queued writes one client's incidents may hold before its user alarms are refused.
  static constexpr int kClientShare = 8;

  IncidentManager();
  ~IncidentManager() override;
  IncidentManager(const IncidentManager&) = delete;
  IncidentManager& operator=(const IncidentManager&) = delete;

  // Creates the folder when missing and starts the writer thread (purge, then the repair of files a previous run
  // left unfinished, which a stop cuts short, then queued writes); without
  // writerThread the caller carries the writes (CarryNext) and Stop carries what is left.
  bool Start(const char* folder, bool writerThread = true);
  // Writes what is queued, then ends the writer thread.
  void Stop();
  // Whether the client (an address) holds its share of the queued writes: a user alarm it asks is refused.
  bool ClientShareHeld(const std::string& client);
  // The one judgement of a user alarm asked by the client, over any protocol: true (refused, and logged in the
  // caller's scope) while ClientShareHeld.
  bool RefusesUserAlarmOf(const std::string& client);
  // Writes queued now, and those counted for the client.
  size_t QueuedWrites();
  size_t QueuedWritesOf(const std::string& client);
  // The writer thread's step: carries out the first queued write; false when none is queued.
  bool CarryNext();

  // Keeps the begun incident (ownership passes) and, while running, queues its new file.
  void OnIncidentStart(Vexo::Incident* incident);
  // Completes the started incident that matches end: a new element (with image; the caller owns it) and, while
  // running, the file update; null when none matches.
  IXML_Node* OnIncidentStop(const Vexo::Incident& end);
  void AppendStartedIncidents(IXML_Node* node);
  bool HasStartedIncident(const char* publicType, const char* sequenceName);
  void SetSequenceName(const char* sequenceName, IXML_Node* node);
  size_t GetStartedCount();
  // Appends a copy of every started incident, in order of arrival, with that image size (no preset, no image).
  void CopyStartedIncidents(std::vector<std::unique_ptr<Vexo::Incident>>* list, int width, int height);
  // While running, queues the incident's file write (mode 1 a new file, 0 an update, any other nothing): 1;
  // otherwise 0.
  int QueueWrite(const Vexo::Incident& incident, int mode);
  // Every incident file, newest first, with DurationSec, without its image unless asked.
  void AppendIncidentFiles(IXML_Node* node, bool includeImage);

  int GetFifoSize() override { return maxFiles_.load(); }
  void SetFifoSize(int size) override { maxFiles_.store(size); }
  std::string GetFolder();

  // Incident file names of the folder, newest first.
  std::vector<std::string> ListIncidentFiles();
  // The element of an incident file, null when it does not read whole as "Incident".
  IXML_Node* ReadIncidentFile(const std::string& name);
  void PurgeFifo();
  void RepairUnfinishedFiles();

  // The file name of an incident (start stamp, else event stamp, else now).
  static std::string FileNameFor(const Vexo::Incident& incident);
  static bool IsIncidentFileName(const char* name);
  // b minus a in whole seconds of their name stamps; -1 / 1 when only a / only b is valid; 0 when neither.
  static long long CompareIncidentFileNames(const char* a, const char* b);

  void Run() override;

 private:
  // One queued file write.
  struct IncidentInfo {
    std::string name;
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> xml;
    int mode;  // 1 new file, 0 update, any other nothing
    std::string client;  // whose share it counts in; empty: the program's
    void Write(IncidentManager& store);
  };
  void ProcessWrite(IncidentInfo& info);
  bool WriteIncidentFile(const std::string& name, IXML_Node* xml);
  void DeleteIncidentFile(const std::string& name);

  std::mutex folderMutex_;
  std::string folder_;
  std::atomic<int> maxFiles_{kDefaultFifoSize};
  std::mutex startedMutex_;
  std::deque<std::unique_ptr<Vexo::Incident>> started_;
  pthread_mutex_t queueMutex_;
  pthread_cond_t queueCond_;
  std::deque<IncidentInfo> queue_;
  std::map<std::string, int> queuedPerClient_;  // under queueMutex_
  bool running_ = false;
  bool threadStarted_ = false;
  Thread thread_;
};

// The element has a "StopDateTimeUtc" child.
bool HasStopDateTime(IXML_Node* incident);
// Adds "StopDateTimeUtc" (now, ISO form) after the last child when the element has none; true when added.
bool AddStopDateTimeIfMissing(IXML_Node* incident);
// Removes the element's "Base64JPEGImage" child unless the image is wanted.
void RemoveImageUnlessWanted(IXML_Node* incident, bool wanted);
// Adds "DurationSec" when missing and EventDateTimeUtc has text: seconds to StopDateTimeUtc, or to now.
void AddDurationSec(IXML_Node* incident);
