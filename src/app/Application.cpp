#include "app/Application.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "analysis/host/OEMXMLMessageManager.h"
#include "analysis/host/OemSdkContext.h"
#include "analysis/host/OemSdkHandlers.h"
#include "app/AnalysisMaskRequester.h"
#include "app/AnalysisSize.h"
#include "app/AppBackupBinding.h"
#include "app/AppBackupManager.h"
#include "app/AppVnxDevice.h"
#include "app/CameraBugReportHooks.h"
#include "app/CameraConfigWiring.h"
#include "app/CameraStatusContributor.h"
#include "app/CaptureLoop.h"
#include "app/DataPushWiring.h"
#include "app/EthernetAddress.h"
#include "app/HousekeepingThread.h"
#include "app/HttpWiring.h"
#include "app/OemSdkEngine.h"
#include "app/PlatformCaptureSource.h"
#include "app/PresetMaskFileList.h"
#include "app/PtzPresetDriver.h"
#include "app/TerminateSignal.h"
#include "camera/OrbitaneMonitoringManagement.h"
#include "camera/PTZPresetManager.h"
#include "camera/StreamerQuery.h"
#include "camera/ViewAreaManager.h"
#include "camera/VuEventSender.h"
#include "camera/VuroEventManager.h"
#include "core/AHw.h"
#include "core/BackupManager.h"
#include "core/IncidentManager.h"
#include "core/CommunicationSettings.h"
#include "core/ConfigManager.h"
#include "core/CpuLoadMonitor.h"
#include "core/DeviceID.h"
#include "core/EthernetPlatform.h"
#include "core/FailsafeManager.h"
#include "core/ImageProcessingCommandQueue.h"
#include "core/LogAccessors.h"
#include "core/MemoryMonitor.h"
#include "core/NetworkSettings.h"
#include "core/RuntimeSettings.h"
#include "core/VexoDevice.h"
#include "field/Rs485LinkSpeedIndex.h"
#include "foundation/CheckedPath.h"
#include "foundation/Env.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/Logger.h"
#include "foundation/PackagePaths.h"
#include "foundation/ProcessMemory.h"
#include "foundation/SystemProbes.h"
#include "foundation/Thread.h"
#include "foundation/UptimeCounters.h"
#include "messaging/CoreMessageProcessor.h"
#include "messaging/CoreVnxConfiguration.h"
#include "messaging/DestinatorTable.h"
#include "messaging/DeviceCommandProcessor.h"
#include "messaging/SendVnxMessage.h"
#include "messaging/StatusTags.h"
#include "messaging/VexoStatusManager.h"
#include "messaging/VexoXMLStatusUpdateEventListener.h"
#include "messaging/VnxProcessingLoop.h"
#include "messaging/XmlTcpService.h"
#include "vuro/Platform.h"
#include "vuro/NetHttp.h"
#include "vuro/VuEvent.h"

