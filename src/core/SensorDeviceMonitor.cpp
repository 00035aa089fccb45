/*
 * Opens a device node once and takes one byte from it per reading, which the base class then
 * records and checks against the threshold.
 */
#include "core/SensorDeviceMonitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/Env.h"

SensorDeviceMonitor::SensorDeviceMonitor(const char* devicePath, const char* name, int threshold,
                                         EventManager* events)
    : SensorMonitor(name, threshold, events) {
  const char* path = devicePath ? devicePath : "";
  fd_ = open(Env::RootPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  std::printf(fd_ >= 0 ? "%s available\n" : "%s not available\n", path);
}

SensorDeviceMonitor::~SensorDeviceMonitor() {
  if (fd_ >= 0) close(fd_);
}

int SensorDeviceMonitor::Read() {
  if (fd_ < 0) return -1;
  char buffer[16];
  // End of file counts as no reading, just like an error.
  if (read(fd_, buffer, sizeof(buffer)) <= 0) return -1;
  // The cast fixes the sign on platforms where plain char is unsigned: 0xF6 reads as -10.
  return static_cast<signed char>(buffer[0]);
}
