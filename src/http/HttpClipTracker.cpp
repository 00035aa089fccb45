/*
 * Tracks recorded video clips on the network share and the SD card, announces their changes to
 * subscribers and uploads them by FTP. One thread polls the index files and, on a change or a
 * waiting incident, walks the storage; each .mkv found goes through CheckClipFile, which updates
 * the list or takes the clip in. A second thread sends the newest linked clip to the FTP receivers
 * and then drops its link. Links in the clips folder tie the two together: a clip without one is
 * taken in only for an incident. The list is guarded by the hub's clip-list mutex, the current
 * recording by its incident mutex, locked in that order.
 */
#include "http/HttpClipTracker.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "core/IncidentVocabulary.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"
#include "foundation/PercentEncoding.h"
#include "http/HTTPSubscriber.h"
#include "http/Http.h"
#include "http/HttpDeviceServices.h"
#include "http/HttpFileName.h"
#include "http/HttpXml.h"

namespace {

constexpr const char* kSourceFile = "Dir_Fwk_CommHTTP/Sources/http";
// The request path of a clip notification, as the platform's request buffer holds it.
constexpr size_t kMaxRequestPath = 1024;
// Rescans of one check while a recording has begun without its clip file or an incident waits for its clip.
constexpr int kMaxRescans = 50;
// The clip notifications by index: a clip's state (0 Recording, 1 Complete), then its transfer and its deletion.
const char* const kClipPaths[] = {"startvideoclip", "stopvideoclip", "videocliptransferred", "deletevideoclip"};

using XmlTree = std::unique_ptr<IXML_Node, int (*)(IXML_Node*)>;

// A missing element or child reads as an empty text, the same as an empty child. The buffer from
// GetText is released here, so the text is copied first.
std::string ChildText(IXML_Node* element, const char* name) {
  IXML_Node* child = element ? element->GetChildByName(name) : nullptr;
  char* text = child ? child->GetText() : nullptr;
  std::string result = text ? text : "";
  DeleteXMLBuffer(text);
  return result;
}

// Seconds since the epoch of a time text read by position; -1 when it is too short or not digits.
int64_t TimeTextSeconds(const std::string& t) {
  // The shortest full text has 19 characters, as in "1970-01-01T00:00:00". The separators are
  // skipped, not checked.
  if (t.size() < 19) return -1;
  auto number = [&](size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      value = value * 10 + (t[i] - '0');
    }
    return value;
  };
  int y = number(0, 4), m = number(5, 2), d = number(8, 2), hh = number(11, 2), mm = number(14, 2),
      ss = number(17, 2);
  if (y < 0 || m < 1 || m > 12 || d < 1 || hh < 0 || mm < 0 || ss < 0) return -1;
  // Days from the civil date (proleptic Gregorian).
  y -= m <= 2;
  // Years are counted from March, so that a leap day falls at the end. For 1970-01-01, y is 1969,
  // era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 gives day 0.
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  return days * 86400 + hh * 3600 + mm * 60 + ss;
}

// A missing file gives 0, so an index that appears later counts as newer than the time remembered
// for it.
int64_t ModifiedSeconds(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : 0;
}

// Entries of a folder, newest first by modification time; links are not followed.
std::vector<std::pair<std::string, struct stat>> NewestFirst(const std::string& folder) {
  std::vector<std::pair<std::string, struct stat>> entries;
  // A folder that cannot be opened gives an empty list, which callers treat like an empty folder.
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    std::string path = folder + "/" + entry->d_name;
    struct stat info;
    // An entry that vanishes between readdir and lstat is left out.
    if (lstat(path.c_str(), &info) == 0) entries.emplace_back(path, info);
  }
  closedir(dir);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.second.st_mtime > b.second.st_mtime; });
  return entries;
}

