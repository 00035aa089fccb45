/*
 * Puts the device's objects behind the HTTP service and lets the rest of the application reach the
 * service's hub. Start builds a device object from hooks, launches the service thread, waits for
 * the hub, publishes it in hub_ and lastly registers with the messaging layer. Requests come in
 * through the hooks, while ticks, storage events and messaging calls go out through hub_ under a
 * shared lock. Stop cuts these callers off before it ends the service thread.
 */
#include "app/HttpWiring.h"

#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/DataPushWiring.h"
#include "camera/PTZPresetManager.h"
#include "core/CommunicationSettings.h"
#include "core/ConfigManager.h"
#include "core/DbgBugReport.h"
#include "core/DeviceID.h"
#include "core/ImageProcessingCommandQueue.h"
#include "core/Incident.h"
#include "core/IncidentManager.h"
#include "core/NetworkSettings.h"
#include "core/RuntimeSettings.h"
#include "core/VexoDevice.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "http/Http.h"
#include "http/HttpClipTracker.h"
#include "http/HttpCoreDevice.h"
#include "http/HttpService.h"
#include "messaging/DestinatorTable.h"
#include "messaging/FTPSessionManager.h"
#include "messaging/FileSources.h"
#include "messaging/GenericCommand.h"
#include "messaging/IVnxDevice.h"
#include "messaging/VexoStatusManager.h"
#include "messaging/VideoStreamManager.h"

namespace {

// Ticks an incident may wait for its clip before the watch gives up on it.
constexpr int kPendingRecordingTicks = 20;

using XmlPtr = std::unique_ptr<IXML_Node, int (*)(IXML_Node*)>;

// The incident image size of the hub that calls: the hooks below run on its own calls, so it is alive; -1 while
// none is published.
void HubIncidentImageSize(int* width, int* height) {
  Http* hub = HttpHubPointer.load();
  *width = hub ? hub->IncidentImageWidth() : -1;
  *height = hub ? hub->IncidentImageHeight() : -1;
}

// The text of every current status tag in "Status"/"TagList", the answer's body as it is: the manager's shared
// text of the tags, taken without holding its lock while the body is written.
char* StatusText(VexoStatusManager* status) {
  XmlPtr element(CreateXMLNode("Status", nullptr), DeleteXMLNode);
  IXML_Node* list = CreateXMLNode("TagList", nullptr);
  if (!element || list == nullptr) {
    // The list is not yet a child of the element, so the element's owner would not free it on this
    // early return.
    DeleteXMLNode(list);
    return nullptr;
  }
  element->AddChild(list);
  return StatusAnswerBuffer(element.get(), *status->StatusTagsText());
}

// The sender of the generic commands an HTTP client posts: the client is its address; answered before its commands
// run, it is not there to hear a refusal.
VnxSender HttpCommandSender(const std::string& clientAddress) {
  VnxSender sender;
  sender.key = "HTTP " + clientAddress;
  sender.logClient = clientAddress;
  sender.addressable = false;
  sender.present = [] { return false; };
  return sender;
}

}  // namespace

// The FTP manager exists from construction on, since a storage event may use it before Start has
// run or after Stop.
HttpWiring::HttpWiring(NetworkSettings* network) : ftp_(std::make_unique<FTPSessionManager>(network)) {}

HttpWiring::~HttpWiring() { Stop(); }

