/*
 * Follows incidents from start to stop and keeps each as an XML file in one folder, bounded in
 * number. A start or stop updates the started list under startedMutex_ and queues a write under
 * queueMutex_; the writer thread, or Stop when there is none, carries the queue to disk in order.
 * Where both mutexes are needed, startedMutex_ is taken first, and file work runs with neither
 * held. Start must come before writes are queued, since they are dropped while running_ is false.
 * The file name ties a stop to its start's file and gives the age by which old files are purged.
 */
#include "core/IncidentManager.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/XmlText.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"
#include "foundation/SystemDateTime.h"

namespace {

const char kLogModule[] = "Incident";

// The caller must know that the text reaches position from; a terminator inside the range ends the
// check, as it is no digit. The cast is needed because isdigit is undefined for negative char
// values.
bool Digits(const char* text, size_t from, size_t count) {
  for (size_t k = from; k < from + count; ++k) {
    if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
  }
  return true;
}

// Checks nothing itself: callers run Digits over the same range first. From "0142", from 1 and
// count 2 give 14.
int Number(const char* text, size_t from, size_t count) {
  int value = 0;
  for (size_t k = from; k < from + count; ++k) value = value * 10 + (text[k] - '0');
  return value;
}

// The size test comes first so that Digits stays inside the text. Characters after the 17th are
// accepted and ignored.
bool IsCompactStamp(const std::string& stamp) { return stamp.size() >= 17 && Digits(stamp.c_str(), 0, 17); }

// The remainders hold each field to its width, so the stamp keeps the 17 positions that other code
// reads by offset.
std::string NowCompact() {
  SystemDateTime now;
  GetSystemDateTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", now.year % 10000, now.month % 100, now.day % 100,
                now.hour % 100, now.minute % 100, now.second % 100, now.millisecond % 1000);
  return text;
}

// Seconds since 1970 of an ISO stamp read by position (YYYY-MM-DDThh:mm:ss.mmm); false when too short.
bool IsoSeconds(const char* text, int64_t* seconds) {
  // 19 characters reach to the end of the seconds; milliseconds and zone are not read, and the
  // separators are not checked.
  if (!text || std::strlen(text) < 19) return false;
  // Each pair is the offset and length of one field.
  const size_t digits[][2] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}};
  for (const auto& d : digits) {
    if (!Digits(text, d[0], d[1])) return false;
  }
  *seconds = DateTimeFieldsToSeconds(Number(text, 0, 4), Number(text, 5, 2), Number(text, 8, 2), Number(text, 11, 2),
                                     Number(text, 14, 2), Number(text, 17, 2));
  return true;
}

// The stamp of an incident file name, YYYYMMDD_hhmmss..., in seconds.
int64_t ParseIncidentFileStamp(const char* name) {
  // The time starts at offset 9 because offset 8 holds the underscore.
  return DateTimeFieldsToSeconds(Number(name, 0, 4), Number(name, 4, 2), Number(name, 6, 2), Number(name, 9, 2),
                                 Number(name, 11, 2), Number(name, 13, 2));
}

}  // namespace

bool HasStopDateTime(IXML_Node* incident) { return incident && incident->GetChildByName("StopDateTimeUtc"); }

void RemoveImageUnlessWanted(IXML_Node* incident, bool wanted) {
  if (incident && !wanted) incident->DeleteChild("Base64JPEGImage");
}

// True only when the element was added, which tells RepairUnfinishedFiles that the file needs
// rewriting.
bool AddStopDateTimeIfMissing(IXML_Node* incident) {
  if (!incident || HasStopDateTime(incident)) return false;
  incident->AddChild(CreateXMLNode("StopDateTimeUtc", IsoStamp(NowCompact()).c_str()));
  return true;
}

// Counts whole seconds from the event time, not the start time: an event at 10:00:00 and a stop at
// 10:01:30 give 90. An existing duration is kept, and without a readable event time none is added.
void AddDurationSec(IXML_Node* incident) {
  if (!incident || incident->GetChildByName("DurationSec")) return;
  const std::string event = XmlChildText(incident, "EventDateTimeUtc");
  int64_t from = 0;
  if (event.empty() || !IsoSeconds(event.c_str(), &from)) return;
  const std::string stop = XmlChildText(incident, "StopDateTimeUtc");
  int64_t to = 0;
  // Without a readable stop time the incident counts as still going on, so its duration runs to
  // the present.
  if (stop.empty() || !IsoSeconds(stop.c_str(), &to)) to = Env::Clock().RealtimeNs() / 1000000000LL;
  incident->AddChild(CreateXMLNode("DurationSec", std::to_string(static_cast<long long>(to - from)).c_str()));
}

