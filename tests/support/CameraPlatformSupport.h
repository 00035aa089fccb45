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
#include "foundation/PackagePaths.h"
#include "vuro/Platform.h"

namespace camera_test {

class PlatformFixture : public ::testing::Test {
 protected:
  void StartPlatform(bool ptz) {
    SetUpPackageDirs("curbwarden", "00408CAABBCC");
    MakeDirs(GetTempDir());
    MakeDirs(GetLocalDataDir());
    vuro::PlatformConfig config;
    config.controlFifo = false;
    config.ptz = ptz;
    platform_ = std::make_unique<vuro::Platform>(config, false);
    ASSERT_TRUE(platform_->Start());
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

}  // namespace camera_test