bool EndsWith(const std::string& text, const char* suffix) {
  size_t n = strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// A platform clip file name "/YYYYMMDD_hhmmss...": the incident clip name is built from these digits.
bool HasDatedName(const std::string& base) {
  // Position 0 is the slash, 1 to 8 the date, 9 a separator that may be any character, and 10 to
  // 15 the time, as in "/20240131_235959.mkv". CheckClipFile indexes the name by these positions,
  // so this test has to come first.
  if (base.size() < 16 || base[0] != '/') return false;
  for (size_t i = 1; i <= 15; ++i) {
    if (i == 9) continue;
    if (base[i] < '0' || base[i] > '9') return false;
  }
  return true;
}

// Lets a full link path and a bare file name compare equal. The slash is part of the comparison:
// with folder "/clips", "/clips/a.mkv" becomes "a.mkv" but "/clips2/a.mkv" stays whole.
std::string WithoutFolder(const std::string& name, const std::string& folder) {
  if (!folder.empty() && name.compare(0, folder.size() + 1, folder + "/") == 0) return name.substr(folder.size() + 1);
  return name;
}

// The clip's link in the clips folder, to its file; a link (or file) already there stays. A name that is not one
// plain file name is refused, so nothing is made outside the folder.
void LinkClip(const VideoClip& clip) {
  const std::string name = clip.FileName();
  if (clip.folder.empty() || !IsPlainClientFileName(name.c_str())) {
    LogEvent(kSourceFile, 1, "system", -1, "VideoClip", LogTypeError, 0, "No link for video clip - %.128s",
             name.c_str());
    return;
  }
  const std::string link = clip.folder + "/" + name;
  // EEXIST is no error, because this runs again at each state change of a clip.
  if (symlink(clip.path.c_str(), link.c_str()) != 0 && errno != EEXIST) {
    LogEvent(kSourceFile, 1, "system", -1, "VideoClip", LogTypeError, 0, "Cannot link video clip %s to %s: %s",
             link.c_str(), clip.path.c_str(), strerror(errno));
  }
}

}  // namespace

// Reads the status file beside the clip, "x.xml" for "x.mkv". Returns 1 for a complete clip, 0 for
// one being recorded and -1 when the file is absent, too large, unparsable or says something else.
int ReadClipStatus(const std::string& clipPath, std::string* start, std::string* stop) {
  size_t at = clipPath.find(".mkv");
  if (at == std::string::npos) return -1;
  std::ifstream in(clipPath.substr(0, at) + ".xml", std::ios::binary);
  if (!in) return -1;
  // A status file is a few lines; anything far larger is not one.
  constexpr std::streamsize kMaxStatusBytes = 64 * 1024;
  std::string text(static_cast<size_t>(kMaxStatusBytes) + 1, '\0');
  // One byte more than the limit is asked for, so that a file of exactly 64 KiB passes and a
  // larger one shows itself. A short read sets the stream's fail state, so gcount is what counts
  // here.
  in.read(&text[0], kMaxStatusBytes + 1);
  if (in.gcount() > kMaxStatusBytes) return -1;
  text.resize(static_cast<size_t>(in.gcount()));
  XmlTree root(ImportXMLNode(text.c_str()), DeleteXMLNode);
  if (!root) return -1;
  // An absent time element leaves the caller's text as it was.
  if (root->GetChildByName("StartTime")) *start = ChildText(root.get(), "StartTime");
  if (root->GetChildByName("StopTime")) *stop = ChildText(root.get(), "StopTime");
  std::string status = ChildText(root.get(), "Status");
  return status == "Complete" ? 1 : status == "Recording" ? 0 : -1;
}

std::string VideoClip::FileName() const { return WithoutFolder(name, folder); }

bool VideoClip::HasName(const std::string& other) const { return FileName() == WithoutFolder(other, folder); }

