#include "core/NetworkSettings.h"

NetworkSettings::NetworkSettings() { pthread_mutex_init(&mutex_, nullptr); }

NetworkSettings::~NetworkSettings() { pthread_mutex_destroy(&mutex_); }

std::string NetworkSettings::GetIpAddress() {
  pthread_mutex_lock(&mutex_);
  std::string address = ipAddress_;
  pthread_mutex_unlock(&mutex_);
  return address;
}

void NetworkSettings::SetIpAddress(const char* address) {
  std::string text = address != nullptr ? address : "";
  if (text.size() > kMaxIpAddressLength) text.resize(kMaxIpAddressLength);
  pthread_mutex_lock(&mutex_);
  ipAddress_ = text;
  pthread_mutex_unlock(&mutex_);
}
