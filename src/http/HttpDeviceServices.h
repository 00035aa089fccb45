// What the HTTP interface needs of the device: its address, the HTTP port and rate settings of the
// communication module, the protocol name, the event manager and the analysis queue. The application hands in
// the device's own; tests hand in a fake. Every call may come from any HTTP thread at any time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "foundation/LogDestination.h"

class EventManager;
class ImageProcessingCommandQueue;
class IXML_Node;
class TimeSettings;

class HttpDeviceServices {
 public:
  virtual ~HttpDeviceServices() = default;

  // The device's IP address, which the server binds and names in its records.
  virtual std::string GetIpAddress() = 0;
  // "http_port" (0 lets the kernel choose).
  virtual int GetHttpPort() = 0;
  // "HTTPRate_PeriodMin" and "HTTPRate_MaxMsg".
  virtual int GetRatePeriodMin() = 0;
  virtual int GetRateMaxMsg() = 0;
  // The device protocol name, "dest" of every request to the analysis.
  virtual std::string GetDeviceName() = 0;
  // Where the hub listens for status and notifications; null when the device has none.
  virtual EventManager* GetEventManager() = 0;
  // The queue into the analysis.
  virtual ImageProcessingCommandQueue& GetCommandQueue() = 0;

  // The PTZ preset manager's answers. True when the name matches the mask-file pattern (and a preset it names
  // exists).
  virtual bool PresetFromMaskFileName(const char* name) = 0;
  virtual bool PresetExists(const char* name) = 0;
  // Appends one "PtzPreset" element per preset to list; may wait for the analysis within the preset manager's
  // own bound.
  virtual void BuildPresetListXml(IXML_Node* list, bool includeMask, bool includeImage) = 0;
  // A new "PtzPreset" element of the current preset (the caller's), null when there is none.
  virtual IXML_Node* GetCurrentPresetXml() = 0;
  // "HTTP_nbQueueMaxMsg": requests a subscriber's queue holds at most.
  virtual int GetNotificationQueueMax() = 0;
  // A new "Info" element with its "TagList" of device information (the caller's), null when none.
  virtual IXML_Node* BuildInfoXml() = 0;
  // The text of a "Status" element with a "TagList" of every current status tag, from the status manager's shared
  // text of its tags (new[], the caller's: the answer's body as it is); null when there is no status manager.
  virtual char* BuildStatusText() = 0;
  // A new "StreamSourceList" element of the video streams, null when none.
  virtual IXML_Node* BuildStreamListXml() = 0;
  // The device's time settings; null when the device has none.
  virtual TimeSettings* GetTimeSettings() = 0;
  // Configuration: a new "Config" element of every module (the caller's); applies the "Pars" children of root
  // and returns true when a change needs the process to end and start again; restarts data-push channels whose
  // configuration changed.
  virtual IXML_Node* GetConfigXml() = 0;
  virtual bool ApplyConfigXml(IXML_Node* root) = 0;
  virtual void ApplyDataPushChanges() = 0;
  // Device control. EndProcess and StopProcess end the process in order (the reason is logged); ResetSettings
  // removes configuration files (type 0 keeps the network module's) and work folders.
  virtual void EndProcess(const char* reason) = 0;
  virtual void StopProcess(const char* reason) = 0;
  virtual void ResetSettings(int type) = 0;
  // Resets the soft-reboot counter to 0 and stores it; false while the counter is absent.
  virtual bool ResetSoftRebootCounter() = 0;
  // The application's own process and the platform's: signalled through the device so that nothing else is hit.
  // The own process's command name, as the kernel keeps it (at most 15 characters).
  virtual std::string GetProcessName() = 0;
  virtual void SignalOwnProcess(int signal) = 0;
  virtual void SignalWatchers(int signal) = 0;
  // Every other process of that command name, through the platform's host seam; true when one was signalled.
  virtual bool SignalProcesses(const std::string& name, int signal) = 0;
  // Runs the generic commands of root for the requester "HTTP" at the client's address (their replies go through
  // the router; the address is what backup requests are counted against).
  virtual void ExecuteGenericCommands(IXML_Node* root, const std::string& clientAddress) = 0;
  // Why the generic commands of root would not be carried out whole, as far as can be judged before they run (an
  // archive a delete or a restore names that is not there); empty when they may be.
  virtual std::string JudgeGenericCommands(IXML_Node* root, const std::string& clientAddress) = 0;
  // A new "TemplateList" with one sample payload per data-push channel (empty without channels).
  virtual IXML_Node* BuildCloudTemplateList() = 0;
  // Files: a new "FileList" of the sources the filter selects (";"-separated type words, "ALL" or empty: every
  // source); the logger's log files and folder; a new bug-report archive (false when none was made).
  virtual IXML_Node* BuildFileListXml(const char* filter) = 0;
  virtual void ListLogFiles(std::vector<LogFileInfo>& files) = 0;
  virtual std::string GetLogDirectory() = 0;
  virtual bool CreateBugReport(std::string* archivePath) = 0;
  // Incidents: appends the element of every started incident, or of every stored incident file (images only
  // when asked).
  virtual void AppendStartedIncidents(IXML_Node* list) = 0;
  virtual void AppendIncidentFiles(IXML_Node* list, bool includeImage) = 0;
  // Incident records. A begin element is handed to the incident manager, which keeps the incident (with the
  // sequence name when not empty) and writes its file; the result is its "Incident" XML without image (the
  // caller's), null when the element is no incident. An end element completes the stored incident that matches:
  // its XML with the begin's image, null when none matches.
  virtual IXML_Node* StartIncident(IXML_Node* element, const std::string& sequenceName) = 0;
  virtual IXML_Node* StopIncident(IXML_Node* element) = 0;
  // Gives the clip name to every started incident without one; a new element (the caller's) holding the
  // "Incident" XML of each of them without image.
  virtual IXML_Node* SetIncidentSequenceName(const std::string& name) = 0;
  // Whether a started incident of that public type carries that sequence name.
  virtual bool HasStartedIncident(const char* publicType, const std::string& sequenceName) = 0;
  // Whether the client's user alarm is refused: its incidents hold their share of the incident writer's queue
  // (the refusal is logged in the caller's scope).
  virtual bool IncidentShareHeld(const std::string& /*client*/) { return false; }
  // Whether every XML-over-TCP client that reads steadily has room on its list for what the analysis tells
  // everybody (an incident's begin and end): a request that starts an incident is refused while one lacks it.
  virtual bool RoomForWhatEverybodyIsTold() { return true; }
  virtual int GetCameraId() = 0;
  // The NAND usage threshold (8 while individual measures are on, 31 otherwise).
  virtual void SetNandThreshold(int threshold) = 0;
  // Recorded-clip transfer: whether "AutomaticVideoClipUpload" is on; an FTP upload of one file (0 when the
  // server confirmed it); whether the storage holding a path is disrupted.
  virtual bool IsAutomaticVideoClipUpload() = 0;
  virtual int PutFile(const std::string& localPath, const std::string& ip, int port, const std::string& user,
                      const std::string& password) = 0;
  virtual bool IsStorageDisruptedForPath(const std::string& path) = 0;
  // Notes that the configuration changed now (a mask or tuning handed to the analysis).
  virtual void TouchLastConfigUpdateTime() = 0;
};