// Builds a new element that the caller must free, or null. Callers in this class hold the
// clip-list mutex, since the clip's fields change under it.
IXML_Node* VideoClip::ToXml() const {
  IXML_Node* clip = CreateXMLNode("VideoClip", nullptr);
  if (clip == nullptr) return nullptr;
  auto add = [&](const char* element, const std::string& text) {
    clip->AddChild(CreateXMLNode(element, text.empty() ? nullptr : text.c_str()));
  };
  std::string fileName = FileName();
  add("FileName", fileName);
  add("Path", folder);
  // A lane of -1 means that none is known, and the element is left out.
  if (lane != -1) add("LaneId", std::to_string(lane));
  if (!incidentType.empty()) {
    add("IncType", incidentType);
  } else {
    // The type word of a platform name: after the fourth '_' up to the first '.'.
    size_t at = 0;
    int underscores = 0;
    // In "C1_VURO_31012024_235959_User.mkv" the fourth '_' is the one before "User", so at ends on
    // the 'U' and the word below is "User". A name with fewer underscores gets no IncType.
    while (underscores < 4 && (at = fileName.find('_', at)) != std::string::npos) {
      ++underscores;
      ++at;
    }
    if (underscores == 4) {
      std::string word = fileName.substr(at, fileName.find('.', at) - at);
      add("IncType", IncidentPublicTypeName(word.c_str()));
    }
  }
  add("StartDateTimeUtc", start);
  if (state == 1) {
    int64_t from = TimeTextSeconds(start);
    int64_t to = TimeTextSeconds(stop);
    // When either time cannot be read the duration is given as 0; a start at 10:00:00 and a stop
    // at 10:01:30 on the same day give 90.
    add("DurationSec", std::to_string(from >= 0 && to >= 0 ? to - from : 0));
    char size[32];
    snprintf(size, sizeof(size), "%.3f", static_cast<double>(sizeMB));
    add("SizeMB", size);
  }
  return clip;
}

HttpClipTracker::HttpClipTracker(Http* hub, HttpDeviceServices* device) : hub_(hub), device_(device) {
  pthread_mutex_init(&stopMutex_, nullptr);
  // The condition runs on the monotonic clock because Pause computes its deadline from
  // MonotonicNs.
  Env::InitMonotonicCond(&stopCond_);
}

HttpClipTracker::~HttpClipTracker() {
  // Both threads must have ended before the clips they use are deleted.
  Stop();
  for (VideoClip* clip : clips_) delete clip;
  pthread_cond_destroy(&stopCond_);
  pthread_mutex_destroy(&stopMutex_);
}

void HttpClipTracker::Start() {
  if (thread_.joinable()) return;
  // Cleared before the threads exist, otherwise their first Pause after an earlier Stop would end
  // them at once.
  stop_ = false;
  thread_ = std::thread([this] { Loop(); });
  sender_ = std::thread([this] { SenderLoop(); });
}

// Waits ms milliseconds and returns true, or returns false as soon as Stop is called. Both loops
// use the result as their condition to go on.
bool HttpClipTracker::Pause(int ms) {
  pthread_mutex_lock(&stopMutex_);
  int64_t until = Env::Clock().MonotonicNs() + static_cast<int64_t>(ms) * 1000000LL;
  // The deadline is absolute, so a spurious wakeup goes back to waiting without lengthening the
  // pause.
  while (!stop_ && Env::Clock().WaitUntil(&stopCond_, &stopMutex_, until) != ETIMEDOUT) {
  }
  bool running = !stop_;
  pthread_mutex_unlock(&stopMutex_);
  return running;
}

void HttpClipTracker::SenderLoop() {
  // The pause is chosen anew in each round: one second while upload is on and somebody subscribes,
  // ten seconds otherwise.
  while (Pause(device_ && device_->IsAutomaticVideoClipUpload() && hub_->SubscriberCount() > 0 ? 1000 : 10000)) {
    SendNewestClip(10000);
  }
}

