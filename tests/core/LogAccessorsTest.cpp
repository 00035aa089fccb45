/*
 * Checks how device name, address, product version and camera number travel from the identity and
 * network objects into log records. Registration makes both objects the process-wide source that
 * the accessors read, and later setter calls show through without registering again. Without
 * registration the accessors fall back to fixed defaults.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "core/DeviceID.h"
#include "core/LogAccessors.h"
#include "core/NetworkSettings.h"
#include "foundation/LogContext.h"
#include "foundation/LogEvent.h"
#include "foundation/Logger.h"

namespace {

class LogAccessors : public ::testing::Test {
 protected:
  // Registration holds pointers to the two members below, so it must end before the fixture is
  // destroyed, or later logging would reach dead objects.
  void TearDown() override { UnregisterLogContext(); }
  DeviceID identity_;
  NetworkSettings network_;
};

}  // namespace

TEST_F(LogAccessors, DefaultsBeforeRegistration) {
  UnregisterLogContext();
  EXPECT_EQ(GetLogIpAddress(), "");
  EXPECT_EQ(GetLogDeviceName(), "");
  EXPECT_EQ(GetLogProductVersion(), "Curbwarden 1.0.1-1");
  EXPECT_EQ(GetLogCameraId(), 0);
  EXPECT_EQ(LogContext::ProductVersion(), "Curbwarden 1.0.1-1");
}

TEST_F(LogAccessors, RegisteredDeviceValuesReachEveryRecord) {
  LogCapture* capture = &ProcessLoggerCapture();
  capture->Clear();
  RegisterLogContext(&identity_, &network_);
  identity_.SetName("00408CAABBCC");
  identity_.SetCameraId(17);
  network_.SetIpAddress("10.20.30.40");
  // This short form passes no device values, so they come from the registered context at the time
  // of the call: the record keeps camera 17 although 18 is set before it is read back.
  LogEvent("LogAccessorsTest.cpp", 1, "system", -1, "CoreContext", LogTypeEvent, 0, "first");
  identity_.SetLogSource("Curbwarden", "1.0.2-1");
  identity_.SetCameraId(18);
  LogEvent("LogAccessorsTest.cpp", 1, "system", GetLogIpAddress(), GetLogDeviceName(), GetLogProductVersion(),
           GetLogCameraId(), -1, "CoreContext", LogTypeEvent, 0, "second");
  std::vector<LogRecord> records = capture->WaitFor(2, "CoreContext");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].equipment, "10.20.30.40");
  EXPECT_EQ(records[0].computer, "00408CAABBCC");
  EXPECT_EQ(records[0].product, "Curbwarden 1.0.1-1");
  EXPECT_EQ(records[0].cameraId, 17);
  EXPECT_EQ(records[1].product, "Curbwarden 1.0.2-1");
  EXPECT_EQ(records[1].cameraId, 18);
}

TEST_F(LogAccessors, AddressIsHeldToThirtyTwoCharacters) {
  network_.SetIpAddress(std::string(40, '1').c_str());
  EXPECT_EQ(network_.GetIpAddress(), std::string(32, '1'));
  network_.SetIpAddress(nullptr);
  EXPECT_EQ(network_.GetIpAddress(), "");
}

TEST_F(LogAccessors, ValuesChangeSafelyWhileOthersRead) {
  RegisterLogContext(&identity_, &network_);
  std::thread writer([this] {
    for (int i = 0; i < 500; ++i) {
      // Both values alternate between two known texts, the addresses 8 and 15 characters long, so
      // a half-written copy would match neither. The reader also accepts the initial values
      // because it may run before the first write.
      identity_.SetName(i % 2 ? "AAAAAAAAAAAA" : "BBBBBBBBBBBB");
      network_.SetIpAddress(i % 2 ? "10.0.0.1" : "192.168.100.200");
      identity_.SetCameraId(i);
    }
  });
  for (int i = 0; i < 500; ++i) {
    std::string name = LogContext::DeviceName();
    EXPECT_TRUE(name.empty() || name == "AAAAAAAAAAAA" || name == "BBBBBBBBBBBB") << name;
    std::string ip = LogContext::IpAddress();
    EXPECT_TRUE(ip == "192.168.123.252" || ip == "10.0.0.1" || ip == "192.168.100.200") << ip;
  }
  writer.join();
  // After the join all 500 writes are done, so the last one, 499, must be visible.
  EXPECT_EQ(GetLogCameraId(), 499);
}
