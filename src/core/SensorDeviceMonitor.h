// A sensor read from a device node: the value is the first byte of a 16-byte read, as a signed number.
// The node is opened read-only at construction and closed at destruction; a missing node reads as -1.
#pragma once

#include "core/SensorMonitor.h"

class SensorDeviceMonitor : public SensorMonitor {
 public:
  // devicePath is resolved under the root prefix; prints whether the device is available.
  SensorDeviceMonitor(const char* devicePath, const char* name, int threshold, EventManager* events);
  ~SensorDeviceMonitor() override;

  int Read() override;
  bool IsAvailable() const { return fd_ >= 0; }

 private:
  int fd_;
};
