/*
 * Answers each question of the HTTP interface from one of three sources: process-wide singletons
 * such as the communication settings, the objects in params_, or the callbacks in hooks_. Each
 * call is forwarded on the caller's thread, and nothing is cached, so an answer reflects the
 * source at the moment of the call. Objects and hooks are tested before they are called, which
 * lets the HTTP side run while parts of the device are absent. Signals are the exception in shape:
 * they go to the host seam first and then to a hook as well.
 */
#include "http/HttpCoreDevice.h"

#include <errno.h>

#include "camera/PTZPreset.h"
#include "camera/PTZPresetListManager.h"
#include "camera/PTZPresetManager.h"
#include "core/CommunicationSettings.h"
#include "core/ConfigManager.h"
#include "core/DeviceID.h"
#include "core/ImageProcessingCommandQueue.h"
#include "core/NetworkSettings.h"
#include "messaging/FTPSessionManager.h"
#include "foundation/CXml.h"
#include "foundation/HostOperations.h"
#include "foundation/Logger.h"

HttpCoreDevice::HttpCoreDevice(const HttpCoreDeviceParams& params, const HttpCoreDeviceHooks& hooks)
    : params_(params), hooks_(hooks) {}

// Without a network object the address is the empty string, so a caller has to be ready for an
// answer that holds no address.
std::string HttpCoreDevice::GetIpAddress() { return params_.network ? params_.network->GetIpAddress() : ""; }
int HttpCoreDevice::GetHttpPort() { return CommunicationSettings::Global().GetHttpPort(); }
int HttpCoreDevice::GetRatePeriodMin() { return CommunicationSettings::Global().GetHTTPRatePeriodMin(); }
int HttpCoreDevice::GetRateMaxMsg() { return CommunicationSettings::Global().GetHTTPRateMaxMsg(); }
int HttpCoreDevice::GetNotificationQueueMax() { return CommunicationSettings::Global().GetHTTPNbQueueMaxMsg(); }
std::string HttpCoreDevice::GetDeviceName() { return params_.identity ? params_.identity->GetName() : ""; }
// 0 also stands for an absent identity object, so a caller cannot tell that case from a camera
// whose id is 0.
int HttpCoreDevice::GetCameraId() { return params_.identity ? params_.identity->GetCameraId() : 0; }
// Linux keeps at most 15 characters of a process name, so a longer one must be cut the same way to
// match: "cameraapplication" (17 characters) becomes "cameraapplicati". A shorter name passes
// through whole, since substr stops at the end of the string.
std::string HttpCoreDevice::GetProcessName() {
  // The program file's name, as the kernel names the process; a simulated layout has no "/proc" to read it from.
  return std::string(program_invocation_short_name).substr(0, 15);
}
EventManager* HttpCoreDevice::GetEventManager() { return params_.events; }
ImageProcessingCommandQueue& HttpCoreDevice::GetCommandQueue() { return ImageProcessingCommandQueue::Global(); }
TimeSettings* HttpCoreDevice::GetTimeSettings() { return params_.time; }

bool HttpCoreDevice::PresetFromMaskFileName(const char* name) {
  return params_.presets != nullptr && params_.presets->PresetFromMaskFileName(name);
}

// The local preset only gives the lookup somewhere to write; its contents are dropped and just the
// found-or-not answer is returned.
bool HttpCoreDevice::PresetExists(const char* name) {
  PTZPreset preset;
  return params_.presets != nullptr && params_.presets->GetPresetList()->FindByName(name, &preset);
}

// With no hook the caller's list stays as it was handed in, so the reply carries whatever the
// caller had already put there.
void HttpCoreDevice::BuildPresetListXml(IXML_Node* list, bool includeMask, bool includeImage) {
  if (hooks_.buildPresetList) hooks_.buildPresetList(list, includeMask, includeImage);
}

