// Device values that every log record carries (IP address, device name, product and version, camera id).
// The application core registers its accessors at start; until then (or after Reset) the defaults are returned.
#pragma once

#include <string>

class LogContext {
 public:
  using TextSource = std::string (*)();
  using IntSource = int (*)();

  // Installs the accessors; a null one keeps its default. Safe to call while other threads log.
  static void Register(TextSource ipAddress, TextSource deviceName, TextSource productVersion, IntSource cameraId);
  // Drops every registered accessor (the defaults apply again).
  static void Reset();

  // The current values: registered accessor, else empty address, empty name, "Curbwarden 1.0.1-1", camera 0.
  static std::string IpAddress();
  static std::string DeviceName();
  static std::string ProductVersion();
  static int CameraId();

  static const char* const kDefaultProductVersion;
};