IncidentManager::IncidentManager() {
  pthread_mutex_init(&queueMutex_, nullptr);
  Env::InitMonotonicCond(&queueCond_);
  thread_.SetOperation(this);
}

// The writer thread uses the mutex and the condition, so it must be joined before they are
// destroyed.
IncidentManager::~IncidentManager() {
  Stop();
  pthread_cond_destroy(&queueCond_);
  pthread_mutex_destroy(&queueMutex_);
}

std::string IncidentManager::GetFolder() {
  std::lock_guard<std::mutex> lock(folderMutex_);
  return folder_;
}

// False for a null folder or while the writer thread is started. Without a writer thread, queued
// writes wait until CarryNext or Stop carries them.
bool IncidentManager::Start(const char* folder, bool writerThread) {
  if (!folder || threadStarted_) return false;
  {
    std::lock_guard<std::mutex> lock(folderMutex_);
    folder_ = folder;
  }
  MakeDirs(folder);
  pthread_mutex_lock(&queueMutex_);
  // Must be set before the thread starts: Run returns as soon as it sees an empty queue with
  // running_ false.
  running_ = true;
  pthread_mutex_unlock(&queueMutex_);
  if (!writerThread) return true;
  threadStarted_ = thread_.Start() == 0;
  return threadStarted_;
}

// Clearing running_ first refuses new writes, so the queue can only shrink from here; what it
// already holds is still written. A second call finds nothing to do.
void IncidentManager::Stop() {
  pthread_mutex_lock(&queueMutex_);
  running_ = false;
  pthread_cond_broadcast(&queueCond_);
  pthread_mutex_unlock(&queueMutex_);
  if (threadStarted_) {
    thread_.Join();
  } else {
    // No thread will empty the queue, so the caller writes what is left itself.
    while (CarryNext()) {
    }
  }
  threadStarted_ = false;
}

// Takes the start stamp, else the event stamp, else the present time. Start and stop of one
// incident get the same name as long as one of its stamps is compact, and so the stop's write
// replaces the start's file.
std::string IncidentManager::FileNameFor(const Vexo::Incident& incident) {
  std::string stamp = incident.GetStartStamp();
  if (!IsCompactStamp(stamp)) stamp = incident.GetEventStamp();
  if (!IsCompactStamp(stamp)) stamp = NowCompact();
  std::string type = incident.GetPublicTypeName();
  // Everything but ASCII-style letters, digits, "_" and "-" is replaced, so a type such as "A/B"
  // becomes "A_B" and cannot name another folder.
  for (char& c : type) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
  }
  // The 17 digits are split into 8 for the date and 9 for the time with milliseconds, the layout
  // that IsIncidentFileName and the comparison read back.
  const std::string name = stamp.substr(0, 8) + "_" + stamp.substr(8, 9) + "_" + std::to_string(incident.GetLane()) +
                           "_" + type + ".xml";
  // Keeps names within 64 characters: 60 of the name, then the 4 of the extension, which the cut
  // would otherwise lose.
  return name.size() > 64 ? name.substr(0, 60) + ".xml" : name;
}

// The length test comes first, since the fixed offsets below, and offsets 15 to 17 in
// CompareIncidentFileNames, rely on at least 23 characters.
bool IncidentManager::IsIncidentFileName(const char* name) {
  if (!name) return false;
  size_t length = std::strlen(name);
  return length >= 23 && std::strcmp(name + length - 4, ".xml") == 0 && Digits(name, 0, 8) && name[8] == '_' &&
         Digits(name, 9, 6);
}

// Negative when a comes first. The result is b's time minus a's, so a file 5 seconds newer than b
// gives -5. Names without the millisecond digits sort after all complete ones and equal among
// themselves, which keeps the order consistent for the sort.
long long IncidentManager::CompareIncidentFileNames(const char* a, const char* b) {
  const bool aValid = IsIncidentFileName(a) && Digits(a, 15, 3);
  const bool bValid = IsIncidentFileName(b) && Digits(b, 15, 3);
  if (aValid && bValid) return static_cast<long long>(ParseIncidentFileStamp(b) - ParseIncidentFileStamp(a));
  if (aValid) return -1;
  if (bValid) return 1;
  return 0;
}

