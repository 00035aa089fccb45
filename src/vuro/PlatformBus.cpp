#include "vuro/PlatformBus.h"

#include <stdlib.h>

#include "foundation/Env.h"
#include "foundation/PackagePaths.h"

namespace {

std::string DeadSocketAddress() { return "unix:path=" + Env::RootPath("/var/run/vuro/no_system_bus"); }

}  // namespace

void PlatformBus::PointSystemBusAtDeadSocket() { setenv("DBUS_SYSTEM_BUS_ADDRESS", DeadSocketAddress().c_str(), 1); }

std::string PlatformBus::SystemBusAddress() {
  const char* address = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return address != nullptr && *address != '\0' ? address : DeadSocketAddress();
}

bool PlatformBus::Start(const Options& options) {
  Stop();
  error_.clear();
  PointSystemBusAtDeadSocket();
  std::string folder = options.folder.empty() ? Env::RootPath("/var/run/vuro/dbus") : options.folder;
  if (!MakeDirs(folder.c_str())) {
    error_ = "cannot make " + folder;
    return false;
  }
  if (!daemon_.Start(folder)) {
    error_ = daemon_.Error();
    return false;
  }
  setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon_.Address().c_str(), 1);

  overlay_ = std::make_unique<OverlayService>();
  streamer_ = std::make_unique<StreamerService>(options.parameters);
  std::vector<OverlayService::Stream> streams = options.streams;
  if (streams.empty()) {
    const StreamerService::ChannelView view = streamer_->ReadChannel(1);
    streams.push_back({1, "h264", view.resolution, view.rotation, false});
    streams.push_back({2, "jpeg", view.resolution, view.rotation, false});
  }
  overlay_->SetStreams(streams);
  if (!StartServices()) {
    Stop();
    return false;
  }
  return true;
}

bool PlatformBus::StartServices() {
  if (!daemon_.Running() || !overlay_ || !streamer_) return false;
  if (services_.Running()) return true;
  if (!services_.Start(daemon_.Address(), {overlay_.get(), streamer_.get()})) {
    error_ = services_.Error();
    return false;
  }
  return true;
}

void PlatformBus::Stop() {
  services_.Stop();
  daemon_.Stop();
}
