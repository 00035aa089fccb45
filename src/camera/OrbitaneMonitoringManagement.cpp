/*
 * Runs the registered monitors from one thread that sleeps on a condition between passes. Start
 * calls each OnStart before the thread exists, so here no OnCheck overlaps an OnStart. Stop clears
 * the flag, wakes the sleeper and joins it.
 */
#include "camera/OrbitaneMonitoringManagement.h"

#include <cerrno>

#include "camera/PTZPresetManager.h"
#include "camera/ViewAreaManager.h"
#include "foundation/Env.h"
#include "foundation/LogEvent.h"

void PresetResourceMonitor::OnCheck(VexoDevice*) { presets_->CheckPresets(); }

void PresetResourceMonitor::OnStart(VexoDevice*) { presets_->CheckPresets(); }

ViewAreaResourceMonitor::ViewAreaResourceMonitor(ViewAreaManager* viewAreas) : viewAreas_(viewAreas) {
  LogEvent(__FILE__, 1, "system", -1, "ViewArea", LogTypeEvent, 16002, "ViewAreaResourceMonitor started.");
}

void ViewAreaResourceMonitor::OnCheck(VexoDevice*) { viewAreas_->CheckViewArea(); }

OrbitaneMonitoringManagement::OrbitaneMonitoringManagement(VexoDevice* device) : device_(device) {
  pthread_mutex_init(&mutex_, nullptr);
  Env::InitMonotonicCond(&wake_);
}

OrbitaneMonitoringManagement::~OrbitaneMonitoringManagement() {
  Stop();
  pthread_cond_destroy(&wake_);
  pthread_mutex_destroy(&mutex_);
}

void OrbitaneMonitoringManagement::AddMonitor(OnOrbitaneResourceMonitoringEvent* monitor) {
  pthread_mutex_lock(&mutex_);
  if (monitor) monitors_.push_back(monitor);
  pthread_mutex_unlock(&mutex_);
}

void OrbitaneMonitoringManagement::Start() {
  pthread_mutex_lock(&mutex_);
  // A second Start while running returns here; assigning over a joinable std::thread would end the
  // process.
  if (running_) {
    pthread_mutex_unlock(&mutex_);
    return;
  }
  running_ = true;
  pthread_mutex_unlock(&mutex_);
  for (OnOrbitaneResourceMonitoringEvent* monitor : monitors_) monitor->OnStart(device_);
  thread_ = std::thread([this] { Run(); });
}

void OrbitaneMonitoringManagement::Stop() {
  pthread_mutex_lock(&mutex_);
  running_ = false;
  pthread_cond_broadcast(&wake_);
  pthread_mutex_unlock(&mutex_);
  // Joined without the mutex, which Run needs in order to see the cleared flag.
  if (thread_.joinable()) thread_.join();
}

void OrbitaneMonitoringManagement::Run() {
  while (true) {
    pthread_mutex_lock(&mutex_);
    // The flag is tested under the mutex that Stop takes to clear it: a stop is never missed.
    const int64_t deadline = Env::Clock().MonotonicNs() + kPeriodNs;
    // The deadline is absolute, so a spurious wake-up does not lengthen the wait. It is set after
    // the checks: checks that take 5 s put passes 65 s apart.
    while (running_ && Env::Clock().WaitUntil(&wake_, &mutex_, deadline) != ETIMEDOUT) {
    }
    const bool running = running_;
    pthread_mutex_unlock(&mutex_);
    if (!running) return;
    // Outside the mutex, so a slow check does not block Stop from clearing the flag.
    for (OnOrbitaneResourceMonitoringEvent* monitor : monitors_) monitor->OnCheck(device_);
  }
}