// Sends the clip whose file was modified last to the FTP receivers, in up to three passes with
// passPauseMs between them. Returns true when at least one receiver got it.
bool HttpClipTracker::SendNewestClip(int passPauseMs) {
  if (device_ == nullptr || !device_->IsAutomaticVideoClipUpload()) return false;
  printf("sending_loop...\n");
  std::string folder = ClipsFolder();
  if (folder.empty()) return false;
  MakeDirs(folder.c_str());
  std::string newest;
  int64_t newestTime = -1;
  for (const auto& entry : NewestFirst(folder)) {
    if (!EndsWith(entry.first, ".mkv")) continue;
    struct stat target;
    // stat follows the link, so a failure means that the clip behind it cannot be reached; the
    // link is removed and the clip forgotten.
    if (stat(entry.first.c_str(), &target) != 0) {
      unlink(entry.first.c_str());
      DeleteSequence(entry.first);
      continue;
    }
    // The time of the clip file decides, not that of the link. On a tie the first entry stays,
    // which is the one with the newer link.
    if (static_cast<int64_t>(target.st_mtime) > newestTime) {
      newestTime = target.st_mtime;
      newest = entry.first;
      printf("new newest=> %s | %s\n", entry.first.c_str(), entry.first.c_str());
    }
  }
  if (newest.empty()) return false;
  std::string xmlText;
  // The description is rendered now, under the mutex, because the clip may be gone from the list
  // once the transfers end. The mutex is not held during them.
  pthread_mutex_lock(hub_->ClipListMutex());
  for (VideoClip* clip : clips_) {
    if (!clip->HasName(newest)) continue;
    XmlTree xml(clip->ToXml(), DeleteXMLNode);
    char* text = xml ? xml->XmlToString() : nullptr;
    if (text) xmlText = text;
    DeleteXMLBuffer(text);
  }
  pthread_mutex_unlock(hub_->ClipListMutex());
  printf("sequence to be sent => %s\n", newest.c_str());

  // Copies of the receivers: a subscriber may expire during the transfers.
  std::vector<FtpTarget> targets = hub_->FtpTargets();
  bool sent = false;
  for (int pass = 3; pass > 0 && !targets.empty(); --pass) {
    printf("nbTry=%d %s\n", pass, newest.c_str());
    // A receiver that got the file is erased from targets, so later passes try only those that
    // failed.
    for (auto it = targets.begin(); it != targets.end();) {
      char target[1024];
      ssize_t n = readlink(newest.c_str(), target, sizeof(target) - 1);
      struct stat info;
      // readlink does not terminate its result, so the end is set before stat uses it. If the link
      // or its file is gone or its storage is disrupted, this pass ends and the receivers left
      // wait for the next one.
      if (n <= 0 || (target[n] = '\0', stat(target, &info) != 0) || device_->IsStorageDisruptedForPath(target)) {
        break;
      }
      LogEvent(kSourceFile, 1, "system", -1, "VideoClip", LogTypeEvent, 524, "Start remote transfer of %s to ftp://%s@%s:%d",
               newest.c_str(), it->ftpUser.c_str(), it->ip.c_str(), it->ftpPort);
      if (device_->PutFile(newest, it->ip, it->ftpPort, it->ftpUser, it->ftpPass) != 0) {
        ++it;
        continue;
      }
      LogEvent(kSourceFile, 1, "system", -1, "VideoClip", LogTypeEvent, 525,
               "Successfully finished remote transfer of %s to ftp://%s@%s:%d.", newest.c_str(), it->ftpUser.c_str(),
               it->ip.c_str(), it->ftpPort);
      if (it->videoClipMode) {
        hub_->PostToSubscriber(it->ip, it->port, "videocliptransferred", xmlText.empty() ? nullptr : xmlText.c_str());
      }
      sent = true;
      it = targets.erase(it);
    }
    // There is no pause after the last pass, and a stop during the pause gives up the remaining
    // ones.
    if (!targets.empty() && pass > 1 && !Pause(passPauseMs)) break;
  }
  // One delivery is enough to retire the clip. Only the link is removed; the recording on the
  // storage stays.
  if (sent) {
    unlink(newest.c_str());
    sync();
    DeleteSequence(newest);
  }
  return sent;
}

// May be called more than once, as the destructor calls it again. The flag is set under the mutex
// so that a thread about to wait cannot miss the wakeup, and the joins come after the unlock
// because Pause needs that mutex to return.
void HttpClipTracker::Stop() {
  pthread_mutex_lock(&stopMutex_);
  stop_ = true;
  pthread_cond_broadcast(&stopCond_);
  pthread_mutex_unlock(&stopMutex_);
  if (thread_.joinable()) thread_.join();
  if (sender_.joinable()) sender_.join();
}

