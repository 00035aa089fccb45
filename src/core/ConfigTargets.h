// The narrow interfaces through which configuration modules reach live values owned by higher layers (PTZ preset
// manager, platform events, view areas, status manager, data push, backup, incident store). The owner registers
// its implementation at start, before the modules are loaded; until then a built-in stand-in keeps the values.
// Registration happens on the main thread before other threads use the configuration.
#pragma once

#include <memory>
#include <string>
#include <vector>

class DeviceID;
class IAlarmSource;
class NetworkProtocol;

// PTZ preset tolerances and the out-of-preset failsafe switch.
class PtzConfigTarget {
 public:
  virtual ~PtzConfigTarget() = default;
  virtual float GetPanTolerance() = 0;
  virtual float GetTiltTolerance() = 0;
  virtual int GetZoomTolerance() = 0;
  virtual void SetPanTolerance(float value) = 0;
  virtual void SetTiltTolerance(float value) = 0;
  virtual void SetZoomTolerance(int value) = 0;
  virtual bool GetOutOfPresetAsFailsafe() = 0;
  // Also sets or clears the PTZ-preset failsafe cause.
  virtual void SetOutOfPresetAsFailsafe(bool on) = 0;
};

// Optional keys of the platform event: "PTZPreset", "LaneId", "StartDateTimeUTC". Mark 1 "Data", 2 "Source".
class PlatformEventConfigTarget {
 public:
  virtual ~PlatformEventConfigTarget() = default;
  virtual bool GetKeyEnabled(const char* key) = 0;
  virtual void SetKeyEnabled(const char* key, bool on) = 0;
  virtual int GetKeyType(const char* key) = 0;
  virtual void SetKeyType(const char* key, int mark) = 0;
  // Undeclares every platform event and declares them again with the current keys.
  virtual void Redeclare() = 0;
};

// Names of the enabled view areas, in the view-area manager's order.
class ViewAreaConfigTarget {
 public:
  virtual ~ViewAreaConfigTarget() = default;
  // Re-reads the platform's image parameters, then lists the names.
  virtual std::vector<std::string> GetEnabledViewAreaNames() = 0;
};

// The published status Tags: sets the first trigger of the Tag of that name; false when it does not exist.
class StatusTriggerTarget {
 public:
  virtual ~StatusTriggerTarget() = default;
  virtual bool UpdateTagTrigger(const char* tagName, int category, int op, int value) = 0;
};

// Settings of the data push as a whole and of each channel. Type, protocol and key type are codes (see
// DataPushNames.h); channels are counted from 1.
struct DataPushSettings {
  bool enable = false;
  int nbOfChannel = 4;
  int maxMemorySizeMB = 1;
  int maxNandOccupation = 80;
};

struct DataPushChannelSettings {
  int emissionPeriodSec = 300;
  int nbOfRetry = 3;
  int retryDelaySec = 1;
  int port = 80;
  bool enableHttps = false;
  int bufferLengthSec = 3600;
  bool lock = false;
  int dataType = 0;
  int periodSec = 300;
  bool includeImage = true;
  int protocol = 0;
  std::string hostname;
  std::string dataset;
  int keyType = 1;
  std::string key;
  bool useProxy = false;
  std::string proxyServer;
  int proxyPort = 808;
};

class DataPushConfigTarget {
 public:
  virtual ~DataPushConfigTarget() = default;
  virtual DataPushSettings GetSettings() = 0;
  // Takes the settings (the channel count included) as they are.
  virtual void SetSettings(const DataPushSettings& settings) = 0;
  // Creates the configured number of channels; called once, when the "datapush" module is loaded.
  virtual void CreateChannels() = 0;
  virtual int GetChannelCount() = 0;
  // False when channel n does not exist.
  virtual bool GetChannelSettings(int n, DataPushChannelSettings* settings) = 0;
  virtual bool SetChannelSettings(int n, const DataPushChannelSettings& settings) = 0;
  // Marks the channels for a restart, which Restart carries out (and clears).
  virtual void MarkRestartPending() = 0;
  virtual void Restart() = 0;
};

// The backup schedule and limits.
struct BackupSettings {
  bool autoEnable = false;
  int autoMinuteUtc = 0;
  int autoMinAgeSec = 3600;
  int manualMaxFiles = 10;
};

class BackupConfigTarget {
 public:
  virtual ~BackupConfigTarget() = default;
  virtual BackupSettings GetBackupSettings() = 0;
  virtual void SetBackupSettings(const BackupSettings& settings) = 0;
};

// Maximum number of incident files the incident store keeps.
class IncidentConfigTarget {
 public:
  virtual ~IncidentConfigTarget() = default;
  virtual int GetFifoSize() = 0;
  virtual void SetFifoSize(int size) = 0;
};

// The resource alarm sources whose first rule holds the thresholds of the "triggers" module (null: not yet).
struct TriggerSources {
  IAlarmSource* cpuLoad = nullptr;
  IAlarmSource* ramOccupation = nullptr;
  IAlarmSource* nandOccupation = nullptr;
  IAlarmSource* sdOccupation = nullptr;
};

// The registered targets of one configuration manager, each with its stand-in.
class ConfigTargets {
 public:
  ConfigTargets();
  ~ConfigTargets();
  ConfigTargets(const ConfigTargets&) = delete;
  ConfigTargets& operator=(const ConfigTargets&) = delete;

  // Null goes back to the stand-in.
  void SetPtz(PtzConfigTarget* target) { ptz_ = target; }
  void SetPlatformEvents(PlatformEventConfigTarget* target) { events_ = target; }
  void SetViewAreas(ViewAreaConfigTarget* target) { viewAreas_ = target; }
  void SetStatusTriggers(StatusTriggerTarget* target) { statusTriggers_ = target; }
  void SetDataPush(DataPushConfigTarget* target) { dataPush_ = target; }
  void SetBackup(BackupConfigTarget* target) { backup_ = target; }
  void SetIncidents(IncidentConfigTarget* target) { incidents_ = target; }
  void SetTriggerSources(const TriggerSources& sources) { triggerSources_ = sources; }
  // The identity whose RAM size bounds the free-memory threshold and whose storage sources hold the NAND and SD
  // thresholds (not owned).
  void SetDeviceID(DeviceID* identity);
  // The network settings' HTTP entry, whose port "http_port" shows and changes (not owned).
  void SetHttpEntry(NetworkProtocol* entry) { httpEntry_ = entry; }

  PtzConfigTarget& Ptz();
  PlatformEventConfigTarget& PlatformEvents();
  ViewAreaConfigTarget& ViewAreas();
  StatusTriggerTarget& StatusTriggers();
  DataPushConfigTarget& DataPush();
  BackupConfigTarget& Backup();
  IncidentConfigTarget& Incidents();
  const TriggerSources& GetTriggerSources() const { return triggerSources_; }
  DeviceID* GetDeviceID() const { return identity_; }
  NetworkProtocol* GetHttpEntry() const { return httpEntry_; }

 private:
  struct StandIns;
  std::unique_ptr<StandIns> standIns_;
  PtzConfigTarget* ptz_ = nullptr;
  PlatformEventConfigTarget* events_ = nullptr;
  ViewAreaConfigTarget* viewAreas_ = nullptr;
  StatusTriggerTarget* statusTriggers_ = nullptr;
  DataPushConfigTarget* dataPush_ = nullptr;
  BackupConfigTarget* backup_ = nullptr;
  IncidentConfigTarget* incidents_ = nullptr;
  TriggerSources triggerSources_;
  DeviceID* identity_ = nullptr;
  NetworkProtocol* httpEntry_ = nullptr;
};