// The hooks capture plain pointers by value, so the device, the stores and the managers in params_
// must outlive http_. A hook that depends on an optional object is in most cases set only when
// that object is there, which spares the lambda a null check on each request.
void HttpWiring::BuildDevice() {
  VexoDevice* device = params_.device;
  HttpCoreDeviceParams core;
  core.network = device->GetNetworkSettings();
  core.identity = device->GetDeviceID();
  core.events = device->GetEventManager();
  core.presets = params_.presets;
  core.time = device->GetTimeSettings();
  core.ftp = ftp_.get();
  DbgBugReport* report = params_.bugReport;
  if (report == nullptr) {
    bugReport_ = std::make_unique<DbgBugReport>(device->GetDeviceID(), device->GetIPModuleManager());
    bugReport_->SetHooks(params_.bugReportHooks);
    // Only the plain pointer goes into the createBugReport hook; a report made here stays owned by
    // bugReport_, a shared one by whoever passed it in.
    report = bugReport_.get();
  }

  HttpCoreDeviceHooks hooks;
  DeviceID* identity = device->GetDeviceID();
  hooks.buildInfo = [identity] { return identity->BuildInfoTagList(); };
  VexoStatusManager* status = params_.status;
  if (status != nullptr) hooks.buildStatusText = [status] { return StatusText(status); };
  hooks.buildStreamList = [] { return VideoStreamManager::GetInstance()->GetStreamsXml(); };
  PTZPresetManager* presets = params_.presets;
  if (presets != nullptr) {
    hooks.buildPresetList = [presets](IXML_Node* list, bool mask, bool image) {
      presets->BuildPresetListXml(list, mask, image);
    };
    hooks.currentPreset = [presets] { return presets->GetCurrentPresetXml(); };
  }
  hooks.applyDataPushChanges = [] { ApplyDataPushChanges(); };
  hooks.cloudTemplates = [] { return DataPushWiring::BuildTemplateList(); };
  hooks.endProcess = [device](const char* reason) { device->EndProcess(reason); };
  hooks.stopProcess = [device](const char* reason) { device->StopProcess(reason); };
  IVnxDevice* vnx = params_.vnxDevice;
  if (vnx != nullptr) {
    hooks.resetSettings = [vnx](int type) { vnx->ResetSettings(type); };
    hooks.executeGenericCommands = [vnx](IXML_Node* root, const std::string& clientAddress) {
      GenericCommandManager(vnx).Execute("HTTP", root, HttpCommandSender(clientAddress));
    };
    // Judged for the sender they will run for.
    hooks.judgeGenericCommands = [vnx](IXML_Node* root, const std::string& clientAddress) {
      return GenericCommandManager(vnx).Judge(root, HttpCommandSender(clientAddress));
    };
  }
  hooks.fileList = [vnx](const char* filter) { return BuildDeviceFileListXml(vnx, filter); };
  // The application's own process only: a PC's processes that bear a watcher's name are not ours to signal.
  hooks.signalOwnProcess = [](int signal) { kill(getpid(), signal); };
  hooks.signalWatchers = [](int signal) { kill(getpid(), signal); };
  hooks.createBugReport = [report](std::string* path) { return report->Create(path); };
  IncidentManager* incidents = params_.incidents;
  if (incidents != nullptr) {
    hooks.startedIncidents = [incidents](IXML_Node* list) { incidents->AppendStartedIncidents(list); };
    hooks.incidentFiles = [incidents](IXML_Node* list, bool image) { incidents->AppendIncidentFiles(list, image); };
    // Starts an incident from a client's element and answers with its XML. An element that yields
    // no incident gives null and leaves the store untouched; the size is -1 by -1 while no hub is
    // published.
    hooks.startIncident = [incidents](IXML_Node* element, const std::string& sequenceName) -> IXML_Node* {
      int width = -1;
      int height = -1;
      HubIncidentImageSize(&width, &height);
      std::unique_ptr<Vexo::Incident> incident(Vexo::Incident::FromEvent(element, width, height));
      if (!incident) return nullptr;
      if (!sequenceName.empty()) incident->SetSequenceName(sequenceName);
      // The XML before the store takes the record: it may drop it at once when full.
      IXML_Node* xml = incident->ToXml(false);
      // From the release on the record belongs to the store and must not be touched here; the XML
      // built above goes to the caller.
      incidents->OnIncidentStart(incident.release());
      return xml;
    };
    // The incident built here only describes which one to stop: it is passed by reference and
    // deleted when the hook returns, unlike in startIncident, where the store keeps the record.
    hooks.stopIncident = [incidents](IXML_Node* element) -> IXML_Node* {
      int width = -1;
      int height = -1;
      HubIncidentImageSize(&width, &height);
      std::unique_ptr<Vexo::Incident> end(Vexo::Incident::FromEvent(element, width, height));
      return end ? incidents->OnIncidentStop(*end) : nullptr;
    };
    hooks.setIncidentSequenceName = [incidents](const std::string& name) {
      IXML_Node* list = CreateXMLNode("List", nullptr);
      incidents->SetSequenceName(name.c_str(), list);
      return list;
    };
    hooks.hasStartedIncident = [incidents](const char* type, const std::string& name) {
      return incidents->HasStartedIncident(type, name.c_str());
    };
    hooks.incidentShareHeld = [incidents](const std::string& client) {
      return incidents->RefusesUserAlarmOf(client);
    };
  }
  // The room every steady reader keeps for others' commands whose answers reach it (DestinatorTable).
  hooks.roomForWhatEverybodyIsTold = [] { return DestinatorTable::Global().HasRoomForAnswers(0, nullptr); };
  hooks.automaticVideoClipUpload = [] { return RuntimeSettings::Global().GetAutomaticVideoClipUpload(); };
  NandMgmt* nand = device->GetNandMgmt();
  hooks.nandThreshold = [nand](int threshold) { nand->SetThreshold(threshold); };
  http_ = std::make_unique<HttpCoreDevice>(core, hooks);
}

