// Data-push manager.
#include "datapush/DataPushMngr.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/IAlarmSource.h"
#include "core/ImageProcessingCommandQueue.h"
#include "datapush/MutexHold.h"
#include "foundation/Env.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"

namespace {

// Owns the push channels and ties them to the device: events pass through the On... methods to the
// listeners that the channels registered, while restarts, alarms and flash purging work across all
// channels. mutex_ guards the settings, channels and device data, listenerMutex_ the listener
// list, and imageMutex_ the pending image request. Channels are started, stopped and queried with
// mutex_ released, because they and their threads call getters that take it. Channels must be
// created and given settings before StartChannels, which also removes folders no longer used.
// Flash usage falls back to statvfs when no provider is set, with -1 for a failed query.
int StatvfsUsage() {
  struct statvfs fs;
  if (statvfs(Env::RootPath("/usr/local").c_str(), &fs) != 0 || fs.f_blocks == 0) return -1;
  return static_cast<int>((fs.f_blocks - fs.f_bfree) * 100 / fs.f_blocks);
}

}  // namespace

DataPushMngr& DataPushMngr::GetInstance() {
  // A local static is initialised once even when several threads come first together. Only this
  // instance starts the certificate monitor; a manager constructed directly does not.
  static DataPushMngr* instance = [] {
    DataPushMngr* manager = new DataPushMngr();  // lives to the end of the process
    // The process-wide manager checks its certificates when it is made (the package paths are set by then).
    manager->CertificateMonitor().Start();
    return manager;
  }();
  return *instance;
}

DataPushMngr::DataPushMngr() {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_mutex_init(&listenerMutex_, nullptr);
  pthread_mutex_init(&imageMutex_, nullptr);
}

DataPushMngr::~DataPushMngr() {
  // This only stops the channels and moves them to retired_; the clear below destroys them, which
  // has to come before the mutexes go.
  DeleteChannels();
  retired_.clear();  // their destructors still reach the listener mutex
  pthread_mutex_destroy(&imageMutex_);
  pthread_mutex_destroy(&listenerMutex_);
  pthread_mutex_destroy(&mutex_);
}

DataPushSettings DataPushMngr::GetSettings() {
  MutexHold hold(&mutex_);
  return settings_;
}

void DataPushMngr::SetSettings(const DataPushSettings& settings) {
  MutexHold hold(&mutex_);
  settings_ = settings;
}

// Appends, so a second call without DeleteChannels adds another set. The channel constructor runs
// under mutex_ and must not call back into the manager; it just keeps the pointer.
void DataPushMngr::CreateChannels() {
  MutexHold hold(&mutex_);
  for (int i = 0; i < settings_.nbOfChannel; ++i) channels_.emplace_back(new DataPushChannel(this));
}

// Accepts 0 to 8 and stores the number only; existing channels are untouched until CreateChannels
// is called.
bool DataPushMngr::SetNbOfChannel(int n) {
  if (n < 0 || n > 8) return false;
  MutexHold hold(&mutex_);
  settings_.nbOfChannel = n;
  return true;
}

int DataPushMngr::GetChannelCount() {
  MutexHold hold(&mutex_);
  return static_cast<int>(channels_.size());
}

// Numbers start at 1: with 3 channels, 1 to 3 give entries 0 to 2, while 0 and 4 give null. The
// pointer stays usable after the lock is released because DeleteChannels retires channels and does
// not free them.
DataPushChannel* DataPushMngr::GetChannel(int n) {
  MutexHold hold(&mutex_);
  return n >= 1 && n <= static_cast<int>(channels_.size()) ? channels_[static_cast<size_t>(n - 1)].get() : nullptr;
}

bool DataPushMngr::GetChannelSettings(int n, DataPushChannelSettings* settings) {
  DataPushChannel* channel = GetChannel(n);
  if (channel == nullptr || settings == nullptr) return false;
  *settings = channel->GetSettings();
  return true;
}

bool DataPushMngr::SetChannelSettings(int n, const DataPushChannelSettings& settings) {
  DataPushChannel* channel = GetChannel(n);
  if (channel == nullptr) return false;
  channel->SetSettings(settings);
  return true;
}

