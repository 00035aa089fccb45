// The device's identity record: protocol name, product-and-version text, the camera id of the latest
// analysis configuration and the machine's RAM size. Every field is read and written under the identity mutex.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

class DeviceID {
 public:
  // Log source "Curbwarden 1.0.1-1", camera id 0, empty name, RAM size 0; takes the process id.
  DeviceID();
  virtual ~DeviceID();
  DeviceID(const DeviceID&) = delete;
  DeviceID& operator=(const DeviceID&) = delete;

  // Device name (12 upper-case hex digits of the eth0 MAC address); empty when unset.
  std::string GetName();
  void SetName(const char* name);
  // Product name, one blank and the software version.
  std::string GetLogSource();
  void SetLogSource(const char* product, const char* version);
  int32_t GetCameraId();
  void SetCameraId(int32_t cameraId);
  pid_t GetProcessId() const { return processId_; }
  // The machine's RAM in megabytes, 0 until the device sets it.
  int32_t GetTotalMemoryMB();
  void SetTotalMemoryMB(int32_t megabytes);

 private:
  std::string name_;
  std::string logSource_;
  int32_t cameraId_ = 0;
  int32_t totalMemoryMB_ = 0;
  pid_t processId_;
  pthread_mutex_t mutex_;
};