// Refuses a second start while the service runs. The settings and the hooks must be complete
// before the server thread is launched, because requests may reach them from then on.
bool HttpWiring::Start(const HttpWiringParams& params) {
  if (started_ || params.device == nullptr) return false;
  params_ = params;
  // One HTTP port everywhere: the network settings' HTTP entry takes the configured "http_port" and from now on
  // carries its changes, and the stream list names it with the device address.
  NetworkSettings* network = params_.device->GetNetworkSettings();
  network->GetHttpEntry().Update(CommunicationSettings::Global().GetHttpPort(), true, false);
  if (params_.config != nullptr) params_.config->Targets().SetHttpEntry(&network->GetHttpEntry());
  VideoStreamManager::GetInstance()->SetNetworkSettings(network);
  BuildDevice();
  if (!StartHttpServerThread(http_.get())) return false;
  // Set as soon as the thread runs, before the hub is known: when the wait below fails and Start
  // returns false, Stop still has a service to end.
  started_ = true;
  Http* hub = nullptr;
  // The hub is looked up before each sleep, so one that is already there costs no wait. With the
  // default of 10000 ms there are at most 100 sleeps of 100 ms, then a last look.
  for (int waited = 0; (hub = HttpHubPointer.load()) == nullptr && waited < params_.hubWaitMs; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (hub == nullptr) {
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeError, 0, "HTTP service started without its hub");
    return false;
  }
  // Done before hub_ is published, so whoever reaches the hub through the wiring finds the size
  // already set.
  hub->SetIncidentImageSize(2 * params_.analysisWidth, 2 * params_.analysisHeight);
  {
    std::unique_lock<std::shared_mutex> lock(hubLock_);
    hub_ = hub;
  }
  // Registered last, as the messaging layer may call in at once.
  SetVnxHub(this);
  return true;
}

void HttpWiring::PostConfiguration(IXML_Node* config) { SendConfigToSubscribers(config); }

void HttpWiring::SendConfigToSubscribers(IXML_Node* config) {
  // The shared lock is held through the whole call on the hub, here and in the other callers. Stop
  // needs the lock exclusively to clear hub_, so it waits for calls under way and later ones find
  // null. A copy of the pointer used after unlocking would lose that protection.
  std::shared_lock<std::shared_mutex> lock(hubLock_);
  if (hub_ != nullptr && config != nullptr) hub_->SendConfigToSubscribers(config, false);
}

int HttpWiring::CountVideoClips() {
  // Without a hub the count is 0, the same answer as for a hub with no clips.
  std::shared_lock<std::shared_mutex> lock(hubLock_);
  return hub_ != nullptr ? static_cast<int>(hub_->Clips().ClipCount()) : 0;
}

bool HttpWiring::HasFailingSubscriber() {
  std::shared_lock<std::shared_mutex> lock(hubLock_);
  return hub_ != nullptr && hub_->HasFailingSubscriber();
}

void HttpWiring::SetClipListChanged() {
  std::shared_lock<std::shared_mutex> lock(hubLock_);
  if (hub_ != nullptr) hub_->Clips().SetClipListChanged();
}

