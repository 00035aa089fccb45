// Resource monitors that have no platform event of their own, checked by one thread every 60 seconds (on the
// Env clock): the preset check (run once at start on the caller's thread too) and the view-area check.
// Locks: mutex_ guards the running flag and the wait; the checks run outside it. Register before Start.
#pragma once

#include <pthread.h>

#include <thread>
#include <vector>

class PTZPresetManager;
class VexoDevice;
class ViewAreaManager;

class OnOrbitaneResourceMonitoringEvent {
 public:
  virtual ~OnOrbitaneResourceMonitoringEvent() = default;
  virtual void OnCheck(VexoDevice* device) = 0;
  virtual void OnStart(VexoDevice* device) { (void)device; }
};

class PresetResourceMonitor : public OnOrbitaneResourceMonitoringEvent {
 public:
  explicit PresetResourceMonitor(PTZPresetManager* presets) : presets_(presets) {}
  void OnCheck(VexoDevice* device) override;
  void OnStart(VexoDevice* device) override;

 private:
  PTZPresetManager* presets_;
};

class ViewAreaResourceMonitor : public OnOrbitaneResourceMonitoringEvent {
 public:
  // Logs "ViewAreaResourceMonitor started." (Event 16002).
  explicit ViewAreaResourceMonitor(ViewAreaManager* viewAreas);
  void OnCheck(VexoDevice* device) override;

 private:
  ViewAreaManager* viewAreas_;
};

class OrbitaneMonitoringManagement {
 public:
  explicit OrbitaneMonitoringManagement(VexoDevice* device);
  // Stops the thread when it still runs.
  virtual ~OrbitaneMonitoringManagement();
  OrbitaneMonitoringManagement(const OrbitaneMonitoringManagement&) = delete;
  OrbitaneMonitoringManagement& operator=(const OrbitaneMonitoringManagement&) = delete;

  // Not owned.
  void AddMonitor(OnOrbitaneResourceMonitoringEvent* monitor);
  // Runs every monitor's OnStart on this thread, then starts the checking thread.
  void Start();
  // Ends the thread at once (a running check first finishes) and joins it.
  void Stop();

  static constexpr int64_t kPeriodNs = 60LL * 1000000000LL;

 private:
  void Run();

  VexoDevice* device_;
  std::vector<OnOrbitaneResourceMonitoringEvent*> monitors_;
  std::thread thread_;
  pthread_mutex_t mutex_;
  pthread_cond_t wake_;
  bool running_ = false;  // guarded by mutex_
};
