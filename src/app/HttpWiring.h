// The HTTP interface inside the application: starts the service on the device's address with the device's real
// objects behind its hooks, waits for the hub and gives it what start-up owes it, keeps the pending-recording
// watch and the storage-disruption stop of a recording, lets the messaging layer reach the hub, and stops it.
// Threads: Start, OnTick and the stop run on the main thread, the platform callbacks on the event library's
// thread, the messaging calls on theirs. The hub is reached only under the wiring's lock, which the stop takes
// before the service ends, so nothing reaches a hub that is being destroyed.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>

#include "messaging/IVnxHub.h"

class BugReportHooks;
class ConfigManager;
class FTPSessionManager;
class Http;
class HttpCoreDevice;
class DbgBugReport;
class ImageProcessingCommandQueue;
class IncidentManager;
class IVnxDevice;
class IXML_Node;
class NetworkSettings;
class PTZPresetManager;
class VexoDevice;
class VexoStatusManager;

struct HttpWiringParams {
  VexoDevice* device = nullptr;          // required
  ConfigManager* config = nullptr;       // null: "http_port" changes do not reach the network settings' entry
  IVnxDevice* vnxDevice = nullptr;       // generic commands, file lists, reset
  IncidentManager* incidents = nullptr;  // the store the hub writes incident files through
  PTZPresetManager* presets = nullptr;
  VexoStatusManager* status = nullptr;
  BugReportHooks* bugReportHooks = nullptr;  // the camera's parts of the bug report; null: left out
  // The device's one bug report, shared with the generic command so that requests are serialized; null: the
  // wiring makes its own with bugReportHooks.
  DbgBugReport* bugReport = nullptr;
  ImageProcessingCommandQueue* queue = nullptr;  // null: the process-wide queue
  std::string deviceName;
  int analysisWidth = 0;
  int analysisHeight = 0;
  // How long Start waits for the hub; the service creates it before it binds, so this only bounds a failure.
  int hubWaitMs = 10000;
};

class HttpWiring : public IVnxHub {
 public:
  // network: the address FTP uploads bind to (not owned, outlives the wiring).
  explicit HttpWiring(NetworkSettings* network);
  ~HttpWiring() override;
  HttpWiring(const HttpWiring&) = delete;
  HttpWiring& operator=(const HttpWiring&) = delete;

  // Starts the service and waits, polling every 100 ms, for its hub; gives the hub twice the analysis size for
  // its incident images and registers with the messaging layer. False when the service or its hub did not come.
  bool Start(const HttpWiringParams& params);
  // Posts the start-up configuration (the caller's) to the subscribers without waiting.
  void PostConfiguration(IXML_Node* config);
  // Makes the clip checker rescan the recorded clips (start-up and the platform's recording event).
  void SetClipListChanged();
  // One-second tick of the capture loop: an incident type pending for 20 ticks is cleared; a "USER" one also
  // ends the user recording (StopUser to the analysis).
  void OnTick();
  // The platform's storage disruption event: uploads aborted and the storage marked; a clip recording on the
  // disrupted storage is no longer current and a user recording is ended.
  void OnStorageDisruption(const char* disk, bool disrupted);
  // Ordered stop: the flag first (with the other stop flags), the service later in its place.
  void RaiseStopFlag();
  void Stop();

  // What the messaging layer reaches (processing thread, status builds).
  void SendConfigToSubscribers(IXML_Node* config) override;
  int CountVideoClips() override;
  bool HasFailingSubscriber() override;

 private:
  void QueueStopUser();
  void BuildDevice();

  HttpWiringParams params_;
  std::unique_ptr<FTPSessionManager> ftp_;
  std::unique_ptr<DbgBugReport> bugReport_;
  std::unique_ptr<HttpCoreDevice> http_;
  std::shared_mutex hubLock_;
  Http* hub_ = nullptr;  // GUARDED_BY(hubLock_)
  bool started_ = false;
  int pendingTicks_ = 0;  // main thread only
};
