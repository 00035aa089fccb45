#include "vuro/Platform.h"

#include <cstdlib>

#include "foundation/Env.h"
#include "vuro/ControlFifo.h"
#include "vuro/ControlLine.h"
#include "vuro/PlatformBus.h"
#include "vuro/VideoService.h"
#include "vuro/VuPtz.h"

namespace vuro {

namespace {

std::mutex g_lock;
Platform* g_current = nullptr;
std::unique_ptr<Platform>* g_mainPlatform = nullptr;

}  // namespace

const char* PtzLibraryFolder() { return VURO_PTZ_DIR; }
const char* PtzLibraryVariantFolder() { return VURO_PTZ_VARIANT_DIR; }

Platform::Platform(const PlatformConfig& config, bool journalToFiles)
    : config_(config),
      journal_(journalToFiles),
      parameters_(journal_),
      clock_(config.frameClock),
      capture_(config.capture, parameters_, journal_),
      events_(journal_),
      ptz_(events_, journal_, config.ptzChannel),
      host_(journal_) {
  NetworkIdentity eth0 = Network();
  parameters_.SetDefault("root.Network.eth0.MACAddress", eth0.MacText());
  parameters_.SetDefault("root.Network.eth0.IPAddress", eth0.address);
  parameters_.SetDefault("root.Network.eth0.SubnetMask", eth0.netmask);
  parameters_.SetDefault("root.Properties.PTZ.PTZ", config.ptz ? "yes" : "no");
  events_.FailInit(config.eventInitFails);
}

Platform::~Platform() { Stop(); }

NetworkIdentity Platform::Network() const {
  NetworkIdentity eth0;
  eth0.mac = config_.mac;
  eth0.address = config_.address;
  eth0.netmask = config_.netmask;
  return eth0;
}

Platform* Platform::Current() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_current;
}

Platform& Platform::CurrentOrDefault() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_current) return *g_current;
  // Never destroyed: callers on other threads may still hold what it handed out at exit.
  static Platform* idle = new Platform(PlatformConfig(), false);
  return *idle;
}

bool Platform::Start() {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_current) return false;
    g_current = this;
  }
  started_ = true;
  Env::SetHost(&host_);
  // Process-wide variables are set here, before this platform starts any thread; Stop puts the bus address back.
  const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  hadBusAddress_ = previous != nullptr;
  previousBusAddress_ = previous ? previous : "";
  if (config_.ptz) {
    ptz_.Enable();
    setenv(kPtzStateEnvironment, ptz_.StatePath().c_str(), 1);
  } else {
    setenv(kPtzStateEnvironment, "", 1);
  }
  if (config_.privateBus) {
    bus_ = std::make_unique<PlatformBus>();
    PlatformBus::Options options;
    options.parameters = [this](const std::string& name, std::string* value) { return parameters_.Get(name, value); };
    if (bus_->Start(options)) {
      busAddress_ = bus_->Address();
    } else {
      journal_.Record("platform", "private bus not started: " + bus_->Error());
      bus_.reset();
    }
  }
  // Without a private bus, a socket that nothing listens on: nothing reaches the host's system bus.
  if (!bus_) {
    PlatformBus::PointSystemBusAtDeadSocket();
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    busAddress_ = address ? address : "";
  }

  Env::SetClock(&clock_);
  capture_.SetClock(&clock_);
  std::string error;
  if (config_.controlFifo) {
    fifo_ = std::make_unique<ControlFifo>(*this);
    if (!fifo_->Start(&error)) {
      journal_.Record("platform", "control FIFO not started: " + error);
      fifo_.reset();
    }
  }
  if (config_.videoPort >= 0 && !bus_) {
    journal_.Record("video", "not served: it shows the overlay service's jpeg stream, which needs dbus = private");
  } else if (config_.videoPort >= 0) {
    VideoService::Sources sources;
    sources.frame = [this](uint64_t* position) { return capture_.LatestFrame(position); };
    PlatformBus* bus = bus_.get();
    sources.view = [bus](OverlayService::StreamView* view) { return bus->Overlay().JpegStreamView(view); };
    video_ = std::make_unique<VideoService>(journal_, std::move(sources));
    video_->Start(config_.videoPort);
  }
  journal_.Record("platform", std::string("started; clock ") + (config_.frameClock ? "frame" : "real") +
                                  ", system bus " + busAddress_);
  return true;
}

void Platform::Stop() {
  if (!started_) return;
  started_ = false;
  // The video reads the overlay service: it stops first.
  video_.reset();
  if (bus_) {
    bus_->Stop();
    bus_.reset();
  }
  if (fifo_) {
    fifo_->Stop();
    fifo_.reset();
  }
  events_.Stop();
  if (hadBusAddress_) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", previousBusAddress_.c_str(), 1);
  } else {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  capture_.SetClock(nullptr);
  Env::SetClock(nullptr);
  Env::SetHost(nullptr);
  journal_.Record("platform", "stopped");
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_current == this) g_current = nullptr;
}

bool Platform::ExecuteControlLine(const std::string& line) {
  std::string error;
  if (RunControlLine(*this, line, &error)) return true;
  journal_.Record("platform", "control line refused (" + error + "): " + line);
  return false;
}

bool StartPlatform() {
  PlatformJournal readErrors(false);
  PlatformConfig config = PlatformConfig::Read(readErrors);
  auto platform = std::make_unique<Platform>(config);
  // The refused lines of the file go to the platform's own journal, in memory and in its file.
  for (const std::string& line : readErrors.Lines("platform")) platform->Journal().Record("platform", line);
  if (!platform->Start()) return false;
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_mainPlatform) g_mainPlatform = new std::unique_ptr<Platform>();
  *g_mainPlatform = std::move(platform);
  return true;
}

void StopPlatform() {
  std::unique_ptr<Platform> platform;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_mainPlatform) platform = std::move(*g_mainPlatform);
  }
  if (platform) platform->Stop();
}

}  // namespace vuro
