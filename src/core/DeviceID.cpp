#include "core/DeviceID.h"

#include <unistd.h>

#include "foundation/LogContext.h"

DeviceID::DeviceID() : logSource_(LogContext::kDefaultProductVersion), processId_(getpid()) {
  pthread_mutex_init(&mutex_, nullptr);
}

DeviceID::~DeviceID() { pthread_mutex_destroy(&mutex_); }

std::string DeviceID::GetName() {
  pthread_mutex_lock(&mutex_);
  std::string name = name_;
  pthread_mutex_unlock(&mutex_);
  return name;
}

void DeviceID::SetName(const char* name) {
  pthread_mutex_lock(&mutex_);
  name_ = name != nullptr ? name : "";
  pthread_mutex_unlock(&mutex_);
}

std::string DeviceID::GetLogSource() {
  pthread_mutex_lock(&mutex_);
  std::string source = logSource_;
  pthread_mutex_unlock(&mutex_);
  return source;
}

void DeviceID::SetLogSource(const char* product, const char* version) {
  std::string source = std::string(product != nullptr ? product : "") + " " + (version != nullptr ? version : "");
  pthread_mutex_lock(&mutex_);
  logSource_ = source;
  pthread_mutex_unlock(&mutex_);
}

int32_t DeviceID::GetCameraId() {
  pthread_mutex_lock(&mutex_);
  int32_t cameraId = cameraId_;
  pthread_mutex_unlock(&mutex_);
  return cameraId;
}

void DeviceID::SetCameraId(int32_t cameraId) {
  pthread_mutex_lock(&mutex_);
  cameraId_ = cameraId;
  pthread_mutex_unlock(&mutex_);
}

int32_t DeviceID::GetTotalMemoryMB() {
  pthread_mutex_lock(&mutex_);
  int32_t megabytes = totalMemoryMB_;
  pthread_mutex_unlock(&mutex_);
  return megabytes;
}

void DeviceID::SetTotalMemoryMB(int32_t megabytes) {
  pthread_mutex_lock(&mutex_);
  totalMemoryMB_ = megabytes;
  pthread_mutex_unlock(&mutex_);
}