// A missing or unreadable folder gives an empty list. PurgeFifo relies on the newest-first order.
std::vector<std::string> IncidentManager::ListIncidentFiles() {
  std::vector<std::string> names;
  const std::string folder = GetFolder();
  DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    if (!IsIncidentFileName(entry->d_name)) continue;
    struct stat info;
    // lstat does not follow symbolic links, so a link is skipped like a directory, even when it
    // points to a regular file.
    if (lstat((folder + "/" + entry->d_name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    names.push_back(entry->d_name);
  }
  closedir(dir);
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // Newest first; names of one second keep their directory order.
    return CompareIncidentFileNames(a.c_str(), b.c_str()) < 0;
  });
  return names;
}

// The caller owns the returned node; null means that the file could not be opened or is not one
// whole "Incident" element.
IXML_Node* IncidentManager::ReadIncidentFile(const std::string& name) {
  std::ifstream in(GetFolder() + "/" + name, std::ios::binary);
  if (!in) return nullptr;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  IXML_Node* node = CreateXMLNode(nullptr, nullptr);
  if (!node) return nullptr;
  int used = node->StringToXml(text.c_str());
  const char* root = node->GetNameRef();
  // The parser must have used the text to its last byte, so a truncated file or one with something
  // after the root is not taken for an incident.
  if (used <= 0 || static_cast<size_t>(used) != text.size() || !root || strcasecmp(root, "Incident") != 0) {
    DeleteXMLNode(node);
    return nullptr;
  }
  return node;
}

bool IncidentManager::WriteIncidentFile(const std::string& name, IXML_Node* xml) {
  const char* text = xml ? xml->XmlToStringRef() : nullptr;
  const std::string path = GetFolder() + "/" + name;
  if (text && ReplaceFileContents(path.c_str(), text, std::strlen(text), ".temp")) return true;
  LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 0, "Failed to write incident file %s", name.c_str());
  return false;
}

void IncidentManager::DeleteIncidentFile(const std::string& name) {
  DeleteFile((GetFolder() + "/" + name).c_str());
  LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 1007, "Purged incident file %s from FIFO",
           name.c_str());
}

// The list is newest first, so deleting from its end removes the oldest: with 12 files and a limit
// of 10, names[11] and names[10] go. A limit below 1 counts as 1, which keeps the newest file.
void IncidentManager::PurgeFifo() {
  const std::vector<std::string> names = ListIncidentFiles();
  const size_t max = static_cast<size_t>(std::max(1, maxFiles_.load()));
  for (size_t k = names.size(); k > max; --k) DeleteIncidentFile(names[k - 1]);
}

void IncidentManager::RepairUnfinishedFiles() {
  // The files a previous run left, listed once: this run's own files are never taken for unfinished ones.
  const std::vector<std::string> names = ListIncidentFiles();
  for (size_t k = 0; k < names.size(); ++k) {
    // A stop leaves the rest as they are (whole, without their stop time) for the next start, so a long repair
    // never holds the stop; what clients were told of meanwhile is still written.
    pthread_mutex_lock(&queueMutex_);
    const bool running = running_;
    pthread_mutex_unlock(&queueMutex_);
    if (!running) {
      LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 0,
               "Stopping: %zu incident files left to complete at the next start", names.size() - k);
      return;
    }
    const std::string& name = names[k];
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> node(ReadIncidentFile(name), DeleteXMLNode);
    // Files that cannot be read, or that already have a stop time, stay untouched. The stop time
    // added is that of the repair, as the real one is not known.
    if (!node || !AddStopDateTimeIfMissing(node.get())) continue;
    AddDurationSec(node.get());
    WriteIncidentFile(name, node.get());
  }
}

