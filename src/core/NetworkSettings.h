// The device's network settings; here only the current IP address text, guarded by the settings' mutex.
// The address is at most 32 characters and empty until one is known.
#pragma once

#include <pthread.h>

#include <string>

class NetworkSettings {
 public:
  NetworkSettings();
  virtual ~NetworkSettings();
  NetworkSettings(const NetworkSettings&) = delete;
  NetworkSettings& operator=(const NetworkSettings&) = delete;

  std::string GetIpAddress();
  // Stores the address, cut to 32 characters; null clears it.
  void SetIpAddress(const char* address);

  static constexpr size_t kMaxIpAddressLength = 32;

 private:
  std::string ipAddress_;
  pthread_mutex_t mutex_;
};