void DataPushMngr::MarkRestartPending() {
  MutexHold hold(&mutex_);
  restartPending_ = true;
}

// The flag is taken under the lock before the work starts, so several marks make one restart, and
// a mark that arrives during it is kept for the next call.
void DataPushMngr::Restart() {
  {
    MutexHold hold(&mutex_);
    if (!restartPending_) return;
    restartPending_ = false;
  }
  StopChannels();
  StartChannels(GetDataPushDir());
}

void DataPushMngr::StartChannelsInDataPushDir() { StartChannels(GetDataPushDir()); }

void DataPushMngr::AddChannel(std::unique_ptr<DataPushChannel> channel) {
  if (channel == nullptr) return;
  MutexHold hold(&mutex_);
  channels_.push_back(std::move(channel));
}

bool DataPushMngr::HasChannelFolder(const std::string& path) {
  if (path.empty()) return false;  // the folder of every channel not started yet
  const int count = GetChannelCount();
  for (int n = 1; n <= count; ++n) {
    DataPushChannel* channel = GetChannel(n);
    if (channel != nullptr && channel->Buffer().GetFolder() == path) return true;
  }
  return false;
}

void DataPushMngr::StartChannels(const std::string& root) {
  const DataPushSettings settings = GetSettings();
  if (!settings.enable) return;
  const int count = GetChannelCount();
  std::vector<std::string> folders;
  for (int n = 1; n <= count; ++n) {
    DataPushChannel* channel = GetChannel(n);
    if (channel == nullptr) continue;  // deleted meanwhile
    // The limit is read at each check, so a new maxNandOccupation applies without a restart. A
    // failed query gives -1, which does not count as full. The check takes mutex_ and so must not
    // be called with it held.
    channel->Buffer().SetStorageFullCheck([this] {
      const int usage = FlashUsage();
      return usage > GetSettings().maxNandOccupation;
    });
    // Only a channel that started keeps its folder. One that Start refuses adds no path, so a
    // folder left from its earlier settings is removed below.
    if (channel->Start(root)) folders.push_back(channel->Buffer().GetFolder());
  }
  int total = 0;
  const size_t lanes = GetLaneIds().size();
  for (int n = 1; n <= count; ++n) {
    DataPushChannel* channel = GetChannel(n);
    if (channel == nullptr) continue;  // deleted meanwhile
    // Each estimate is already cut to whole megabytes, so two channels of 0.9 MB add 0 to the
    // total.
    if (channel->IsRunning()) total += channel->EstimateBufferSizeMB(lanes);
  }
  LogEvent(__FILE__, 1, "system", -1, "DataPush", LogTypeEvent, 10,
           "NbOfChannel=%d MaxMemorySizeMB=%d TotalDataPushBufferSizeMB=%d", count, settings.maxMemorySizeMB, total);
  // Worked out again at every start: a smaller configuration clears the issue.
  IAlarmSource* alarm = nullptr;
  {
    MutexHold hold(&mutex_);
    // Reaching the limit exactly is no issue: with a maximum of 100, a total of 100 gives false
    // and 101 gives true.
    bufferSizeIssue_ = settings.maxMemorySizeMB < total;
    alarm = bufferSizeAlarm_.get();
  }
  if (alarm != nullptr) alarm->SetBoolValue(settings.maxMemorySizeMB < total);
  // Folders of earlier settings that no channel uses any more.
  std::vector<std::string> foreign;
  if (DIR* dir = opendir(root.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      const std::string path = root + "/" + name;
      struct stat status;
      // lstat does not follow links, so a symbolic link named like a channel folder is passed over
      // and its target is left alone.
      if (name.compare(0, 8, "Channel_") != 0 || lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        continue;
      }
      // Compared as text, which works because Start joins root and folder name in the same way.
      // The paths are gathered first and removed after closedir, so the directory does not change
      // while it is being read.
      if (std::find(folders.begin(), folders.end(), path) == folders.end()) foreign.push_back(path);
    }
    closedir(dir);
  }
  for (const std::string& path : foreign) RemoveDirectoryTree(path.c_str());
}

