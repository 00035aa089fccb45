// The simulated camera platform: capture, frame clock, event service, parameters, PTZ camera, eth0 identity,
// host-operation recorder, control FIFO and (when asked) the private D-Bus side and the camera's own video with
// its overlays, configured by PlatformConfig.
// main() calls StartPlatform first and StopPlatform last; tests build a Platform, Start it and drive it through
// the accessors. One platform is current at a time; the C entry points of the platform libraries use it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vuro/CaptureDevice.h"
#include "vuro/EventBus.h"
#include "vuro/FrameClock.h"
#include "vuro/HostRecorder.h"
#include "vuro/NetworkIdentity.h"
#include "vuro/ParameterStore.h"
#include "vuro/PlatformConfig.h"
#include "vuro/PlatformJournal.h"
#include "vuro/PtzController.h"

class PlatformBus;

namespace vuro {

class ControlFifo;
class VideoService;

class Platform {
 public:
  // journalToFiles false keeps the journal in memory only (tests that need no files).
  explicit Platform(const PlatformConfig& config, bool journalToFiles = true);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // Becomes the current platform: installs its clock and host recorder, sets the PTZ state variable, starts
  // the private bus with its services when asked (DBUS_SYSTEM_BUS_ADDRESS names it, or a dead socket, before
  // any thread of its own) and the control FIFO. False when another platform is current.
  bool Start();
  // Stops everything Start began and restores the default clock, host seam and bus address. Safe to call twice.
  void Stop();

  // The started platform, or null.
  static Platform* Current();
  // The started platform, or a process-wide idle one with the defaults (in-memory journal, no threads until
  // an event is injected), so that the libraries work without a started platform.
  static Platform& CurrentOrDefault();

  const PlatformConfig& Config() const { return config_; }
  PlatformJournal& Journal() { return journal_; }
  ParameterStore& Parameters() { return parameters_; }
  CaptureDevice& Capture() { return capture_; }
  FrameClock& Clock() { return clock_; }
  EventBus& Events() { return events_; }
  PtzController& Ptz() { return ptz_; }
  HostRecorder& Host() { return host_; }
  NetworkIdentity Network() const;
  // The address DBUS_SYSTEM_BUS_ADDRESS was given at Start.
  const std::string& BusAddress() const { return busAddress_; }
  // The private bus and its services, or null when the platform runs without.
  PlatformBus* Bus() { return bus_.get(); }
  // The served video, or null when the platform file does not ask for it (or there is no private bus).
  VideoService* Video() { return video_.get(); }

  // Runs one control line (format in ControlLine.h); a bad line is logged to the journal and refused.
  bool ExecuteControlLine(const std::string& line);

 private:
  PlatformConfig config_;
  PlatformJournal journal_;
  ParameterStore parameters_;
  FrameClock clock_;
  CaptureDevice capture_;
  EventBus events_;
  PtzController ptz_;
  HostRecorder host_;
  std::unique_ptr<ControlFifo> fifo_;
  std::unique_ptr<PlatformBus> bus_;
  std::unique_ptr<VideoService> video_;
  std::string busAddress_;
  bool hadBusAddress_ = false;
  std::string previousBusAddress_;
  bool started_ = false;
};

// For main(): reads "etc/vuro/platform.conf" under the root prefix and starts the platform; false when it
// could not start. StopPlatform stops and destroys it.
bool StartPlatform();
void StopPlatform();

}  // namespace vuro