std::string HttpClipTracker::ClipsFolder() const {
  const char* folder = GetVideoClipsDir();
  return folder ? folder : std::string();
}

// The recording indexes of the network share and the SD card; a changed modification time on
// either is what makes Loop scan.
std::vector<std::string> HttpClipTracker::IndexFiles() const {
  std::string name = device_ ? device_->GetDeviceName() : std::string();
  return {Env::RootPath("/var/spool/storage/NetworkShare/vuro-" + name + "/index.db"),
          Env::RootPath("/var/spool/storage/SD_DISK/index.db")};
}

void HttpClipTracker::Loop() {
  std::vector<std::string> indexes = IndexFiles();
  std::vector<int64_t> known;
  // Taken before the loop, so what the indexes held at the start does not itself set off a scan.
  for (const std::string& index : indexes) known.push_back(ModifiedSeconds(index));
  while (Pause(100)) {
    bool pending = !hub_->GetPendingIncidentType().empty();
    // The flag is cleared before the scan, so a change reported during it triggers another one.
    // The exchange stands first in the expression so that it runs even when an incident is
    // pending.
    bool check = changed_.exchange(false) || pending;
    for (size_t i = 0; i < indexes.size(); ++i) {
      int64_t now = ModifiedSeconds(indexes[i]);
      if (now > known[i]) {
        known[i] = now;
        check = true;
      }
    }
    if (!check) continue;
    // Rescans pause between them and end with the stop or after a bound: the next index change starts anew.
    for (int rescans = 0; CheckSequences() && rescans < kMaxRescans && Pause(100); ++rescans) {
    }
    // After a scan without a waiting incident the thread rests half a second more; with one it
    // goes straight to the next round, since the clip may appear at any moment.
    if (!pending && !Pause(500)) break;
  }
}

// Drops dead links, then walks the storage roots. Returns true when the scan should be repeated
// soon; Loop then does so up to 50 times with 100 ms between, about five seconds of waiting.
bool HttpClipTracker::CheckSequences() {
  std::string folder = ClipsFolder();
  if (folder.empty()) return false;
  MakeDirs(folder.c_str());
  // Links whose clip is gone.
  for (const auto& entry : NewestFirst(folder)) {
    struct stat target;
    // The entry's own type comes from lstat while stat follows it, so this picks out links whose
    // target cannot be reached.
    if (S_ISLNK(entry.second.st_mode) && stat(entry.first.c_str(), &target) != 0) {
      unlink(entry.first.c_str());
      DeleteSequence(entry.first);
    }
  }
  printf("check sequences [begin]\n");
  ScanState scan;
  scan.pending = !hub_->GetPendingIncidentType().empty();
  // newestDirTime_ is kept from earlier scans, so only a directory at least as new as the newest
  // one seen so far becomes currentDir_. clipSeen_ and indexSeen_ are set back at that moment and
  // mean nothing while currentDir_ is empty.
  currentDir_.clear();
  printf("@@@@@##### Check NFS and SD\n");
  std::string name = device_ ? device_->GetDeviceName() : std::string();
  std::vector<std::pair<std::string, struct stat>> roots;
  for (const std::string& root : {Env::RootPath("/var/spool/storage/NetworkShare/vuro-" + name),
                                  Env::RootPath("/var/spool/storage/SD_DISK")}) {
    struct stat info;
    if (lstat(root.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) roots.emplace_back(root, info);
  }
  std::stable_sort(roots.begin(), roots.end(),
                   [](const auto& x, const auto& y) { return x.second.st_mtime > y.second.st_mtime; });
  for (const auto& root : roots) {
    // A true result ends the whole scan, so the root modified last is searched first.
    if (Walk(root.first, 1, &scan)) break;
  }
  printf("check sequences [end]\n");
  // A recording has just begun: its index is there, its clip file not yet.
  if (!currentDir_.empty() && !clipSeen_ && indexSeen_ && !scan.found) {
    printf("@@@### recheck!!\n");
    return true;
  }
  // An incident still waits and no clip was taken in, so the caller looks again.
  if (scan.pending && !scan.found) {
    printf("restarting checking...\n");
    return true;
  }
  return false;
}

// Searches depth first, newest entry first, and returns true to end the scan at every level.
// Entries of the root have depth 1: in "<root>/a/b/rec/part/x.mkv", "rec" is the recording
// directory at depth 3, its "recording.xml" has depth 4 and the clip depth 5. Deeper directories
// are not entered.
bool HttpClipTracker::Walk(const std::string& folder, int depth, ScanState* scan) {
  for (const auto& entry : NewestFirst(folder)) {
    const std::string& path = entry.first;
    const struct stat& info = entry.second;
    if (S_ISDIR(info.st_mode)) {
      if (depth > 4) continue;
      // With ">=" the same directory qualifies again in the next scan, although its time has not
      // changed.
      if (depth == 3 && static_cast<int64_t>(info.st_mtime) >= newestDirTime_) {
        currentDir_ = path;
        newestDirTime_ = info.st_mtime;
        clipSeen_ = false;
        indexSeen_ = false;
      }
      if (Walk(path, depth + 1, scan)) return true;
      // Leaving the newest recording directory without a clip in it: what follows is older.
      if (depth == 3 && path == currentDir_ && !clipSeen_) return true;
    } else if (depth == 4 && path.compare(path.rfind('/') + 1, std::string::npos, "recording.xml") == 0 &&
               folder == currentDir_) {
      indexSeen_ = true;
    } else if (depth == 5 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) && EndsWith(path, ".mkv")) {
      if (!currentDir_.empty() && path.find(currentDir_) != std::string::npos) clipSeen_ = true;
      if (CheckClipFile(path, scan->pending, &scan->found)) return true;
    }
  }
  return false;
}