// Returns 1 when the write was queued or merged into a waiting one, 0 when the manager is not
// running and the content is dropped. The XML is built before locking, so later changes to the
// incident do not reach this write.
int IncidentManager::QueueWrite(const Vexo::Incident& incident, int mode) {
  IncidentInfo info{FileNameFor(incident), {incident.ToXml(true), DeleteXMLNode}, mode, LogClientScope::Current()};
  pthread_mutex_lock(&queueMutex_);
  const bool running = running_;
  if (running) {
    auto same = std::find_if(queue_.begin(), queue_.end(),
                             [&info](const IncidentInfo& queued) { return queued.name == info.name; });
    if (same != queue_.end()) {
      // The later content replaces the earlier, still unwritten, in its place; a new file stays new (purged after).
      same->xml = std::move(info.xml);
      // A start (1) whose stop (0) arrives before the writer gets to it stays 1, now with the
      // stop's content.
      same->mode = std::max(same->mode, info.mode);
    } else {
      // Only a new entry is counted. A merged write stays charged to the client that queued the
      // entry first, the one CarryNext takes it off again.
      if (!info.client.empty()) ++queuedPerClient_[info.client];
      queue_.push_back(std::move(info));
      pthread_cond_signal(&queueCond_);
    }
  }
  pthread_mutex_unlock(&queueMutex_);
  return running ? 1 : 0;
}

bool IncidentManager::ClientShareHeld(const std::string& client) { return QueuedWritesOf(client) >= kClientShare; }

bool IncidentManager::RefusesUserAlarmOf(const std::string& client) {
  if (!ClientShareHeld(client)) return false;
  // Its incidents wait to be written: one client's alarms never hold the writer, nor the stop, for the others.
  LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 0,
           "User alarm refused: %d incidents of this client wait to be written", kClientShare);
  return true;
}

// Leaves out the write being carried at the moment, which QueuedWritesOf still counts for its
// client.
size_t IncidentManager::QueuedWrites() {
  pthread_mutex_lock(&queueMutex_);
  const size_t count = queue_.size();
  pthread_mutex_unlock(&queueMutex_);
  return count;
}

// The program's own writes carry no client name and are not counted, so an empty name gives 0.
size_t IncidentManager::QueuedWritesOf(const std::string& client) {
  if (client.empty()) return 0;
  pthread_mutex_lock(&queueMutex_);
  auto found = queuedPerClient_.find(client);
  const size_t count = found == queuedPerClient_.end() ? 0 : static_cast<size_t>(found->second);
  pthread_mutex_unlock(&queueMutex_);
  return count;
}

// Takes ownership of the incident, also when the list is full: the oldest started one then makes
// way.
void IncidentManager::OnIncidentStart(Vexo::Incident* incident) {
  if (!incident) return;
  std::unique_ptr<Vexo::Incident> owned(incident);
  std::string dropped;
  {
    std::lock_guard<std::mutex> lock(startedMutex_);
    if (started_.size() >= kMaxStarted) {
      // The name is taken before the record is freed, and logged only after the lock is released.
      // A later stop of this incident finds no match, so OnIncidentStop returns null for it.
      dropped = FileNameFor(*started_.front());
      started_.pop_front();
    }
    // Must come before the move, which leaves owned empty. Holding startedMutex_ across both steps
    // keeps a matching stop from queueing its write ahead of this one.
    QueueWrite(*owned, 1);
    started_.push_back(std::move(owned));
  }
  if (!dropped.empty()) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 0,
             "Too many started incidents: %s is no longer followed", dropped.c_str());
  }
}

// Only the stop stamp is taken from end; the rest, image included, comes from the started record.
// The caller owns the returned element, and null means that no started incident matched.
IXML_Node* IncidentManager::OnIncidentStop(const Vexo::Incident& end) {
  std::lock_guard<std::mutex> lock(startedMutex_);
  auto found = std::find_if(started_.begin(), started_.end(),
                            [&end](const std::unique_ptr<Vexo::Incident>& s) { return s->IsSameIncident(end); });
  if (found == started_.end()) return nullptr;
  (*found)->SetStopStamp(end.GetStopStamp());
  IXML_Node* xml = (*found)->ToXml(true);
  QueueWrite(**found, 0);
  started_.erase(found);
  return xml;
}

// Images are left out here, even when a record holds one.
void IncidentManager::AppendStartedIncidents(IXML_Node* node) {
  if (!node) return;
  std::lock_guard<std::mutex> lock(startedMutex_);
  for (const auto& incident : started_) node->AddChild(incident->ToXml(false));
}

