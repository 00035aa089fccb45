// Shared pieces of the camera tests that run on the simulated platform: a started platform with a PTZ camera,
// the package folders in a temporary root, and log records looked up by code.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogSettle.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "camera/PTZPresetManager.h"
#include "core/DeviceID.h"
#include "core/EventManager.h"
#include "core/FailsafeManager.h"
#include "core/ImageProcessingCommandQueue.h"
#include "foundation/Env.h"
#include "foundation/PackagePaths.h"
#include "vuro/Platform.h"

namespace camera_test {

// Sets another clock as the device's for the scope, then the platform's own again.
class ClockInstead {
 public:
  ClockInstead(TimeSource* clock, TimeSource* platformClock) : platformClock_(platformClock) { Env::SetClock(clock); }
  ~ClockInstead() { Env::SetClock(platformClock_); }
  ClockInstead(const ClockInstead&) = delete;
  ClockInstead& operator=(const ClockInstead&) = delete;

 private:
  TimeSource* platformClock_;
};

// The simulated platform started (without its control FIFO) on the package folders of deviceName in the current
// root; null, the test failed, when it does not start.
inline std::unique_ptr<vuro::Platform> StartPlatformFor(const char* deviceName, bool ptz, bool privateBus) {
  SetUpPackageDirs("curbwarden", deviceName);
  MakeDirs(GetTempDir());
  MakeDirs(GetLocalDataDir());
  vuro::PlatformConfig config;
  config.controlFifo = false;
  config.ptz = ptz;
  config.privateBus = privateBus;
  auto platform = std::make_unique<vuro::Platform>(config, false);
  if (!platform->Start()) {
    ADD_FAILURE() << "the simulated platform did not start";
    return nullptr;
  }
  return platform;
}

class PlatformFixture : public ::testing::Test {
 protected:
  void StartPlatform(bool ptz) {
    platform_ = StartPlatformFor("00408CAABBCC", ptz, false);
    ASSERT_TRUE(platform_);
    SettledLogCapture();
  }
  void TearDown() override {
    if (platform_) platform_->Stop();
  }
  void Control(const std::string& line) {
    ASSERT_TRUE(platform_->ExecuteControlLine(line)) << line;
  }
  bool Subscribed(const std::string& topic) {
    for (const vuro::EventRecord& record : platform_->Events().Records()) {
      if (record.kind == "subscribe" && record.keys.Describe().find(topic) != std::string::npos) return true;
    }
    return false;
  }
  // Runs init while the camera announces itself once the last subscription is made, as a camera does at start.
  template <typename Init>
  bool InitWithReady(Init init, const std::string& lastTopic = "=Move") {
    std::thread announcer([&] {
      WaitFor([&] { return Subscribed(lastTopic); });
      platform_->ExecuteControlLine("ptz ready true");
    });
    bool ok = init();
    announcer.join();
    platform_->Events().Flush();
    return ok;
  }
  // Records with that code logged since the last settle (waits for at least count of them).
  std::vector<LogRecord> Logged(int code, size_t count = 0) {
    std::vector<LogRecord> found;
    WaitFor([&] {
      found.clear();
      for (const LogRecord& record : ProcessLoggerCapture().Records())
        if (record.event.code == code) found.push_back(record);
      return found.size() >= count;
    });
    return found;
  }
  std::string MaskPath(const std::string& name) { return std::string(GetLocalDataDir()) + "/" + name; }

  TempRoot root_;
  std::unique_ptr<vuro::Platform> platform_;
};

// The platform's PTZ camera with presets 3 "Gate A" and 7 "Bridge" and a preset manager on it (not yet
// initialised); the failsafe and the analysis queue are left clean.
class PresetFixture : public PlatformFixture {
 protected:
  void SetUp() override {
    StartPlatform(true);
    identity_.SetName("00408CAABBCC");
    Control("ptz preset 3 10 0 1000 Gate A");
    Control("ptz preset 7 0 20 500 Bridge");
    presets_ = std::make_unique<PTZPresetManager>(&events_, &identity_);
  }
  void TearDown() override {
    presets_->Shutdown();
    presets_.reset();
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, false);
    ImageProcessingCommandQueue::Global().Drain([](const char*) {});
    PlatformFixture::TearDown();
  }
  bool InitPresets() {
    return InitWithReady([&] { return presets_->Init(1); });
  }
  // The main loop's activation of what the camera reported.
  void Activate() {
    platform_->Events().Flush();
    while (presets_->IsEventPending()) presets_->ActivateCurrentPreset();
  }
  void GoTo(int preset) {
    Control("ptz goto " + std::to_string(preset));
    Activate();
  }

  DeviceID identity_;
  EventManager events_;
  std::unique_ptr<PTZPresetManager> presets_;
};

}  // namespace camera_test