void HttpClipTracker::PostClipNotification(const VideoClip& clip, int index) {
  // The bound also covers a clip state of -1, which has no notification.
  if (index < 0 || index >= static_cast<int>(sizeof(kClipPaths) / sizeof(kClipPaths[0]))) return;
  XmlTree xml(clip.ToXml(), DeleteXMLNode);
  char* text = xml ? xml->XmlToString() : nullptr;
  if (text != nullptr) hub_->Post(kClipPaths[index], text, -1, 2, nullptr);
  DeleteXMLBuffer(text);
}

void HttpClipTracker::PostClipStateNotification(const VideoClip& clip) { PostClipNotification(clip, clip.state); }

// Compares one clip file with the list. A known clip is updated when its state changed; a new one
// is taken in when an incident waits for it or a link names it. Returns true to end the scan, and
// sets *found only when a clip was taken in.
bool HttpClipTracker::CheckClipFile(const std::string& path, bool pending, bool* found) {
  std::string start;
  std::string stop;
  int state = ReadClipStatus(path, &start, &stop);
  struct stat info;
  bool examined = stat(path.c_str(), &info) == 0;
  // Bytes to megabytes of 1048576: a file of 5242880 bytes gives 5.0.
  float size = examined ? static_cast<float>(info.st_size) / 1048576.0f : 0;

  pthread_mutex_lock(hub_->ClipListMutex());
  VideoClip* known = nullptr;
  for (VideoClip* clip : clips_) {
    if (clip->path == path) known = clip;
  }
  if (known != nullptr) {
    bool stopScan = false;
    // An unchanged state does nothing, so repeated scans do not repeat notifications.
    if (known->state != state) {
      printf("%s sequence has changed status %d\n", path.c_str(), state);
      known->state = state;
      pthread_mutex_lock(hub_->IncidentMutex());
      // Any change of state means that this clip is no longer the recording in progress.
      if (current_ == known) current_ = nullptr;
      pthread_mutex_unlock(hub_->IncidentMutex());
      known->stop = stop;
      known->sizeMB = size;
      // An incident clip is known by its given name only: its link lets the sender upload it and, once its file
      // is gone, lets the check forget it.
      LinkClip(*known);
      if (state == 0 || state == 1) PostClipNotification(*known, state);
      if (state == 1) {
        // A user incident tied to this clip is still open although its recording is complete, so
        // the analysis is asked to end it.
        if (device_ && device_->HasStartedIncident("User", known->name)) {
          hub_->QueueForAnalysis(hub_->AnalysisRequest("<StopUser/>"));
        }
        LogEvent(kSourceFile, 1, "system", -1, "VideoClip", LogTypeEvent, 527, "Stop video clip recording - %s",
                 known->name.c_str());
        stopScan = true;
      }
    }
    pthread_mutex_unlock(hub_->ClipListMutex());
    return stopScan;
  }

  printf("%s new sequence\n", path.c_str());
  std::unique_ptr<VideoClip> clip(new VideoClip);
  clip->path = path;
  clip->state = state;
  clip->start = start;
  clip->stop = stop;
  clip->sizeMB = size;
  clip->folder = ClipsFolder();
  std::string base = path.substr(path.rfind('/'));
  std::string pendingType = hub_->GetPendingIncidentType();
  // The waiting incident claims only a clip still being recorded; a complete one falls through to
  // the link search below.
  bool incidentClip = state == 0 && !pendingType.empty() && HasDatedName(base);
  if (incidentClip) {
    // "C<camera>_VURO_<DDMMYYYY>_<hhmmss>_<type>.mkv" from a file named YYYYMMDD_hhmmss...
    char name[160];
    // "/20240131_235959.mkv" with camera 1 and type "User" becomes
    // "C1_VURO_31012024_235959_User.mkv": positions 7 and 8 are the day, 5 and 6 the month, 1 to 4
    // the year.
    snprintf(name, sizeof(name), "C%d_VURO_%c%c%c%c%c%c%c%c_%.6s_%s.mkv", device_ ? device_->GetCameraId() : 0,
             base[7], base[8], base[5], base[6], base[1], base[2], base[3], base[4], base.c_str() + 10,
             pendingType.c_str());
    clip->name = name;
    clip->incidentType = IncidentPublicTypeName(pendingType.c_str());
    // This also clears the pending incident, so the next new clip cannot claim it too. The type
    // was copied above for that reason.
    clip->lane = hub_->TakePendingIncident();
    printf(">>>>> currentSequence >>>>> vantrel filename=%s\n", clip->name.c_str());
    LogEvent(kSourceFile, 1, "system", -1, "VideoClip", LogTypeEvent, 526, "Start video clip recording - %s",
             clip->name.c_str());
    // The list owns the clip from here on; current_ only points into it, so whoever deletes a clip
    // must clear current_ first.
    VideoClip* added = clip.release();
    clips_.push_back(added);
    pthread_mutex_lock(hub_->IncidentMutex());
    current_ = added;
    pthread_mutex_unlock(hub_->IncidentMutex());
    if (state == 0) PostClipNotification(*added, 0);
    // The incidents given this clip's name are announced only now, after the clip's own start
    // notification.
    XmlTree incidents(device_ ? device_->SetIncidentSequenceName(added->name) : nullptr, DeleteXMLNode);
    for (int i = 0; incidents && i < incidents->GetNbChilds(); ++i) {
      char* text = incidents->GetChild(i)->XmlToString();
      if (text != nullptr) hub_->Post("startincident", text, kModeIncident, 2, nullptr);
      DeleteXMLBuffer(text);
    }
    pthread_mutex_unlock(hub_->ClipListMutex());
    *found = true;
    return true;
  }
  // Otherwise the clip is known by its link in the clips folder.
  for (const auto& entry : NewestFirst(clip->folder)) {
    char target[1024];
    ssize_t n = readlink(entry.first.c_str(), target, sizeof(target) - 1);
    if (n <= 0 || entry.first.find(".mkv") == std::string::npos) continue;
    target[n] = '\0';
    // The name stored is the full path of the link; FileName and HasName strip the folder from it.
    if (path == target) clip->name = entry.first;
  }
  // No link names the file, so the clip is dropped again and a later scan examines it afresh.
  if (clip->name.empty()) {
    pthread_mutex_unlock(hub_->ClipListMutex());
    return false;
  }
  VideoClip* added = clip.release();
  clips_.push_back(added);
  int64_t now = Env::Clock().RealtimeNs() / 1000000000LL;
  // Only a file modified less than 300 seconds ago is announced; older ones, such as those met in
  // the first scan after a start, enter the list silently.
  if (examined && now - static_cast<int64_t>(info.st_mtime) < 300 && (state == 0 || state == 1)) {
    PostClipNotification(*added, state);
  }
  pthread_mutex_unlock(hub_->ClipListMutex());
  *found = true;
  // While an incident waits the scan ends here; otherwise it goes on to the other files.
  return pending;
}