// The listeners go first so that no event reaches a capture object while its channel stops;
// ClearListeners also waits for a notification in progress. The channels stay in the list, and
// Start registers their listeners again.
void DataPushMngr::StopChannels() {
  ClearListeners();
  const int count = GetChannelCount();
  for (int n = 1; n <= count; ++n) {
    if (DataPushChannel* channel = GetChannel(n)) channel->Stop();
  }
  LogEvent(__FILE__, 1, "system", -1, "DataPush", LogTypeEvent, 11, "%s", "");
}

void DataPushMngr::DeleteChannels() {
  ClearListeners();
  std::vector<std::unique_ptr<DataPushChannel>> channels;
  {
    MutexHold hold(&mutex_);
    // Taken out under the lock but stopped without it: Stop joins the sender thread, which may be
    // waiting for mutex_ in GetPayloadContext, and holding it here would block both.
    channels.swap(channels_);
  }
  for (auto& channel : channels) channel->Stop();
  // A status or housekeeping thread may still hold one of them: stopped channels stay until the manager goes.
  MutexHold hold(&mutex_);
  for (auto& channel : channels) retired_.push_back(std::move(channel));
}

// The pointer is not owned and duplicates are not filtered: a listener added twice is called
// twice.
void DataPushMngr::AddListener(IDatapushOEMEventListener* listener) {
  MutexHold hold(&listenerMutex_);
  listeners_.push_back(listener);
}

