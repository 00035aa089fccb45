/*
 * Answers the messaging commands' questions about the device and passes their orders on, mostly by
 * forwarding to the device object and its parts. Sources that may be unset, such as the uptime
 * counters or the frame rate function, are tested at each use and replaced by a fixed answer. Data
 * also flows the other way: once AttachToRouter has registered this object, OnVnxMessage sorts the
 * routed elements by kind and hands them to the device.
 */
#include "app/AppVnxDevice.h"

#include <cstring>
#include <memory>
#include <string>

#include "core/AHw.h"
#include "core/DbgBugReport.h"
#include "core/DeviceID.h"
#include "core/IPModuleManager.h"
#include "core/NetworkSettings.h"
#include "core/VexoDevice.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/UptimeCounters.h"
#include "messaging/IVnxBackupManager.h"
#include "messaging/SendVnxMessage.h"

// The device is dereferenced already here, so it must not be null; uptime may be.
AppVnxDevice::AppVnxDevice(VexoDevice* device, UptimeCounters* uptime)
    : device_(device), uptime_(uptime), figures_(GetHardware(), device->GetDeviceID()) {}

std::string AppVnxDevice::GetDeviceName() { return device_->GetDeviceID()->GetName(); }

std::string AppVnxDevice::GetIpAddress() { return device_->GetNetworkSettings()->GetIpAddress(); }

std::string AppVnxDevice::GetProductName() { return GetDeviceProductName(); }

std::string AppVnxDevice::GetOptionsString() {
  // The call below needs its leading ::, because the plain name would find this member, which
  // takes no arguments.
  char buffer[256];
  ::GetOptionsString(buffer, sizeof buffer);
  return buffer;
}

IXML_Node* AppVnxDevice::BuildInfoXml() { return device_->GetDeviceID()->BuildInfoXml(); }

IXML_Node* AppVnxDevice::BuildVerInfo(bool full) { return ::BuildVerInfo(full); }

std::string AppVnxDevice::GetLegalNoticeFilePath() {
  const char* path = VexoDevice::GetLegalNoticeFilePath();
  // A std::string must not be built from a null pointer, so a missing path becomes empty text.
  return path ? path : "";
}

bool AppVnxDevice::HasAnalysisInstance() { return hasInstance_ ? hasInstance_() : false; }

bool AppVnxDevice::AskAnalysis(bool run) { return device_->GetIPModuleManager()->AskByClient(run); }

void AppVnxDevice::EndProcess(const char* reason) { device_->EndProcess(reason); }

bool AppVnxDevice::IsImageInactive() { return device_->IsImageInactive(); }

bool AppVnxDevice::IsNight() { return device_->IsNight(); }

// Without a rate function the answer is -1, which stays distinct from a real rate of 0.
float AppVnxDevice::CurrentFps() { return fps_ ? fps_() : -1.0f; }

int AppVnxDevice::GetLiveCount() { return device_->GetIPModuleManager()->GetLiveCount(); }

// A 0 can also mean that no counters were given.
int AppVnxDevice::GetHardwareUptimeSec() { return uptime_ ? uptime_->GetHardwareUptime() : 0; }

void AppVnxDevice::GetRamKB(long* total, long* available) {
  // The shared pointer keeps this sample alive while it is read, and both values come from the
  // same one. Either output may be null.
  std::shared_ptr<const SystemFigureSample> figures = figures_.Get();
  if (total) *total = figures->ramTotalKB;
  if (available) *available = figures->ramAvailableKB;
}

VnxStorageStatus AppVnxDevice::GetStorageStatus() {
  DeviceID* identity = device_->GetDeviceID();
  // Both percentages and the file system come from one sample, so they belong together; the
  // thresholds are read from the identity separately.
  std::shared_ptr<const SystemFigureSample> figures = figures_.Get();
  VnxStorageStatus status;
  status.nandPercent = figures->nandPercent;
  status.nandThreshold = identity->GetNandSource().GetRuleIntValue(0, status.nandThreshold);
  status.sdPercent = figures->sdPercent;
  status.sdThreshold = identity->GetSdSource().GetRuleIntValue(0, status.sdThreshold);
  status.sdFileSystem = figures->sdFileSystem;
  return status;
}

int AppVnxDevice::GetCameraId() { return device_->GetDeviceID()->GetCameraId(); }

void AppVnxDevice::ResetSettings(int type) {
  // Whichever command asks it: no backup asked before is made afterwards of what the reset leaves, nor restored
  // into it; one under way ends first.
  if (backups_ != nullptr) backups_->CloseForReset();
  device_->ResetSettings(type);
}

float AppVnxDevice::GetLegalNoticeSizeMB() { return VexoDevice::GetLegalNoticeSizeMB(); }

TimeSettings* AppVnxDevice::GetTimeSettings() { return device_->GetTimeSettings(); }

NetworkSettings* AppVnxDevice::GetNetworkSettings() { return device_->GetNetworkSettings(); }

void AppVnxDevice::WriteInstallDate() { device_->GetDeviceID()->WriteInstallDate(); }

void AppVnxDevice::OnVnxMessage(const char* kind, const char* dest, IXML_Node* element) {
  // Tested first because strcmp on a null kind is undefined.
  if (kind == nullptr || element == nullptr) return;
  if (std::strcmp(kind, "CurImage") == 0) {
    // The exchange reads the whole reply: the routed "CurImage" is lent to a root for the call, not copied
    // (its image may be large), and unlinked again before the root goes.
    std::unique_ptr<IXML_Node> message(CreateXMLNode("VNX", nullptr));
    if (message == nullptr || message->AddChild(element) == 0) return;
    device_->OnCurrentImageReply(dest, message.get());
    message->RemoveChilds();
  } else if (std::strcmp(kind, "State2") == 0) {
    // Only a state without a destination changes the night setting; one addressed to somebody is
    // ignored.
    if (dest == nullptr || *dest == '\0') device_->SetIsNight(element);
  } else if (std::strcmp(kind, "Config") == 0 || std::strcmp(kind, "Mask") == 0) {
    // Both kinds go to the same setter.
    device_->GetDeviceID()->SetSdkConfig(element);
  }
}

void AppVnxDevice::AttachToRouter() {
  // Keep these kinds in step with the branches of OnVnxMessage, which silently drops a kind it
  // does not know. The router receives a bare pointer, so this object must be alive whenever a
  // message is delivered.
  for (const char* kind : {"CurImage", "State2", "Config", "Mask"}) RegisterVnxMessageConsumer(kind, this);
}

// Without a report maker this returns false and leaves path unchanged.
bool AppVnxDevice::CreateBugReport(std::string* path) { return bugReport_ != nullptr && bugReport_->Create(path); }