// Forgets each clip of that name, given with or without the folder, and tells the subscribers. No
// file or link is removed here: the callers unlink the link first. The log entry and the
// notification are made even when no clip matched.
void HttpClipTracker::DeleteSequence(const std::string& name) {
  pthread_mutex_lock(hub_->ClipListMutex());
  for (auto it = clips_.begin(); it != clips_.end();) {
    VideoClip* clip = *it;
    if (!clip->HasName(name)) {
      ++it;
      continue;
    }
    pthread_mutex_lock(hub_->IncidentMutex());
    // Cleared under the incident mutex before the delete, so CurrentClipName and
    // StopCurrentRecordingIf cannot follow a dangling pointer.
    if (current_ == clip) current_ = nullptr;
    pthread_mutex_unlock(hub_->IncidentMutex());
    delete clip;
    it = clips_.erase(it);
  }
  pthread_mutex_unlock(hub_->ClipListMutex());
  LogEvent(kSourceFile, 1, "system", -1, "VideoClip", LogTypeEvent, 516, "Deleting video clip - %s", name.c_str());
  std::string request = "deletevideoclip?name=" + PercentEncode(name, "/");
  // A name too long for the request path is logged and not announced, but its clip has already
  // left the list.
  if (request.size() >= kMaxRequestPath) {
    LogEvent(kSourceFile, 1, "system", -1, "VideoClip", LogTypeError, 516, "Clip name too long to notify - %.64s...",
             name.c_str());
    return;
  }
  hub_->Post(request.c_str(), nullptr, kModeVideoClip, 2, nullptr);
}