void DataPushMngr::RemoveListener(IDatapushOEMEventListener* listener) {
  MutexHold hold(&listenerMutex_);
  // Drops every entry of this listener; one that is not in the list changes nothing.
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void DataPushMngr::ClearListeners() {
  MutexHold hold(&listenerMutex_);
  listeners_.clear();
}

// The mutex is held during the calls, which is what lets a channel free its capture object once
// RemoveListener returns. For the same reason OnEvent must not add, remove or notify listeners:
// the thread would wait for itself.
void DataPushMngr::NotifyListeners(int code, IXML_Node* element) {
  MutexHold hold(&listenerMutex_);
  for (IDatapushOEMEventListener* listener : listeners_) listener->OnEvent(code, element);
}

// Keeps the LaneId of each "Lane" entry whose LaneType is "LANE". The new list replaces the old
// one, so a configuration without "Lanes" leaves none. It is stored before the listeners hear of
// it, and GetLaneIds already gives them the new lanes.
void DataPushMngr::OnConfig(IXML_Node* element) {
  if (element == nullptr) return;
  std::vector<int> lanes;
  IXML_Node* list = element->GetChildByName("Lanes");
  for (int i = 0; list != nullptr && i < list->GetNbChilds(); ++i) {
    IXML_Node* lane = list->GetChild(i);
    const char* name = lane != nullptr ? lane->GetNameRef() : nullptr;
    const char* type = lane != nullptr ? lane->GetAttributeStringRef("LaneType") : nullptr;
    if (name != nullptr && std::strcmp(name, "Lane") == 0 && type != nullptr && std::strcmp(type, "LANE") == 0) {
      lanes.push_back(lane->GetAttributeInt("LaneId"));
    }
  }
  {
    MutexHold hold(&mutex_);
    laneIds_.swap(lanes);
  }
  NotifyListeners(kPushConfig, element);
}

void DataPushMngr::OnState(IXML_Node* element) { NotifyListeners(kPushState, element); }
void DataPushMngr::OnState2(IXML_Node* element) { NotifyListeners(kPushState2, element); }
void DataPushMngr::OnIncident(IXML_Node* element) { NotifyListeners(kPushIncident, element); }
void DataPushMngr::OnMeasure(IXML_Node* element, bool individual) {
  NotifyListeners(individual ? kPushIndividualMeasure : kPushMeasure, element);
}

void DataPushMngr::OnImage(IXML_Node* element) {
  // The listeners get the picture first; until the flag falls below, RequestCurrentImage holds
  // further requests back.
  NotifyListeners(kPushImage, element);
  MutexHold hold(&imageMutex_);
  imageRequested_ = false;
}

// Channels share one pending request, since its answer goes to all listeners. A request that gets
// no answer blocks new ones only until it expires, and the monotonic clock keeps changes of the
// device time out of that.
void DataPushMngr::RequestCurrentImage() {
  const int64_t now = Env::Clock().MonotonicNs();
  {
    MutexHold hold(&imageMutex_);
    // The LL factor makes the product 64 bits wide; from 3 seconds on, the nanoseconds no longer
    // fit a 32-bit int.
    if (imageRequested_ && now - imageRequestedAtNs_ < kImageRequestExpirySec * 1000000000LL) return;
    imageRequested_ = true;
    imageRequestedAtNs_ = now;
  }
  char text[256];
  std::snprintf(text, sizeof text, "<VNX source=\"%s\" dest=\"%s\" ><ReqCurImage quality=\"HIGH\" /></VNX>",
                "DataPush", GetDeviceName().c_str());
  ImageProcessingCommandQueue* queue = nullptr;
  {
    MutexHold hold(&mutex_);
    queue = queue_;
  }
  // The data push's own request (one in kImageRequestExpirySec), whatever client's answer made the record that asks
  // for it: never refused for that client's share.
  (queue != nullptr ? *queue : ImageProcessingCommandQueue::Global()).AppendOwnFor(text, LogClientScope::Current());
}

int DataPushMngr::FlashUsage() {
  std::function<int()> usage;
  {
    MutexHold hold(&mutex_);
    // Copied under the lock and called after it, so a slow provider holds nobody up and may itself
    // use the manager.
    usage = flashUsage_;
  }
  return usage ? usage() : StatvfsUsage();
}

// Purges one record at a time and measures again after each: with a limit of 80 and a usage of 85
// it goes on until the usage is 80 or less, or nothing more can be dropped.
void DataPushMngr::CheckNandOccupancy() {
  const int limit = GetSettings().maxNandOccupation;
  int usage = FlashUsage();
  if (usage <= limit) return;
  LogEvent(__FILE__, 1, "system", -1, "DataPush", LogTypeEvent, 12009,
           "Nand occupation of %d%% has surpassed MaxNandOccupation of %d%%. Begin purging from DataPush buffers.",
           usage, limit);
  while (limit < usage) {
    // The oldest record of all unlocked buffers; locked and empty buffers are skipped, so the loop ends.
    DataPushChannel* oldest = nullptr;
    RecordTime oldestTime;
    const int count = GetChannelCount();
    for (int n = 1; n <= count; ++n) {
      DataPushChannel* channel = GetChannel(n);
      if (channel == nullptr) continue;  // deleted meanwhile
      RecordTime time;
      if (channel->Buffer().IsLocked() || !channel->Buffer().GetOldest(&time)) continue;
      // Times are compared across channels, so the record that goes is the oldest of the whole
      // device and a channel with recent data keeps it longer.
      if (oldest == nullptr || time < oldestTime) {
        oldest = channel;
        oldestTime = time;
      }
    }
    // Without this exit, a usage caused by other files would keep the loop running for good.
    if (oldest == nullptr || !oldest->Buffer().DropOldest()) break;
    usage = FlashUsage();
  }
  // Done once after the purge and not per record, to have the deletions written out.
  sync();
}

// One affected channel is enough to set flag 0 (data loss) or flag 1 (empty channel). Flag 2 is
// the manager's own result from the last StartChannels.
void DataPushMngr::GetBufferStatus(bool flags[3]) {
  flags[0] = flags[1] = false;
  const int count = GetChannelCount();
  for (int n = 1; n <= count; ++n) {
    DataPushChannel* channel = GetChannel(n);
    if (channel == nullptr) continue;  // deleted meanwhile
    flags[0] = flags[0] || channel->HasDataLoss();
    flags[1] = flags[1] || channel->IsEmptyChannel();
  }
  MutexHold hold(&mutex_);
  flags[2] = bufferSizeIssue_;
}

// The state is worked out anew from all channels: if two have data loss and one recovers, the
// alarm stays on. The member pointer lets the source be looked up under the lock; before
// CreateAlarmSources it is null and nothing is fed.
void DataPushMngr::FeedBufferAlarm(int flag, std::unique_ptr<IAlarmSource> DataPushMngr::*source) {
  bool flags[3];
  GetBufferStatus(flags);
  IAlarmSource* alarm = nullptr;
  {
    MutexHold hold(&mutex_);
    alarm = (this->*source).get();
  }
  if (alarm != nullptr) alarm->SetBoolValue(flags[flag]);
}

void DataPushMngr::OnDataLossChanged() { FeedBufferAlarm(0, &DataPushMngr::dataLossAlarm_); }

void DataPushMngr::OnBufferSizeIssueChanged() { FeedBufferAlarm(2, &DataPushMngr::bufferSizeAlarm_); }

void DataPushMngr::CreateAlarmSources(EventManager* events) {
  constexpr int kWarning = 1;
  constexpr int kError = 2;
  constexpr int kEqual = 1;
  constexpr int kLessThan = 3;
  constexpr int kLessThanEqual = 5;
  IAlarmSource* certificate = nullptr;
  {
    MutexHold hold(&mutex_);
    dataLossAlarm_.reset(new IAlarmSource(events, "PushDataLoss"));
    dataLossAlarm_->AddBoolRule(kError, kEqual, true);
    bufferSizeAlarm_.reset(new IAlarmSource(events, "PushBufferSizeIssue"));
    bufferSizeAlarm_->AddBoolRule(kWarning, kEqual, true);
    certificateAlarm_.reset(new IAlarmSource(events, "SSL certificate remaining days"));
    // A value of 0 or less meets both rules, 1 to 179 days the warning alone, and 180 or more
    // neither.
    certificateAlarm_->AddIntRule(kError, kLessThanEqual, 0);
    certificateAlarm_->AddIntRule(kWarning, kLessThan, 180);
    certificate = certificateAlarm_.get();
  }
  // The monitor gets a plain pointer while certificateAlarm_ stays the owner, so the source has to
  // live as long as the monitor uses it.
  certificates_.SetAlarmSource(certificate);
  // The three are fed at once, so none waits for its next change to show.
  OnDataLossChanged();
  OnBufferSizeIssueChanged();
  // Without a certificate there is no number of days to report, so the alarm is left unfed.
  if (certificates_.IsCertAvailable()) certificate->SetIntValue(certificates_.GetRemainingDays());
}

bool DataPushMngr::HasSecureCloudChannel() {
  const int count = GetChannelCount();
  for (int n = 1; n <= count; ++n) {
    DataPushChannel* channel = GetChannel(n);
    if (channel != nullptr && channel->IsSecureCloud()) return true;
  }
  return false;
}

void DataPushMngr::SetDeviceFacts(const DataPushDeviceFacts& facts) {
  MutexHold hold(&mutex_);
  facts_ = facts;
}

// Returned as a copy so that the providers can be called after mutex_ is released.
DataPushDeviceFacts DataPushMngr::GetDeviceFacts() {
  MutexHold hold(&mutex_);
  return facts_;
}

void DataPushMngr::SetDeviceName(const std::string& name) {
  MutexHold hold(&mutex_);
  deviceName_ = name;
}

std::string DataPushMngr::GetDeviceName() {
  MutexHold hold(&mutex_);
  return deviceName_;
}

// Empty until the first OnConfig, which makes the size estimate of a type 3 channel count its
// header alone.
std::vector<int> DataPushMngr::GetLaneIds() {
  MutexHold hold(&mutex_);
  return laneIds_;
}

PayloadContext DataPushMngr::GetPayloadContext() {
  MutexHold hold(&mutex_);
  return context_;
}

// A send run in progress keeps the context it began with; the next run takes this one.
void DataPushMngr::SetPayloadContext(const PayloadContext& context) {
  MutexHold hold(&mutex_);
  context_ = context;
}

void DataPushMngr::SetFlashUsage(std::function<int()> usage) {
  MutexHold hold(&mutex_);
  flashUsage_ = std::move(usage);
}

// The queue is not owned and must outlive its use here. Null sends image requests to the global
// queue again.
void DataPushMngr::SetCommandQueue(ImageProcessingCommandQueue* queue) {
  MutexHold hold(&mutex_);
  queue_ = queue;
}
