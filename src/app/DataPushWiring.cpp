/*
 * Connects the data-push manager with the rest of the process in both directions. Start gives the
 * manager callbacks over live objects and registers this object as a consumer of router messages;
 * OnVnxMessage filters these and passes them on, while GetDataPushStatus answers the status side.
 * The state shared between the two directions is analysisState_, written from "State" messages and
 * read by the instanceState callback. Stop, also called by the destructor, withdraws the
 * registrations before it deletes the channels.
 */
#include "app/DataPushWiring.h"

#include <atomic>
#include <cstring>
#include <string>

#include "camera/PTZPresetManager.h"
#include "core/ConfigTargets.h"
#include "core/CpuLoadMonitor.h"
#include "core/DeviceID.h"
#include "core/FailsafeManager.h"
#include "core/ImageProcessingCommandQueue.h"
#include "core/NetworkSettings.h"
#include "datapush/DataPushMngr.h"
#include "foundation/IXML_Node.h"
#include "foundation/PackagePaths.h"
#include "foundation/UptimeCounters.h"
#include "messaging/IVnxDevice.h"
#include "messaging/IVnxHub.h"
#include "messaging/SendVnxMessage.h"
#include "messaging/TemplateList.h"

namespace {

// The names of the analysis states in "State" messages, by code.
const char* const kAnalysisStates[] = {"Not running", "Starting", "Running"};

// The callbacks read their figures when they are called, not now. They capture raw pointers, so
// the objects and analysisState must live until Stop replaces the facts. A part that is null
// leaves its callbacks unset.
DataPushDeviceFacts FactsOf(const DataPushWiringParams& p, const std::atomic<int>* analysisState) {
  DataPushDeviceFacts f;
  DeviceID* identity = p.identity;
  IVnxDevice* device = p.device;
  if (identity != nullptr) {
    f.firmware = [identity] { return identity->GetFirmwareText(); };
    f.cpuModel = [identity] { return identity->GetCpuModel(); };
    f.ramMB = [identity] { return static_cast<int>(identity->GetTotalMemoryMB()); };
    f.freeFlashMB = [identity] { return identity->GetUsrLocalFreeMB(); };
    f.freeSdMB = [identity] { return identity->GetSdCardFreeMB(); };
    f.flashPercent = [identity] { return identity->GetUsrLocalUsagePercent(); };
    f.sdPercent = [identity] { return identity->GetSdCardUsagePercent(); };
  }
  f.product = [] { return std::string(GetDeviceProductName()); };
  f.softwareVersion = [] { return std::string(GetSoftwareVersion()); };
  f.options = [] {
    // One byte more than the 128 passed on, and zero-filled, so the text keeps its terminator even
    // if all 128 are written.
    char options[129] = {};
    GetOptionsString(options, 128);
    return std::string(options);
  };
  if (device != nullptr) {
    f.macAddress = [device] {
      NetworkSettings* network = device->GetNetworkSettings();
      return network != nullptr ? network->GetMacAddress() : std::string();
    };
    f.imageInactive = [device] { return device->IsImageInactive(); };
    f.ramPercent = [device] {
      long total = 0;
      long available = 0;
      device->GetRamKB(&total, &available);
      // A total of 0 or less gives 0 and avoids a division by zero. Otherwise the used share is
      // cut to a whole number: 1000000 kB with 250000 available gives 75.
      if (total <= 0) return 0;
      return static_cast<int>(static_cast<float>(total - available) * 100.0f / static_cast<float>(total));
    };
    f.liveCount = [device] { return device->GetLiveCount(); };
    f.hardwareUptime = [device] { return device->GetHardwareUptimeSec(); };
    f.fps = [device] { return device->CurrentFps(); };
    // The state the running instance last reported; 0 while there is none.
    f.instanceState = [device, analysisState] { return device->HasAnalysisInstance() ? analysisState->load() : 0; };
  }
  f.failsafeMask = [] { return FailsafeManager::GetInstance()->GetFailsafeMask(); };
  if (p.cpu != nullptr) {
    CpuLoadMonitor* cpu = p.cpu;
    f.cpuLoad = [cpu] { return cpu->AverageValid(); };
    f.cpuMax = [cpu] { return cpu->GetBlockMax(); };
  }
  // The HTTP hub counts its clips under its own lock; 0 while it does not exist.
  f.clipCount = [] {
    IVnxHub* hub = GetVnxHub();
    return hub != nullptr ? hub->CountVideoClips() : 0;
  };
  if (p.uptime != nullptr) {
    UptimeCounters* uptime = p.uptime;
    f.softwareUptime = [uptime] { return static_cast<int>(uptime->GetSoftwareUptime()); };
  }
  if (p.presets != nullptr) {
    PTZPresetManager* presets = p.presets;
    f.presetName = [presets] {
      char name[32] = {};
      presets->GetCurrentPresetName(name, sizeof name);
      return std::string(name);
    };
    f.ptzState = [presets] { return std::string(presets->GetAlarm().GetStateText()); };
  }
  return f;
}

// Null never matches, not even another null, so a message without a destination or value fails
// every comparison.
bool Is(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

}  // namespace

DataPushWiring::~DataPushWiring() { Stop(); }

void DataPushWiring::RegisterConfigTarget(ConfigTargets* targets) { targets->SetDataPush(&DataPushMngr::GetInstance()); }

void DataPushWiring::Start(const DataPushWiringParams& params) {
  // A repeated call does nothing until Stop clears the flag, so the consumers are not registered
  // twice.
  if (started_) return;
  started_ = true;
  DataPushMngr& manager = DataPushMngr::GetInstance();
  if (params.identity != nullptr) manager.SetDeviceName(params.identity->GetName());
  manager.SetCommandQueue(&ImageProcessingCommandQueue::Global());
  manager.SetDeviceFacts(FactsOf(params, &analysisState_));
  for (const char* kind : {"Config", "Mask", "State", "State2", "CurImage"}) RegisterVnxMessageConsumer(kind, this);
  // Incidents go out without their picture: the channel asks for its own current image.
  RegisterVnxMessageConsumer("Incident", this, VnxIncidentImage::kWithout);
  status_ = params.status;
  if (status_ != nullptr) status_->SetDataPushStatus(this);
  if (params.events != nullptr) manager.CreateAlarmSources(params.events);
  // Comes last: the name, queue, facts and alarm sources are set before the channels start.
  manager.StartChannels(GetDataPushDir());
}

void DataPushWiring::Stop() {
  if (!started_) return;
  started_ = false;
  UnregisterVnxMessageConsumer(this);
  if (status_ != nullptr) status_->SetDataPushStatus(nullptr);
  status_ = nullptr;
  DataPushMngr::GetInstance().DeleteChannels();
  // The figures point into the application, which goes after this.
  DataPushMngr::GetInstance().SetDeviceFacts(DataPushDeviceFacts());
}

void DataPushWiring::EverySecond() { DataPushMngr::GetInstance().CertificateMonitor().Poll(); }

void DataPushWiring::EveryMinute() { DataPushMngr::GetInstance().CheckNandOccupancy(); }

IXML_Node* DataPushWiring::BuildTemplateList() {
  TemplateList holder;
  CreateTemplateList(&holder);
  DataPushMngr& manager = DataPushMngr::GetInstance();
  const int count = manager.GetChannelCount();
  // Channels are numbered from 1. A null one is skipped without renumbering: with channel 2
  // missing out of three, the templates carry 1 and 3.
  for (int n = 1; n <= count; ++n) {
    DataPushChannel* channel = manager.GetChannel(n);
    if (channel == nullptr) continue;
    std::string payload;
    channel->GetSamplePayload(&payload);
    AddDatapushTemplate(&holder, n, payload.c_str());
  }
  IXML_Node* list = GetTemplateList(&holder);
  holder.root = nullptr;  // handed to the caller
  return list;
}

void DataPushWiring::OnVnxMessage(const char* kind, const char* dest, IXML_Node* element) {
  if (element == nullptr) return;
  DataPushMngr& manager = DataPushMngr::GetInstance();
  // Both kinds take the same path and are passed on only with a "Lanes" child; without it they are
  // dropped.
  if (Is(kind, "Config") || Is(kind, "Mask")) {
    // The router has added an empty "Global" where the message had none.
    if (element->GetChildByName("Lanes") != nullptr) manager.OnConfig(element);
  } else if (Is(kind, "State")) {
    // Only a "State" without a destination counts; an addressed one reaches neither the stored
    // code nor the manager.
    if (dest != nullptr) return;
    const char* value = element->GetAttributeStringRef("value");
    // The index in kAnalysisStates is the code: "Running" stores 2. An unknown or absent text
    // matches nothing and leaves the former code, yet the element is still passed on.
    for (int code = 0; code < 3; ++code) {
      if (Is(value, kAnalysisStates[code])) analysisState_.store(code);
    }
    manager.OnState(element);
  } else if (Is(kind, "State2")) {
    if (dest == nullptr) manager.OnState2(element);
  } else if (Is(kind, "Incident")) {
    manager.OnIncident(element);
  } else if (Is(kind, "CurImage")) {
    // Only an image addressed to "DataPush" is taken; one with another destination or none is
    // ignored.
    if (Is(dest, "DataPush")) manager.OnImage(element);
  }
}

VnxDataPushStatus DataPushWiring::GetDataPushStatus() {
  DataPushMngr& manager = DataPushMngr::GetInstance();
  VnxDataPushStatus status;
  // GetBufferStatus fills the flags by position, so the assignments below must keep its order:
  // data loss, empty channel, buffer size.
  bool flags[3] = {false, false, false};
  manager.GetBufferStatus(flags);
  status.dataLoss = flags[0];
  status.emptyChannel = flags[1];
  status.bufferSizeIssue = flags[2];
  status.secureCloudChannel = manager.HasSecureCloudChannel();
  // Without a secure cloud channel the certificate fields keep the defaults of VnxDataPushStatus
  // and say nothing about a certificate.
  if (status.secureCloudChannel) {
    status.certificateAvailable = manager.IsCertAvailable();
    status.certificateExpiryDate = manager.GetCertExpiryDate();
    status.certificateRemainingDays = manager.GetCertRemainingDays();
  }
  return status;
}
