// The system figures the status answer and the data push's records show: total and available RAM, flash and SD card
// use and the card's file system. Sampled at most once a second of the device's clock and shared: any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class AHw;
class DeviceID;

// One sample. RAM in kilobytes, 0 when unknown; percentages as the identity gives them.
struct SystemFigureSample {
  long ramTotalKB = 0;
  long ramAvailableKB = 0;
  int nandPercent = -1;  // -1: unknown
  int sdPercent = 0;     // 0: unknown
  std::string sdFileSystem = "Unmounted";
};

// Each caller gets the last sample while it is younger than the age limit; the first caller after that takes a new
// one (the system calls), and callers meanwhile keep the previous sample instead of waiting for it.
class SystemFigures {
 public:
  using Sampler = std::function<SystemFigureSample()>;
  static constexpr int64_t kMaxAgeNs = 1000000000;  // one second

  // Samples the hardware object and the identity (not owned; null identity: no storage figures).
  SystemFigures(AHw* hardware, DeviceID* identity);
  // Takes figures from sampler instead (tests inject theirs).
  explicit SystemFigures(Sampler sampler, int64_t maxAgeNs = kMaxAgeNs);
  SystemFigures(const SystemFigures&) = delete;
  SystemFigures& operator=(const SystemFigures&) = delete;

  // The current figures; never null. Shared: they stay valid as long as the caller holds them.
  std::shared_ptr<const SystemFigureSample> Get();

  // One sample of the hardware object and the identity, as the default sampler takes it.
  static SystemFigureSample Sample(AHw* hardware, DeviceID* identity);

 private:
  Sampler sampler_;
  int64_t maxAgeNs_;
  std::mutex mutex_;
  std::shared_ptr<const SystemFigureSample> last_;  // GUARDED_BY(mutex_)
  int64_t takenNs_ = 0;                             // GUARDED_BY(mutex_)
  bool sampling_ = false;                           // GUARDED_BY(mutex_)
};
