// The simulated platform's D-Bus side in one piece: a private dbus-daemon, DBUS_SYSTEM_BUS_ADDRESS pointed at
// it, and the overlay and streamer services on their own thread. Start it before the process makes any thread
// (it sets an environment variable) and stop it last; nothing then reaches the host's system bus.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vuro/DbusDaemon.h"
#include "vuro/DbusServiceThread.h"
#include "vuro/OverlayService.h"
#include "vuro/StreamerService.h"

class PlatformBus {
 public:
  struct Options {
    // Folder of the bus socket and its configuration; empty means "var/run/vuro/dbus" under the root prefix.
    std::string folder;
    // Where the streamer and the default streams read platform parameters; none means every default.
    StreamerService::ParameterReader parameters;
    // The video streams the overlay service lists; empty means an "h264" stream 1 and a "jpeg" stream 2 at
    // "root.Image.I0.Appearance.Resolution" and ".Rotation".
    std::vector<OverlayService::Stream> streams;
  };

  PlatformBus() = default;
  ~PlatformBus() { Stop(); }
  PlatformBus(const PlatformBus&) = delete;
  PlatformBus& operator=(const PlatformBus&) = delete;

  // Starts the daemon, sets DBUS_SYSTEM_BUS_ADDRESS to it and starts the services. False (reason in Error())
  // when any step fails; the system bus address then points at a dead socket.
  bool Start(const Options& options);
  // Stops the services and the daemon. The address keeps naming the removed socket, so later calls fail.
  void Stop();

  // Stops only the services (their names lose their owner) and starts them again; the bus stays.
  void StopServices() { services_.Stop(); }
  bool StartServices();

  bool Running() const { return services_.Running(); }
  const std::string& Address() const { return daemon_.Address(); }
  const std::string& Error() const { return error_; }
  pid_t DaemonPid() const { return daemon_.Pid(); }
  std::string ServiceUniqueName() const { return services_.UniqueName(); }
  OverlayService& Overlay() { return *overlay_; }
  StreamerService& Streamer() { return *streamer_; }

  // Points DBUS_SYSTEM_BUS_ADDRESS at "var/run/vuro/no_system_bus" under the root prefix, a socket nobody
  // listens on. For a platform started without a bus; call before any thread exists.
  static void PointSystemBusAtDeadSocket();
  // The system bus clients of this build use: DBUS_SYSTEM_BUS_ADDRESS, or that dead socket when it is unset, so
  // a process without the platform never reaches the host's bus.
  static std::string SystemBusAddress();

 private:
  DbusDaemon daemon_;
  DbusServiceThread services_;
  std::unique_ptr<OverlayService> overlay_;
  std::unique_ptr<StreamerService> streamer_;
  std::string error_;
};