IXML_Node* HttpCoreDevice::GetCurrentPresetXml() { return hooks_.currentPreset ? hooks_.currentPreset() : nullptr; }
IXML_Node* HttpCoreDevice::BuildInfoXml() { return hooks_.buildInfo ? hooks_.buildInfo() : nullptr; }
char* HttpCoreDevice::BuildStatusText() { return hooks_.buildStatusText ? hooks_.buildStatusText() : nullptr; }
IXML_Node* HttpCoreDevice::BuildStreamListXml() { return hooks_.buildStreamList ? hooks_.buildStreamList() : nullptr; }

// The leading :: selects the free function of the same name. Without it the member would call
// itself without end; the same holds for ApplyConfigXml below.
IXML_Node* HttpCoreDevice::GetConfigXml() { return ::GetConfigXml(); }
bool HttpCoreDevice::ApplyConfigXml(IXML_Node* root) { return ::ApplyConfigXml(root) != 0; }
void HttpCoreDevice::TouchLastConfigUpdateTime() { ConfigManager::GetInstance()->TouchLastConfigUpdateTime(); }

void HttpCoreDevice::ApplyDataPushChanges() {
  if (hooks_.applyDataPushChanges) hooks_.applyDataPushChanges();
}
void HttpCoreDevice::EndProcess(const char* reason) {
  if (hooks_.endProcess) hooks_.endProcess(reason);
}
void HttpCoreDevice::StopProcess(const char* reason) {
  if (hooks_.stopProcess) hooks_.stopProcess(reason);
}
void HttpCoreDevice::ResetSettings(int type) {
  if (hooks_.resetSettings) hooks_.resetSettings(type);
}
bool HttpCoreDevice::ResetSoftRebootCounter() { return hooks_.resetSoftRebootCounter && hooks_.resetSoftRebootCounter(); }
void HttpCoreDevice::SignalOwnProcess(int signal) {
  // Named as the request named it: the host seam hears of it (a PC's recorder keeps it); the own process is ours.
  Env::Host().SignalProcesses(GetProcessName(), signal);
  // Runs whatever the host seam answered, because the result of that call is not looked at.
  if (hooks_.signalOwnProcess) hooks_.signalOwnProcess(signal);
}
void HttpCoreDevice::SignalWatchers(int signal) {
  // The watchers are the platform's processes: asked of the host seam, which only records them on a PC.
  for (const char* name : {"watcher", "tesmarin", "tesmarinrescue"}) Env::Host().SignalProcesses(name, signal);
  // Called once after the three names have been signalled, not once per name, and also when the
  // host seam reported false for some of them.
  if (hooks_.signalWatchers) hooks_.signalWatchers(signal);
}
// Unlike the two signal methods above, this one hands the host's answer back and involves no hook,
// so the caller learns whether the request was accepted.
bool HttpCoreDevice::SignalProcesses(const std::string& name, int signal) {
  return Env::Host().SignalProcesses(name, signal);
}
void HttpCoreDevice::ExecuteGenericCommands(IXML_Node* root, const std::string& clientAddress) {
  if (hooks_.executeGenericCommands) hooks_.executeGenericCommands(root, clientAddress);
}
// An empty string comes back without a hook, the same value a hook may itself return, so the two
// cases look alike to the caller.
std::string HttpCoreDevice::JudgeGenericCommands(IXML_Node* root, const std::string& clientAddress) {
  return hooks_.judgeGenericCommands ? hooks_.judgeGenericCommands(root, clientAddress) : std::string();
}

IXML_Node* HttpCoreDevice::BuildCloudTemplateList() {
  // No data-push channel registered: the empty list, as for zero channels.
  return hooks_.cloudTemplates ? hooks_.cloudTemplates() : CreateXMLNode("TemplateList", nullptr);
}

// Without a hook this gives null, not an empty list as the template list above does, so the caller
// must test the result before using it.
IXML_Node* HttpCoreDevice::BuildFileListXml(const char* filter) {
  return hooks_.fileList ? hooks_.fileList(filter) : nullptr;
}

