// DataPushWiring: connects the process-wide data-push manager to the running application: it owns the
// "datapush" and "datapush_ch<n>" values from the configuration load on, learns the device's figures, takes the
// router's Config, Mask, State, State2, Incident and CurImage messages, answers the status publication, and starts
// and deletes the channels. Start and Stop on the main thread; the taps run on the sending thread, the status
// answer on the status manager's, the housekeeping steps on the housekeeping thread.
#pragma once

#include <atomic>

#include "messaging/IVnxMessageConsumer.h"
#include "messaging/VexoStatusManager.h"

class ConfigTargets;
class CpuLoadMonitor;
class DeviceID;
class EventManager;
class IVnxDevice;
class IXML_Node;
class PTZPresetManager;
class UptimeCounters;

struct DataPushWiringParams {
  DeviceID* identity = nullptr;
  IVnxDevice* device = nullptr;  // image activity, RAM, live count, frame rate, hardware uptime
  UptimeCounters* uptime = nullptr;
  CpuLoadMonitor* cpu = nullptr;
  PTZPresetManager* presets = nullptr;
  EventManager* events = nullptr;
  VexoStatusManager* status = nullptr;
};

class DataPushWiring : public IVnxMessageConsumer, public IVnxDataPushStatus {
 public:
  DataPushWiring() = default;
  ~DataPushWiring() override;
  DataPushWiring(const DataPushWiring&) = delete;
  DataPushWiring& operator=(const DataPushWiring&) = delete;

  // Before the configuration load, so that loading "datapush" creates the channels.
  static void RegisterConfigTarget(ConfigTargets* targets);
  // Once the device has an address and the network services run: device figures, router taps, status answer,
  // alarm sources, then the channels in the data-push folder.
  void Start(const DataPushWiringParams& params);
  // Ordered stop: no more messages reach the data push, then the channels end and are deleted. Safe twice.
  void Stop();

  // Housekeeping: every second, and on the first pass and every 60 s.
  static void EverySecond();
  static void EveryMinute();
  // The "getvncloudjson" answer: a new "TemplateList" (the caller deletes it) with each channel's sample payload.
  static IXML_Node* BuildTemplateList();

  void OnVnxMessage(const char* kind, const char* dest, IXML_Node* element) override;
  VnxDataPushStatus GetDataPushStatus() override;

 private:
  bool started_ = false;
  std::atomic<int> analysisState_{0};  // code of the last "State" the analysis sent
  VexoStatusManager* status_ = nullptr;
};
