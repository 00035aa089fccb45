/*
 * Keeps the registered device objects in two atomic pointers and answers the logging front end's
 * four callbacks from them. Each accessor loads its pointer once, so the pointer tested is the one
 * used even if it is cleared meanwhile, and null gives a default.
 */
#include "core/LogAccessors.h"

#include <atomic>

#include "core/DeviceID.h"
#include "core/NetworkSettings.h"
#include "foundation/LogContext.h"

namespace {
std::atomic<DeviceID*> g_identity{nullptr};
std::atomic<NetworkSettings*> g_network{nullptr};
}  // namespace

void RegisterLogContext(DeviceID* identity, NetworkSettings* network) {
  // Stored before the accessors are registered, so the first call through them already finds the
  // objects.
  g_identity.store(identity);
  g_network.store(network);
  LogContext::Register(&GetLogIpAddress, &GetLogDeviceName, &GetLogProductVersion, &GetLogCameraId);
}

void UnregisterLogContext() {
  // The reverse order of registration: callbacks go first, then the pointers they read.
  LogContext::Reset();
  g_identity.store(nullptr);
  g_network.store(nullptr);
}

std::string GetLogIpAddress() {
  NetworkSettings* network = g_network.load();
  return network != nullptr ? network->GetIpAddress() : std::string();
}

std::string GetLogDeviceName() {
  DeviceID* identity = g_identity.load();
  return identity != nullptr ? identity->GetName() : std::string();
}

std::string GetLogProductVersion() {
  DeviceID* identity = g_identity.load();
  return identity != nullptr ? identity->GetLogSource() : std::string(LogContext::kDefaultProductVersion);
}

int32_t GetLogCameraId() {
  DeviceID* identity = g_identity.load();
  return identity != nullptr ? identity->GetCameraId() : 0;
}
