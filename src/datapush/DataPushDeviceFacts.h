// DataPushDeviceFacts: what the info and status records report of the device, as providers the application
// fills at start (identity, monitors, analysis, PTZ, clips). A provider left empty gives 0, false or "".
// Providers are called on the channels' producer threads.
#pragma once

#include <functional>
#include <string>

struct DataPushDeviceFacts {
  std::function<std::string()> firmware;
  std::function<std::string()> product;
  std::function<std::string()> options;
  std::function<std::string()> softwareVersion;
  std::function<std::string()> cpuModel;
  std::function<int()> ramMB;
  std::function<int()> freeFlashMB;
  std::function<int()> freeSdMB;
  std::function<std::string()> macAddress;
  std::function<bool()> imageInactive;
  std::function<int()> failsafeMask;
  std::function<int()> cpuLoad;
  std::function<int()> cpuMax;
  std::function<int()> ramPercent;
  std::function<int()> flashPercent;
  std::function<int()> sdPercent;
  std::function<int()> clipCount;
  std::function<int()> instanceState;
  std::function<int()> liveCount;
  std::function<int()> hardwareUptime;
  std::function<int()> softwareUptime;
  std::function<float()> fps;
  std::function<std::string()> presetName;
  std::function<std::string()> ptzState;
};

template <typename T>
T FactOr(const std::function<T()>& provider, T fallback) {
  return provider ? provider() : fallback;
}