// Returns a new tree that the caller must free, or null when it could not be created.
IXML_Node* HttpClipTracker::ListClipsXml() {
  IXML_Node* list = nullptr;
  IXML_Node* root = NewListElement("VideoClipList", &list);
  if (root == nullptr) return nullptr;
  pthread_mutex_lock(hub_->ClipListMutex());
  for (VideoClip* clip : clips_) list->AddChild(clip->ToXml());
  pthread_mutex_unlock(hub_->ClipListMutex());
  return root;
}

size_t HttpClipTracker::ClipCount() {
  pthread_mutex_lock(hub_->ClipListMutex());
  size_t count = clips_.size();
  pthread_mutex_unlock(hub_->ClipListMutex());
  return count;
}

std::string HttpClipTracker::CurrentClipName() {
  pthread_mutex_lock(hub_->IncidentMutex());
  // Returned as a copy, since the clip may be deleted once the mutex is released; empty when
  // nothing is being recorded.
  std::string name = current_ ? current_->name : std::string();
  pthread_mutex_unlock(hub_->IncidentMutex());
  return name;
}

// Asks onDisrupted about the path of the current recording and, if it agrees, ends its role as
// current; the clip itself stays in the list. The callback runs under the incident mutex, so it
// must not take locks that come before that one, such as the clip-list mutex.
bool HttpClipTracker::StopCurrentRecordingIf(const std::function<bool(const std::string& path)>& onDisrupted,
                                            VideoClip* stopped) {
  pthread_mutex_lock(hub_->IncidentMutex());
  bool stop = current_ != nullptr && onDisrupted(current_->path);
  if (stop) {
    // Copied before the mutex is released, because the clip may be deleted afterwards.
    if (stopped != nullptr) *stopped = *current_;
    current_ = nullptr;
  }
  pthread_mutex_unlock(hub_->IncidentMutex());
  return stop;
}