bool IncidentManager::HasStartedIncident(const char* publicType, const char* sequenceName) {
  if (!publicType || !sequenceName) return false;
  std::lock_guard<std::mutex> lock(startedMutex_);
  for (const auto& incident : started_) {
    if (std::strcmp(incident->GetPublicTypeName(), publicType) == 0 && incident->GetSequenceName() == sequenceName)
      return true;
  }
  return false;
}

// Names only incidents that have no sequence yet, and adds just those to node, which may be null.
// No write is queued here: the name reaches the file with the stop's content.
void IncidentManager::SetSequenceName(const char* sequenceName, IXML_Node* node) {
  if (!sequenceName) return;
  std::lock_guard<std::mutex> lock(startedMutex_);
  for (const auto& incident : started_) {
    if (!incident->GetSequenceName().empty()) continue;
    incident->SetSequenceName(sequenceName);
    if (node) node->AddChild(incident->ToXml(false));
  }
}

size_t IncidentManager::GetStartedCount() {
  std::lock_guard<std::mutex> lock(startedMutex_);
  return started_.size();
}

// Hands out independent copies, so the caller can use them without the lock; width and height
// replace the original image size.
void IncidentManager::CopyStartedIncidents(std::vector<std::unique_ptr<Vexo::Incident>>* list, int width,
                                           int height) {
  if (!list) return;
  std::lock_guard<std::mutex> lock(startedMutex_);
  for (const auto& incident : started_) list->push_back(std::make_unique<Vexo::Incident>(*incident, width, height));
}

void IncidentManager::AppendIncidentFiles(IXML_Node* node, bool includeImage) {
  if (!node) return;
  for (const std::string& name : ListIncidentFiles()) {
    IXML_Node* incident = ReadIncidentFile(name);
    if (!incident) continue;
    // Changes only the node in memory. An incident file without a stop time therefore gets a
    // longer duration at each later reading.
    AddDurationSec(incident);
    RemoveImageUnlessWanted(incident, includeImage);
    node->AddChild(incident);
  }
}

// Mode 1 is a new file, which can push the folder over its limit and so is followed by a purge.
// Mode 0 rewrites a stopped incident's file, normally already there, and adds the duration first.
void IncidentManager::IncidentInfo::Write(IncidentManager& store) {
  if (mode == 1) {
    store.WriteIncidentFile(name, xml.get());
    store.PurgeFifo();
  } else if (mode == 0) {
    AddDurationSec(xml.get());
    store.WriteIncidentFile(name, xml.get());
  }
}

void IncidentManager::ProcessWrite(IncidentInfo& info) { info.Write(*this); }

// Writes the oldest queued entry and returns false only when there is none. The lock is released
// during the write, so queueing does not wait for the disk; a write of the same name arriving
// meanwhile becomes a new entry and is carried later.
bool IncidentManager::CarryNext() {
  pthread_mutex_lock(&queueMutex_);
  if (queue_.empty()) {
    pthread_mutex_unlock(&queueMutex_);
    return false;
  }
  IncidentInfo info = std::move(queue_.front());
  queue_.pop_front();
  // Taken off the client's share once written: a write that is slow keeps its place counted.
  pthread_mutex_unlock(&queueMutex_);
  ProcessWrite(info);
  if (!info.client.empty()) {
    pthread_mutex_lock(&queueMutex_);
    auto found = queuedPerClient_.find(info.client);
    // The entry goes when its count reaches 0, so the map holds only clients with writes
    // outstanding.
    if (found != queuedPerClient_.end() && --found->second <= 0) queuedPerClient_.erase(found);
    pthread_mutex_unlock(&queueMutex_);
  }
  return true;
}

// Purging first spares the repair work on files about to be deleted. Both run before the first
// queued write, and incidents reported meanwhile wait in the queue.
void IncidentManager::Run() {
  PurgeFifo();
  RepairUnfinishedFiles();
  for (;;) {
    pthread_mutex_lock(&queueMutex_);
    while (queue_.empty() && running_) pthread_cond_wait(&queueCond_, &queueMutex_);
    // Checks the queue and not running_, so everything queued before a stop is written before the
    // thread ends.
    const bool done = queue_.empty();  // stopped with nothing left to write
    pthread_mutex_unlock(&queueMutex_);
    if (done) return;
    CarryNext();
  }
}