// The logger fills the vector with heap entries that become this method's to free: each is copied
// by value into the caller's vector and then deleted. Entries are appended and the vector is not
// cleared, so one that held 2 files and gets 3 listed ends with 5.
void HttpCoreDevice::ListLogFiles(std::vector<LogFileInfo>& files) {
  std::vector<LogFileInfo*> listed;
  Logger::GetInstance()->ListLogFiles(listed);
  for (LogFileInfo* file : listed) {
    files.push_back(*file);
    delete file;
  }
}

// The null test matters because building a std::string from a null pointer is undefined behaviour.
std::string HttpCoreDevice::GetLogDirectory() {
  const char* folder = Logger::GetInstance()->GetLogDirectory();
  return folder ? folder : "";
}

// When no hook is set the result is false and archivePath is not written, so it may be read only
// after true.
bool HttpCoreDevice::CreateBugReport(std::string* archivePath) {
  return hooks_.createBugReport && hooks_.createBugReport(archivePath);
}

void HttpCoreDevice::AppendStartedIncidents(IXML_Node* list) {
  if (hooks_.startedIncidents) hooks_.startedIncidents(list);
}
void HttpCoreDevice::AppendIncidentFiles(IXML_Node* list, bool includeImage) {
  if (hooks_.incidentFiles) hooks_.incidentFiles(list, includeImage);
}
IXML_Node* HttpCoreDevice::StartIncident(IXML_Node* element, const std::string& sequenceName) {
  return hooks_.startIncident ? hooks_.startIncident(element, sequenceName) : nullptr;
}
IXML_Node* HttpCoreDevice::StopIncident(IXML_Node* element) {
  return hooks_.stopIncident ? hooks_.stopIncident(element) : nullptr;
}
IXML_Node* HttpCoreDevice::SetIncidentSequenceName(const std::string& name) {
  return hooks_.setIncidentSequenceName ? hooks_.setIncidentSequenceName(name) : nullptr;
}
bool HttpCoreDevice::HasStartedIncident(const char* publicType, const std::string& name) {
  return hooks_.hasStartedIncident && hooks_.hasStartedIncident(publicType, name);
}
bool HttpCoreDevice::IncidentShareHeld(const std::string& client) {
  return hooks_.incidentShareHeld && hooks_.incidentShareHeld(client);
}
// The default is reversed here: no hook means true. With a hook its own answer counts, so a hook
// returning false gives false. Using the && form of the neighbouring methods would report no room
// whenever the hook is absent.
bool HttpCoreDevice::RoomForWhatEverybodyIsTold() {
  return !hooks_.roomForWhatEverybodyIsTold || hooks_.roomForWhatEverybodyIsTold();
}
bool HttpCoreDevice::IsAutomaticVideoClipUpload() {
  return hooks_.automaticVideoClipUpload && hooks_.automaticVideoClipUpload();
}
// -1 is returned before any transfer is tried when there is no session manager; otherwise the
// manager's own result code passes through unchanged.
int HttpCoreDevice::PutFile(const std::string& localPath, const std::string& ip, int port, const std::string& user,
                            const std::string& password) {
  if (params_.ftp == nullptr) return -1;
  return params_.ftp->PutFile(localPath.c_str(), ip.c_str(), port, user.c_str(), password.c_str());
}
// Without a session manager no path counts as disrupted.
bool HttpCoreDevice::IsStorageDisruptedForPath(const std::string& path) {
  return params_.ftp != nullptr && params_.ftp->IsStorageDisruptedForPath(path.c_str());
}

// The value is not kept here, so a threshold set while no hook exists is lost and is not applied
// later.
void HttpCoreDevice::SetNandThreshold(int threshold) {
  if (hooks_.nandThreshold) hooks_.nandThreshold(threshold);
}
