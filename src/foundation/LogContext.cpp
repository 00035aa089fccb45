/*
 * Keeps four accessor pointers in atomics, so that threads can log while another registers. Each
 * getter calls its accessor anew every time, or returns its default when the pointer is null.
 */
#include "foundation/LogContext.h"

#include <atomic>

const char* const LogContext::kDefaultProductVersion = "Curbwarden 1.0.1-1";

namespace {
std::atomic<LogContext::TextSource> g_ipAddress{nullptr};
std::atomic<LogContext::TextSource> g_deviceName{nullptr};
std::atomic<LogContext::TextSource> g_productVersion{nullptr};
std::atomic<LogContext::IntSource> g_cameraId{nullptr};
}  // namespace

void LogContext::Register(TextSource ipAddress, TextSource deviceName, TextSource productVersion,
                          IntSource cameraId) {
  // The four stores are separate, so a concurrent reader may briefly combine new and old
  // accessors.
  g_ipAddress.store(ipAddress);
  g_deviceName.store(deviceName);
  g_productVersion.store(productVersion);
  g_cameraId.store(cameraId);
}

// A getter that has already loaded a pointer may still call it after this returns.
void LogContext::Reset() { Register(nullptr, nullptr, nullptr, nullptr); }

std::string LogContext::IpAddress() {
  // Loaded once: a Reset between the test and the call cannot turn source null.
  TextSource source = g_ipAddress.load();
  return source != nullptr ? source() : std::string();
}

std::string LogContext::DeviceName() {
  TextSource source = g_deviceName.load();
  return source != nullptr ? source() : std::string();
}

std::string LogContext::ProductVersion() {
  TextSource source = g_productVersion.load();
  return source != nullptr ? source() : std::string(kDefaultProductVersion);
}

int LogContext::CameraId() {
  IntSource source = g_cameraId.load();
  return source != nullptr ? source() : 0;
}
