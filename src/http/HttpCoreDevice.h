// The HTTP interface's view of the real device: what the core and camera floors already offer is read from them
// (address, communication settings, identity, event manager, analysis queue, presets, time settings,
// configuration, log files); what belongs to parts that register later comes through hooks, and a missing hook
// answers as an absent service does (null element, false, nothing done). Any thread; the objects handed in must
// outlive the HTTP service.
#pragma once

#include <functional>
#include <string>

#include "http/HttpDeviceServices.h"

class DeviceID;
class FTPSessionManager;
class NetworkSettings;
class PTZPresetManager;

// Plain pointers that the device neither owns nor deletes. Each may stay null: network, identity,
// presets and ftp are tested before use, with a neutral answer instead.
struct HttpCoreDeviceParams {
  NetworkSettings* network = nullptr;
  DeviceID* identity = nullptr;
  // Handed out as it is, like time below, so a null here reaches the caller of GetEventManager.
  EventManager* events = nullptr;
  PTZPresetManager* presets = nullptr;
  TimeSettings* time = nullptr;
  FTPSessionManager* ftp = nullptr;  // recorded-clip uploads and the storage disruption marks; none: no upload
};

// The struct is copied when the device is built, so hooks must be filled in before that; one
// assigned to the caller's struct afterwards is not seen. They run on whichever thread makes the
// request and no lock is taken around them, so a hook has to guard its own state against
// concurrent calls. Each is tested before the call, because calling an empty std::function throws.
struct HttpCoreDeviceHooks {
  std::function<IXML_Node*()> buildInfo;
  std::function<char*()> buildStatusText;
  std::function<IXML_Node*()> buildStreamList;
  // The hook returns nothing and works on the list it is given; the two flags are passed on
  // unchanged.
  std::function<void(IXML_Node* list, bool mask, bool image)> buildPresetList;
  std::function<IXML_Node*()> currentPreset;
  std::function<void()> applyDataPushChanges;
  std::function<void(const char* reason)> endProcess;
  std::function<void(const char* reason)> stopProcess;
  std::function<void(int type)> resetSettings;
  std::function<bool()> resetSoftRebootCounter;
  // An addition to the host seam's signalling, not a replacement: it is called after the seam, and
  // the seam is asked even when this is empty. The same goes for signalWatchers.
  std::function<void(int signal)> signalOwnProcess;
  std::function<void(int signal)> signalWatchers;
  std::function<void(IXML_Node* root, const std::string& clientAddress)> executeGenericCommands;
  std::function<std::string(IXML_Node* root, const std::string& clientAddress)> judgeGenericCommands;
  // When empty, callers get a "TemplateList" element without children, where the other
  // element-returning hooks lead to null.
  std::function<IXML_Node*()> cloudTemplates;
  std::function<IXML_Node*(const char* filter)> fileList;
  std::function<bool(std::string* path)> createBugReport;
  std::function<void(IXML_Node* list)> startedIncidents;
  std::function<void(IXML_Node* list, bool image)> incidentFiles;
  std::function<IXML_Node*(IXML_Node* element, const std::string& sequenceName)> startIncident;
  std::function<IXML_Node*(IXML_Node* element)> stopIncident;
  std::function<IXML_Node*(const std::string& name)> setIncidentSequenceName;
  std::function<bool(const char* publicType, const std::string& name)> hasStartedIncident;
  std::function<bool(const std::string& client)> incidentShareHeld;
  std::function<bool()> roomForWhatEverybodyIsTold;  // null: room always
  std::function<bool()> automaticVideoClipUpload;
  std::function<void(int threshold)> nandThreshold;
};

// A thin adapter whose only state is its two copied structs. It takes no lock of its own, so
// thread safety rests on the objects and hooks it calls.
class HttpCoreDevice : public HttpDeviceServices {
 public:
  HttpCoreDevice(const HttpCoreDeviceParams& params, const HttpCoreDeviceHooks& hooks);

  std::string GetIpAddress() override;
  int GetHttpPort() override;
  int GetRatePeriodMin() override;
  int GetRateMaxMsg() override;
  std::string GetDeviceName() override;
  // Can return null, when no event manager was given.
  EventManager* GetEventManager() override;
  // A reference to the global queue, so unlike the event manager it does not depend on the
  // constructor's parameters.
  ImageProcessingCommandQueue& GetCommandQueue() override;
  bool PresetFromMaskFileName(const char* name) override;
  bool PresetExists(const char* name) override;
  void BuildPresetListXml(IXML_Node* list, bool includeMask, bool includeImage) override;
  IXML_Node* GetCurrentPresetXml() override;
  int GetNotificationQueueMax() override;
  IXML_Node* BuildInfoXml() override;
  char* BuildStatusText() override;
  IXML_Node* BuildStreamListXml() override;
  TimeSettings* GetTimeSettings() override;
  IXML_Node* GetConfigXml() override;
  bool ApplyConfigXml(IXML_Node* root) override;
  void ApplyDataPushChanges() override;
  void EndProcess(const char* reason) override;
  void StopProcess(const char* reason) override;
  void ResetSettings(int type) override;
  bool ResetSoftRebootCounter() override;
  // At most 15 characters, so it can be shorter than the program file's name.
  std::string GetProcessName() override;
  void SignalOwnProcess(int signal) override;
  void SignalWatchers(int signal) override;
  bool SignalProcesses(const std::string& name, int signal) override;
  void ExecuteGenericCommands(IXML_Node* root, const std::string& clientAddress) override;
  std::string JudgeGenericCommands(IXML_Node* root, const std::string& clientAddress) override;
  IXML_Node* BuildCloudTemplateList() override;
  IXML_Node* BuildFileListXml(const char* filter) override;
  // Adds to the vector and keeps what is already in it; the entries are copies that belong to the
  // caller.
  void ListLogFiles(std::vector<LogFileInfo>& files) override;
  std::string GetLogDirectory() override;
  bool CreateBugReport(std::string* archivePath) override;
  void AppendStartedIncidents(IXML_Node* list) override;
  void AppendIncidentFiles(IXML_Node* list, bool includeImage) override;
  IXML_Node* StartIncident(IXML_Node* element, const std::string& sequenceName) override;
  IXML_Node* StopIncident(IXML_Node* element) override;
  IXML_Node* SetIncidentSequenceName(const std::string& name) override;
  bool HasStartedIncident(const char* publicType, const std::string& sequenceName) override;
  bool IncidentShareHeld(const std::string& client) override;
  // The one yes-or-no question here that is answered with true when its hook is absent.
  bool RoomForWhatEverybodyIsTold() override;
  int GetCameraId() override;
  void SetNandThreshold(int threshold) override;
  bool IsAutomaticVideoClipUpload() override;
  // Returns -1 when there is no FTP session manager, otherwise that manager's result.
  int PutFile(const std::string& localPath, const std::string& ip, int port, const std::string& user,
              const std::string& password) override;
  bool IsStorageDisruptedForPath(const std::string& path) override;
  void TouchLastConfigUpdateTime() override;

 private:
  // Both members are set by the constructor and only read afterwards, which is why methods on
  // several threads can use them without a mutex. Changing a hook or pointer after construction
  // would break that.
  HttpCoreDeviceParams params_;
  HttpCoreDeviceHooks hooks_;
};