// Asks the analysis to end the user recording, through the command queue and without the hub, so
// no lock is needed. When the queue is full the request is dropped with a log entry; it is not
// tried again.
void HttpWiring::QueueStopUser() {
  ImageProcessingCommandQueue& queue = params_.queue ? *params_.queue : ImageProcessingCommandQueue::Global();
  const std::string text = "<VNX source=\"HTTP\" dest=\"" + params_.deviceName + "\" ><StopUser/></VNX>";
  if (!queue.AppendCopy(text.c_str())) {
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeError, 0, "StopUser not queued: the command queue is full");
  }
}

// Counts successive ticks on which some incident type is pending. One tick without any sets the
// count back to 0, but a change from one type to another does not.
void HttpWiring::OnTick() {
  std::string type;
  {
    std::shared_lock<std::shared_mutex> lock(hubLock_);
    if (hub_ == nullptr) return;
    type = hub_->GetPendingIncidentType();
    if (type.empty()) {
      pendingTicks_ = 0;
      return;
    }
    // Ticks 1 to 19 return here; the 20th goes on and clears the incident, about 20 seconds after
    // it was first seen at one tick a second.
    if (++pendingTicks_ < kPendingRecordingTicks) return;
    hub_->ClearPendingIncident();
  }
  // Reset here too, so that the next pending incident gets its full 20 ticks. The type was copied
  // out, which lets the rest run after the lock is released.
  pendingTicks_ = 0;
  if (type == "USER") QueueStopUser();
}

// The order matters: uploads are aborted first, then the storage is marked, and only then is the
// recording looked at, because the predicate below asks the FTP manager about the clip's path. A
// null or empty disk name is ignored.
void HttpWiring::OnStorageDisruption(const char* disk, bool disrupted) {
  if (disk == nullptr || *disk == '\0') return;
  if (disrupted) ftp_->AbortAll();
  ftp_->SetStorageFlag(disk, disrupted);
  // The end of a disruption only takes the mark back; a recording is left as it is.
  if (!disrupted) return;
  VideoClip stopped;
  bool stop = false;
  {
    std::shared_lock<std::shared_mutex> lock(hubLock_);
    if (hub_ == nullptr) return;
    FTPSessionManager* ftp = ftp_.get();
    // The predicate decides on the path of the current recording: true stops it and makes the call
    // report a stop. The clip's details come back in "stopped", so logging and queueing can wait
    // until the lock is released.
    stop = hub_->Clips().StopCurrentRecordingIf(
        [ftp](const std::string& path) {
          bool onIt = ftp->IsStorageEnabledForPath(path.c_str());
          std::printf("Sending stopUser=%d....\n", onIt ? 1 : 0);
          return onIt;
        },
        &stopped);
  }
  if (!stop) return;
  LogEvent(__FILE__, 1, "system", -1, "VideoClip", LogTypeError, 529, "Storage disruption while recording %s",
           stopped.path.c_str());
  // Compared without regard to case, so "User" and "USER" both end the user recording; other
  // incident types only lose their clip.
  if (strcasecmp(stopped.incidentType.c_str(), "User") == 0) QueueStopUser();
}

// Only raises the flag, so the service can begin to wind down while other parts are being stopped;
// Stop raises it again and therefore also works alone.
void HttpWiring::RaiseStopFlag() { HttpStopFlag = 1; }

// Does nothing unless a start got as far as launching the service, so the destructor may call it
// again. The messaging layer is detached and hub_ cleared before the thread is stopped, since the
// hub may be gone afterwards.
void HttpWiring::Stop() {
  if (!started_) return;
  SetVnxHub(nullptr);
  {
    std::unique_lock<std::shared_mutex> lock(hubLock_);
    hub_ = nullptr;
  }
  HttpStopFlag = 1;
  // An upload waiting on a silent FTP server would hold the clip thread's join.
  ftp_->AbortAll();
  // http_ is not released here: it stays until the wiring is destroyed or a later Start builds a
  // new one.
  StopHttpServerThread();
  VideoStreamManager::GetInstance()->SetNetworkSettings(nullptr);
  started_ = false;
}