namespace {

// The platform's event handler and its two storage subscriptions.
struct PlatformEvents {
  VuEventInitHandle* init = nullptr;
  VuEventHandler* handler = nullptr;
};

// The console of a PC stands for the camera's syslog: the host's own log is left alone.
void SysLog(const char* level, const char* text) { std::fprintf(stderr, "curbwarden[%d] %s: %s\n", getpid(), level, text); }

// Both callbacks get the HTTP wiring as their data.
void OnRecordingEvent(guint, VuEvent* event, gpointer http) {
  gboolean recording = FALSE;
  vu_event_key_value_set_get_boolean(vu_event_get_key_value_set(event), "recording", nullptr, &recording, nullptr);
  std::printf("subscription_callback - Recording - recording=>>>%d<<<\n", recording ? 1 : 0);
  static_cast<HttpWiring*>(http)->SetClipListChanged();
  vu_event_free(event);
}

void OnDisruptionEvent(guint, VuEvent* event, gpointer http) {
  const VuEventKeyValueSet* set = vu_event_get_key_value_set(event);
  gboolean disrupted = FALSE;
  gchar* disk = nullptr;
  vu_event_key_value_set_get_boolean(set, "disruption", nullptr, &disrupted, nullptr);
  vu_event_key_value_set_get_string(set, "disk_id", nullptr, &disk, nullptr);
  static_cast<HttpWiring*>(http)->OnStorageDisruption(disk, disrupted);
  std::printf("subscription_callback - Disruption - disruption=%d disk=%s\n", disrupted ? 1 : 0, disk ? disk : "");
  g_free(disk);
  vu_event_free(event);
}

void Subscribe(VuEventHandler* handler, const char* topic1, VuEventSubscriptionCallback callback, gpointer data) {
  VuEventKeyValueSet* set = vu_event_key_value_set_new();
  vu_event_key_value_set_add_key_value(set, "topic0", "tnsvuro", "Storage", VU_VALUE_TYPE_STRING, nullptr);
  vu_event_key_value_set_add_key_value(set, "topic1", "tnsvuro", topic1, VU_VALUE_TYPE_STRING, nullptr);
  guint subscription = 0;
  vu_event_handler_subscribe(handler, set, &subscription, callback, data, nullptr);
  vu_event_key_value_set_free(set);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kServiceStackBytes = 1024 * 1024;  // a sanitizer's frames and red zones take several times more
#else
constexpr size_t kServiceStackBytes = 256 * 1024;  // service threads keep at most 64 KiB buffers on the stack
#endif
constexpr int kHeapArenas = 2;
// Clients' large texts (frames of up to 16 MiB, their copies and trees) come and go in blocks of this size and more.
constexpr size_t kMappedBlockBytes = 1024 * 1024;

// Before any thread exists: the service threads (one per client connection, subscriber and channel) share two
// heap arenas instead of one each, which keep their free pages, and take small stacks; large blocks go back to
// the kernel when freed instead of staying in the arenas. The main thread keeps its own stack for the analysis.
void BoundThreadMemory() {
  ProcessMemory::LimitArenas(kHeapArenas);
  ProcessMemory::MapLargeBlocks(kMappedBlockBytes);
  Thread::SetDefaultStackSize(kServiceStackBytes);
}

bool DrawOsd() { return RuntimeSettings::Global().GetDrawOSD(); }
int SerialLinkSpeed() { return Rs485LinkSpeedIndex.load(); }

long FreeNandBytes() {
  struct statvfs fs {};
  const std::string path = Env::RootPath("/nand");
  if (statvfs(path.c_str(), &fs) != 0) return 0;
  return static_cast<long>(fs.f_bsize * fs.f_bavail);
}

constexpr int64_t kSecondNs = 1000000000LL;

// Answers queued at the stop leave before the connections close: until nothing waits to be sent, for at most a
// second and not past the step's deadline, on the kernel's clock (the demo's frame clock stands still once the
// frames have stopped).
void LetAnswersLeave(int64_t deadlineNs) {
  const int64_t until = std::min(Env::KernelClock().MonotonicNs() + kSecondNs, deadlineNs);
  while (DestinatorTable::Global().OutgoingBytes() > 0 && Env::KernelClock().MonotonicNs() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Stop steps a test holds on purpose, one name a line (a file only tests lay out): each blocks for good, as a
// thread blocked in a call that never returns would hold its step. Read as a small regular file only, so that
// nothing laid there can hold the stop itself.
std::vector<std::string> HeldStopSteps() {
  std::vector<std::string> names;
  std::string text;
  if (!CheckedPath::ReadRegularPath(Env::RootPath("/etc/curbwarden/held-stop-steps"), 8192, &text)) return names;
  std::istringstream in(text);
  std::string line;
  while (names.size() < 32 && std::getline(in, line) && line.size() < 256) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

// How long the platform may take to stop after the ordered stop, within the stop's 10 s; after a step left, the
// console's last lines have a part of that second instead.
constexpr int64_t kPlatformStopNs = kSecondNs;
constexpr int64_t kLastFlushNs = kSecondNs / 5;

}  // namespace

struct Application::Services {
  std::string appName;
  std::string deviceName = "XXXXXXXXXX";
  std::unique_ptr<UptimeCounters> uptime;
  VexoDevice* device = nullptr;
  std::unique_ptr<AppBackupBinding> backupBinding;  // outlives the manager that calls it
  std::unique_ptr<BackupManager> backups;
  std::unique_ptr<AppBackupManager> vnxBackups;
  std::unique_ptr<IncidentManager> incidents;
  std::unique_ptr<CpuLoadMonitor> cpu;
  std::unique_ptr<MemoryMonitor> memory;
  std::unique_ptr<ViewAreaManager> viewAreas;
  std::unique_ptr<PTZPresetManager> presets;
  std::unique_ptr<PtzPresetDriver> presetDriver;
  std::unique_ptr<VuEventSender> eventSender;
  std::unique_ptr<VuroEventManager> platformEvents;
  std::unique_ptr<OrbitaneMonitoringManagement> monitoring;
  std::unique_ptr<PresetResourceMonitor> presetMonitor;
  std::unique_ptr<ViewAreaResourceMonitor> viewAreaMonitor;
  std::unique_ptr<OEMXMLMessageManager> analysisRequests;
  std::unique_ptr<AnalysisMaskRequester> maskRequester;
  std::unique_ptr<AppVnxDevice> vnxDevice;
  std::unique_ptr<PresetMaskFileList> maskFiles;
  std::unique_ptr<CameraBugReportHooks> bugReportHooks;
  std::unique_ptr<DbgBugReport> bugReport;
  std::unique_ptr<CameraStatusContributor> cameraStatus;
  std::unique_ptr<DeviceCommandProcessor> deviceCommands;
  CoreVnxConfiguration vnxConfiguration;
  std::unique_ptr<VexoStatusManager> status;
  std::unique_ptr<VexoXMLStatusUpdateEventListener> statusListener;
  std::unique_ptr<CoreMessageProcessor> processor;
  std::unique_ptr<VnxProcessingLoop> processing;
  XmlTcpServiceParams xmlParams;
  PlatformEvents events;
  OemSdkEngine engine;
  PlatformCaptureSource capture;
  std::unique_ptr<CaptureLoop> loop;
  std::unique_ptr<HousekeepingThread> housekeeping;
  std::unique_ptr<CameraConfigWiring> configWiring;  // refers to the parts above
  std::unique_ptr<HttpWiring> http;
  DataPushWiring dataPush;
  int64_t statusMarkMs = 0;
  bool xmlStarted = false;
};

Application::Application() : s_(std::make_unique<Services>()) {}

Application::~Application() = default;

std::vector<std::string> Application::StopOrder() {
  Application app;
  app.BuildStopSteps();
  return app.stop_.Names();
}

std::vector<int64_t> Application::StopTimesMs() {
  Application app;
  app.BuildStopSteps();
  return app.stop_.TimesMs();
}

int Application::Run(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s\n  (takes no arguments; the simulated camera is configured by "
                         "etc/vuro/platform.conf under CURBWARDEN_ROOT)\n", argv[0]);
    return 2;
  }
  const char* slash = std::strrchr(argv[0], '/');
  const std::string appName = slash ? slash + 1 : argv[0];
  // Read before the start changes into the package folder: a relative root names a folder from where the program
  // was started.
  Env::RootPrefix();
  BoundThreadMemory();
  // The platform comes first and goes last: it sets the bus address before any thread exists.
  if (!vuro::StartPlatform()) {
    std::fprintf(stderr, "%s: the simulated camera platform did not start (see var/log/vuro/platform.log)\n",
                 appName.c_str());
    return 1;
  }
  const int status = RunOnPlatform(appName);
  // A step left at the stop still runs and may use what ends here: the process ends at once instead, its files
  // whole (every stored file is renamed into place, the log written by plain writes and shut down at its step);
  // the platform's bus ends with it. Only the console's buffered lines are flushed, for a moment at most: a thread
  // blocked in a write to it holds it.
  const bool stopped = stop_.Left().empty() &&
                       OrderedStop::RunUntil(vuro::StopPlatform, Env::KernelClock().MonotonicNs() + kPlatformStopNs);
  if (!stopped) {
    OrderedStop::RunUntil([] { std::fflush(nullptr); }, Env::KernelClock().MonotonicNs() + kLastFlushNs);
    _exit(status);
  }
  return status;
}

int Application::RunOnPlatform(const std::string& appName) {
  if (!Start(appName)) {
    // Only the platform event handler can stop the start-up.
    ShutdownLogging();
    return 1;
  }
  BuildStopSteps();
  s_->loop->Run();
  stop_.Hold(HeldStopSteps());
  stop_.Run();
  return 0;
}

bool Application::Start(const std::string& appName) {
  Services& s = *s_;
  s.appName = appName;
  // 1. Into the package folder, so that relative paths such as "Workdir/Incidents" resolve inside it.
  const std::string packages = Env::RootPath("/usr/local/packages");
  const std::string package = packages + "/" + appName;
  CreateDirectoryPath(package.c_str());
  if (chdir(package.c_str()) != 0) std::fprintf(stderr, "%s: cannot enter %s\n", appName.c_str(), package.c_str());
  SysLog("info", "Starting!");
  // 2. The device name from eth0's hardware address.
  std::string mac = FormatMacAddress(GetEthernetPlatform());
  if (!mac.empty()) s.deviceName = mac;
  // 3. Package folders.
  SetUpPackageDirs(appName.c_str(), s.deviceName.c_str());
  // 4. Logging, and the device with its identity before the configuration load.
  const std::string logs = package + "/Workdir/Logs";
  CreateDirectoryPath(logs.c_str());
  s.uptime = std::make_unique<UptimeCounters>();
  InitLogging(Logger::GetInstance()->GetVerbosity(), Logger::GetInstance()->GetMaxSizeMB(), logs.c_str(),
              s.uptime.get(), false);
  s.device = VexoDevice::GetInstance();
  DeviceID* identity = s.device->GetDeviceID();
  identity->SetName(s.deviceName.c_str());
  identity->SetLogSource(GetDeviceProductName(), GetSoftwareVersion());
  identity->SetNetworkSettings(s.device->GetNetworkSettings());
  RegisterLogContext(identity, s.device->GetNetworkSettings());
  // 5. Backups of the configuration in the package's backup folder.
  s.backups = std::make_unique<BackupManager>(package + "/Workdir/BackUp", GetEditionName(), s.deviceName,
                                              GetAppShortName(), GetSoftwareVersion());
  // Status Tags are built before any source publishes.
  InstallStatusTagBuilders();
  // 6. Alarm sources.
  EventManager* events = s.device->GetEventManager();
  FailsafeManager::GetInstance()->CreateTriggers(events);
  s.cpu = std::make_unique<CpuLoadMonitor>(events);
  s.memory = std::make_unique<MemoryMonitor>(events, identity);
  // 7. View areas.
  s.viewAreas = std::make_unique<ViewAreaManager>(events);
  s.viewAreas->SetAppName(s.appName.c_str());
  s.viewAreas->Init();
  s.viewAreas->ReadImageParameters();
  // 8. PTZ presets.
  s.presets = std::make_unique<PTZPresetManager>(events, identity);
  // 9. Configuration.
  ConfigManager* config = ConfigManager::GetInstance();
  s.device->SetConfigManager(config);
  s.incidents = std::make_unique<IncidentManager>();
  config->Targets().SetDeviceID(identity);
  config->Targets().SetBackup(s.backups.get());
  config->Targets().SetIncidents(s.incidents.get());
  CameraConfigWiringParams configParams;
  configParams.targets = &config->Targets();
  configParams.presets = s.presets.get();
  configParams.viewAreas = s.viewAreas.get();
  configParams.cpu = s.cpu.get();
  configParams.memory = s.memory.get();
  configParams.identity = identity;
  s.configWiring = std::make_unique<CameraConfigWiring>(configParams);
  DataPushWiring::RegisterConfigTarget(&config->Targets());
  config->ReloadAll();
  // 10. The incident store.
  s.incidents->Start((package + "/Workdir/Incidents").c_str());
  // 11. The configuration's and the device's parts in backups.
  AppBackupBindingParams backupParams;
  backupParams.device = s.device;
  backupParams.configuration = config;
  backupParams.presets = s.presets.get();
  s.backupBinding = std::make_unique<AppBackupBinding>(backupParams);
  s.backupBinding->Attach(*s.backups);
  // 12. The address eth0 has now.
  const std::string address = ParseEthernetAddress(GetEthernetPlatform().GetAddressText());
  if (!address.empty()) s.device->GetNetworkSettings()->SetCurrentIp(address.c_str());
  // 13. Signals: they only set a flag.
  TerminateSignal::Install();
  // The HTTP side's wiring exists before the platform callbacks that reach it; its service starts in step 25.
  s.http = std::make_unique<HttpWiring>(s.device->GetNetworkSettings());
  // 14-15. The platform event handler and the storage subscriptions.
  s.events.init = event_handler_init(s.appName.c_str(), 0);
  if (s.events.init == nullptr) {
    SysLog("crit", "Failed to initialize event handler!");
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeError, 0, "Failed to initialize event handler!");
    return false;
  }
  SysLog("info", "event init starting");
  s.events.handler = vu_event_handler_new();
  if (s.events.handler != nullptr) {
    Subscribe(s.events.handler, "Recording", OnRecordingEvent, s.http.get());
    Subscribe(s.events.handler, "Disruption", OnDisruptionEvent, s.http.get());
  }
  SysLog("info", "event init done");
  s.eventSender = VuEventSender::Create();
  s.platformEvents = std::make_unique<VuroEventManager>(s.appName.c_str(), s.eventSender.get());
  s.configWiring->AttachPlatformEvents(s.platformEvents.get());
  // 16. Channel and view size.
  int channel = 1;
  int viewWidth = 0;
  int viewHeight = 0;
  const std::string viewArea = RuntimeSettings::Global().GetViewArea();
  s.viewAreas->SetConfiguredName(viewArea);
  std::unique_ptr<IXML_Node> areas(s.viewAreas->ReadViewAreas());
  StreamerQuery streamer;
  if (viewArea.empty()) {
    streamer.ReadViewSize(1, &viewWidth, &viewHeight);
  } else {
    channel = s.viewAreas->FindChannel(viewArea.c_str());
    if (!streamer.ReadViewSize(channel, &viewWidth, &viewHeight)) {
      LogEvent(__FILE__, 1, "system", -1, "main", LogTypeError, 552,
               "Stopped Main Streaming. ViewArea invalid. viewArea[%s]", viewArea.c_str());
      channel = 0;
    }
  }
  std::printf("camera=%d >> WIDTH=%d HEIGHT=%d\n", channel, viewWidth, viewHeight);
  // 17. Analysis size.
  const AnalysisSize size = ComputeAnalysisSize(viewWidth, viewHeight);
  // 18. PTZ.
  if (s.presets->Init(channel)) {
    s.presets->RemoveOrphanSnapshots();
    if (s.presets->IsEventPending()) {
      s.presets->ActivateCurrentPreset();
      s.presets->StoreCurrentLocation();
    }
  } else {
    s.presets->RemoveOrphanSnapshots();
  }
  // 19. The analysis instance.
  OemSdkDevice analysisDevice;
  analysisDevice.presets = s.presets.get();
  analysisDevice.viewAreas = s.viewAreas.get();
  analysisDevice.events = s.platformEvents.get();
  analysisDevice.incidents = s.incidents.get();
  analysisDevice.drawOsd = DrawOsd;
  analysisDevice.serialLinkSpeed = SerialLinkSpeed;
  s.engine.SetDevice(analysisDevice);
  s.analysisRequests = std::make_unique<OEMXMLMessageManager>();
  s.analysisRequests->AttachToRouter();
  s.maskRequester = std::make_unique<AnalysisMaskRequester>(s.analysisRequests.get());
  s.presets->SetCurrentMaskRequester(s.maskRequester.get());
  s.presets->SetDefaultConfigProvider([identity] { return identity->GetDefaultSdkConfig(); });
  CaptureLoopParams params;
  params.engine = &s.engine;
  params.capture = &s.capture;
  params.modules = s.device->GetIPModuleManager();
  params.modules->SetLiveCounter(&OemSdkEngine::CountLives);
  params.queue = &ImageProcessingCommandQueue::Global();
  s.presetDriver = std::make_unique<PtzPresetDriver>(s.presets.get());
  params.presets = s.presetDriver.get();
  params.analysis.name = s.deviceName;
  params.analysis.width = size.width;
  params.analysis.height = size.height;
  params.channel = channel;
  params.waitOrStop = [](int ms) { return TerminateSignal::WaitForRequest(ms); };
  params.stopRequested = [] { return TerminateRequested != 0; };
  CaptureLoopHooks& hooks = params.hooks;
  hooks.everyTenSeconds = [&s] {
    s.uptime->Refresh();
    DropCaches();
    // What a burst of clients freed goes back to the kernel instead of staying in the arenas.
    ProcessMemory::ReleaseFreeHeap();
    s.memory->Sample();
  };
  hooks.freeMemoryKB = [] {
    AHw* hardware = GetHardware();
    return hardware ? static_cast<long>(hardware->GetRamAvailableSmoothedKB()) : 0L;
  };
  hooks.minimumFreeMemoryMB = [] { return static_cast<long>(RuntimeSettings::Global().GetMinRequiredFreeMemMB()); };
  hooks.endProcess = [&s](const char* reason) { s.device->EndProcess(reason); };
  hooks.everySixtySeconds = [&s](float fps) {
    FailsafeManager::GetInstance()->CheckFps(fps);
    s.device->SetImageActive(fps > 0);
  };
  hooks.everyTick = [&s] { s.http->OnTick(); };
  hooks.cpuSample = [&s] { s.cpu->Sample(); };
  hooks.idleWait = [] { net_http_waitfor_and_handle_req(-1); };
  hooks.statusCheck = [this](int64_t nowMs) {
    Services& sv = *s_;
    const int period = RuntimeSettings::Global().GetStatusPeriodSec();
    if ((nowMs - sv.statusMarkMs) / 1000 <= period) return;
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeStatus, 0,
             "CPU=%d Memory=%d NANDmem=%ld UpTimeHardwareSec=%d UpTimeSoftwareSec=%d FPS=%.1f",
             sv.cpu->AverageValid(), sv.memory->GetUsedMax(), FreeNandBytes(), sv.uptime->GetHardwareUptime(),
             sv.uptime->GetSoftwareUptime(), static_cast<double>(sv.loop->CurrentFps()));
    sv.device->CheckNandSpace();
    sv.statusMarkMs = nowMs;
  };
  hooks.communicationRefresh = [this] {
    Services& sv = *s_;
    CommunicationSettings& comm = CommunicationSettings::Global();
    std::string askedBy;
    if (!comm.TakeProtocolsRefresh(&askedBy)) return;
    {
      // A client's setting change makes it: its line, within its share.
      const LogClientScope client(askedBy);
      ConsolePrint(__FILE__, "refreshing communication protocols...\n");
    }
    const bool enabled = sv.vnxConfiguration.IsVexoXmlEnabled();
    const bool portChanged = comm.TakeChanged(CommChange::kXmlPort);
    if (sv.xmlStarted && (!enabled || portChanged)) {
      StopXmlTcpService();
      sv.xmlStarted = false;
    }
    if (enabled && !sv.xmlStarted) sv.xmlStarted = StartXmlTcpService(sv.xmlParams) == 0;
    for (CommChange change : {CommChange::kDiaserA, CommChange::kDiaserB, CommChange::kDiaserC, CommChange::kPrt}) {
      comm.TakeChanged(change);
    }
  };
  s.loop = std::make_unique<CaptureLoop>(params);
  if (channel != 0) {
    s.loop->CreateInitialInstance();
    if (s.loop->HasInstance()) {
      // The analysis's configuration from its first instance on: a backup made while it is stopped (every
      // backup stops it) takes the mask from here when the mask file is missing. The camera id stays the one
      // kept in its file until a message of the analysis brings one.
      std::unique_ptr<IXML_Node> current(s.engine.GetConfigXml(s.loop->Instance()));
      if (current) identity->KeepSdkConfig(current.get());
      if (s.presets->IsActivated()) identity->SetDefaultSdkConfig(current.get());
    }
  }
  // 20. Resource monitoring.
  s.monitoring = std::make_unique<OrbitaneMonitoringManagement>(s.device);
  s.presetMonitor = std::make_unique<PresetResourceMonitor>(s.presets.get());
  s.viewAreaMonitor = std::make_unique<ViewAreaResourceMonitor>(s.viewAreas.get());
  s.monitoring->AddMonitor(s.presetMonitor.get());
  s.monitoring->AddMonitor(s.viewAreaMonitor.get());
  s.monitoring->Start();
  // 21-24.
  s.platformEvents->DeclareEvents();
  SetCurrentStateText("Starting");
  LogEvent(__FILE__, 1, "system", -1, "main", LogTypeEvent, 10, "Start of Application");
  s.device->SetAnalysisSize(size.width, size.height, 422);
  // Status and the device's messaging view.
  s.vnxDevice = std::make_unique<AppVnxDevice>(s.device, s.uptime.get());
  s.vnxDevice->SetFigures([&s] { return s.loop->CurrentFps(); }, [&s] { return s.loop->HasInstance(); });
  s.vnxDevice->AttachToRouter();
  s.vnxBackups = std::make_unique<AppBackupManager>(*s.backups);
  s.maskFiles = std::make_unique<PresetMaskFileList>(s.presets.get());
  s.bugReportHooks = std::make_unique<CameraBugReportHooks>(s.appName, s.presets.get());
  s.bugReport = std::make_unique<DbgBugReport>(identity, s.device->GetIPModuleManager());
  s.bugReport->SetHooks(s.bugReportHooks.get());
  s.vnxDevice->SetParts(s.vnxBackups.get(), s.maskFiles.get());
  s.vnxDevice->SetBugReport(s.bugReport.get());
  VexoStatusSources sources;
  sources.device = s.vnxDevice.get();
  sources.cpu = s.cpu.get();
  sources.memory = s.memory.get();
  s.status = std::make_unique<VexoStatusManager>(sources);
  s.configWiring->AttachStatus(s.status.get());
  s.cameraStatus = std::make_unique<CameraStatusContributor>(s.presets.get(), s.viewAreas.get());
  s.status->AddContributor(s.cameraStatus.get());
  s.statusListener = std::make_unique<VexoXMLStatusUpdateEventListener>(s.deviceName);
  events->AddListener(s.statusListener.get());
  CoreMessageProcessorParams processorParams;
  processorParams.device = s.vnxDevice.get();
  processorParams.configuration = &s.vnxConfiguration;
  processorParams.status = s.status.get();
  DeviceCommandProcessorParams commandParams;
  commandParams.device = s.vnxDevice.get();
  commandParams.configuration = &s.vnxConfiguration;
  commandParams.analysisCommand = &OemSdk_IsCommandAccepted;
  s.deviceCommands = std::make_unique<DeviceCommandProcessor>(commandParams);
  s.deviceCommands->TakeOverLeftParts();
  processorParams.deviceCommands = s.deviceCommands.get();
  s.processor = std::make_unique<CoreMessageProcessor>(processorParams);
  // Every module file rewritten from the loaded values (step 24) before any client can reach the
  // device: a factory reset that arrives during the start must not be undone by it.
  std::unique_ptr<IXML_Node> configuration(config->GetConfigXml(false));
  config->SaveAll();
  // 25. Network services, only with an address.
  s.xmlParams.device = s.vnxDevice.get();
  s.xmlParams.configuration = &s.vnxConfiguration;
  if (!s.device->GetNetworkSettings()->GetIpAddress().empty()) {
    s.xmlStarted = StartXmlTcpService(s.xmlParams) == 0 && s.vnxConfiguration.IsVexoXmlEnabled();
    HttpWiringParams http;
    http.device = s.device;
    http.config = config;
    http.vnxDevice = s.vnxDevice.get();
    http.incidents = s.incidents.get();
    http.presets = s.presets.get();
    http.status = s.status.get();
    http.bugReportHooks = s.bugReportHooks.get();
    http.bugReport = s.bugReport.get();
    http.deviceName = s.deviceName;
    http.analysisWidth = size.width;
    http.analysisHeight = size.height;
    s.http->Start(http);
    DataPushWiringParams push;
    push.identity = identity;
    push.device = s.vnxDevice.get();
    push.uptime = s.uptime.get();
    push.cpu = s.cpu.get();
    push.presets = s.presets.get();
    push.events = events;
    push.status = s.status.get();
    s.dataPush.Start(push);
  }
  // 26. The backup service.
  UptimeCounters* uptime = s.uptime.get();
  s.backups->StartService(config, [uptime] { return static_cast<long>(uptime->GetSoftwareUptime()); });
  // 27. The processing thread of received messages.
  VnxProcessingLoopParams loopParams;
  loopParams.processor = s.processor.get();
  s.processing = std::make_unique<VnxProcessingLoop>(loopParams);
  s.processing->Start();
  // 28-30.
  s.loop->StartAnalysis();
  s.loop->ResetTicks();
  s.statusMarkMs = Env::Clock().MonotonicNs() / 1000000;
  HousekeepingTasks tasks;
  tasks.everySecond = DataPushWiring::EverySecond;
  tasks.everyMinute = [identity, config] {
    DataPushWiring::EveryMinute();
    identity->CheckStorageAlarms();
    config->CheckLogLevelExpiry();
  };
  s.housekeeping = std::make_unique<HousekeepingThread>(tasks);
  s.housekeeping->Start();
  // 31. The subscribers get the configuration (saved above).
  s.http->PostConfiguration(configuration.get());
  configuration.reset();
  // 32. The recorded clips as they are now.
  s.http->SetClipListChanged();
  // 33. The start-up mask.
  if (!s.presets->IsActivated()) {
    s.device->SendStartupMask();
  } else {
    s.presets->SendRestoredMask();
  }
  return true;
}

void Application::BuildStopSteps() {
  Services* s = s_.get();
  // Each step's time (ms, the kernel's clock): what its own waits take at most, and a margin; within the stop's
  // limit (OrderedStop::kLimitMs) whatever a step is blocked in.
  stop_.Add("log signal", 500, [] {
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeEvent, 0, "Application gracefully terminating - signo[%d].",
             static_cast<int>(TerminateSignalNumber));
    std::printf("<end>\n");
  });
  stop_.Add("backup requests", 3000, [s](int64_t deadline) {
    // The capture loop has left: a backup waiting for the analysis to stop or for its image must not hold the stop.
    if (s->device) s->device->EndFrameWaits();
    // Answered while the clients are still connected: nothing waiting is dropped without a word. A backup being
    // made is waited for while a second is left for the answers to leave.
    const int64_t wait = std::min(BackupManager::kCloseWaitNs, deadline - kSecondNs - Env::KernelClock().MonotonicNs());
    if (s->backups && s->backups->CloseRequests(BackupService::kClosedReason, std::max<int64_t>(0, wait)) > 0) LetAnswersLeave(deadline);
  });
  stop_.Add("capture stream and analysis instance", 2000, [s](int64_t deadline) {
    // While every client is still served: the instance's last messages (its open incidents' ends, "Not running")
    // reach them, those for XML-over-TCP clients leaving within a second.
    if (s->loop) s->loop->CloseCaptureAndFreeInstance();
    LetAnswersLeave(deadline);
  });
  stop_.Add("stop flags", 500, [s] {
    if (s->http) s->http->RaiseStopFlag();
    ServiceStopFlag = 1;
    TerminateRequested = 1;
  });
  stop_.Add("XML-over-TCP service", 1500, [] { StopXmlTcpService(); });
  stop_.Add("HTTP service", 3000, [s] {
    if (s->http) s->http->Stop();
  });
  stop_.Add("data push", 1000, [s] { s->dataPush.Stop(); });
  stop_.Add("backup service and incident writer", 2000, [s](int64_t deadline) {
    // The incidents told first: a backup still being made (its askers were answered at step 2) must not take the
    // writer's time.
    if (s->incidents) s->incidents->Stop();
    const int64_t wait = deadline - kSecondNs - Env::KernelClock().MonotonicNs();
    if (s->backups) s->backups->StopService(std::max<int64_t>(0, std::min(BackupManager::kCloseWaitNs, wait)));
  });
  stop_.Add("processing and housekeeping threads", 1500, [s] {
    if (s->processing) s->processing->Stop();
    if (s->housekeeping) s->housekeeping->Stop();
    if (s->monitoring) s->monitoring->Stop();
  });
  stop_.Add("PTZ, view area and platform event", 1000, [s] {
    if (s->presets) s->presets->Shutdown();
    if (s->viewAreas) s->viewAreas->Shutdown();
    if (s->platformEvents) s->platformEvents->UndeclareAll();
  });
  stop_.Add("router taps", 500, [s] {
    if (s->analysisRequests) s->analysisRequests->DetachFromRouter();
    if (s->vnxDevice) UnregisterVnxMessageConsumer(s->vnxDevice.get());
  });
  // The two steps that only free: skipped once a step was left, whose thread may still use what they free (the
  // process then ends at once).
  stop_.Add("platform event handler", 1000, [this, s] {
    if (!stop_.Left().empty()) return;
    if (s->events.handler != nullptr) vu_event_handler_free(s->events.handler);
    s->events.handler = nullptr;
    if (s->configWiring) s->configWiring->AttachPlatformEvents(nullptr);
    s->platformEvents.reset();
    s->eventSender.reset();
    if (s->events.init != nullptr) event_handler_cleanup(s->events.init);
    s->events.init = nullptr;
  });
  stop_.Add("end of application", 1000, [] {
    SysLog("info", "Exiting!");
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeEvent, 11, "End of Application");
    ShutdownLogging();
  });
  stop_.Add("uptime counters", 500, [this, s] {
    if (stop_.Left().empty()) s->uptime.reset();
  });
}
