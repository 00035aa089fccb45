/*
 * Caches one set of hardware and storage figures under a mutex and hands it out as a shared
 * immutable sample, which a later refresh replaces but does not alter.
 */
#include "core/SystemFigures.h"

#include "core/AHw.h"
#include "core/DeviceID.h"
#include "foundation/Env.h"

SystemFigures::SystemFigures(AHw* hardware, DeviceID* identity)
    : SystemFigures([hardware, identity] { return Sample(hardware, identity); }) {}

SystemFigures::SystemFigures(Sampler sampler, int64_t maxAgeNs) : sampler_(std::move(sampler)), maxAgeNs_(maxAgeNs) {}

std::shared_ptr<const SystemFigureSample> SystemFigures::Get() {
  const int64_t now = Env::Clock().MonotonicNs();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Age counts from before the sampling began. A clock reading below takenNs_ makes the sample
    // stale instead of giving a negative age.
    const bool fresh = now >= takenNs_ && now - takenNs_ < maxAgeNs_;
    // Before the first sample there is nothing to hand out, so callers arriving together then each
    // take their own.
    if (last_ && (fresh || sampling_)) return last_;
    sampling_ = true;
  }
  // Sampled outside the lock: the others meanwhile take the previous figures.
  auto sample = std::make_shared<const SystemFigureSample>(sampler_ ? sampler_() : SystemFigureSample());
  std::lock_guard<std::mutex> guard(mutex_);
  last_ = sample;
  takenNs_ = now;
  sampling_ = false;
  return sample;
}

SystemFigureSample SystemFigures::Sample(AHw* hardware, DeviceID* identity) {
  SystemFigureSample sample;
  if (hardware != nullptr) {
    const long total = hardware->GetRamTotalKB();
    const long available = hardware->GetRamAvailableKB();
    sample.ramTotalKB = total > 0 ? total : 0;
    sample.ramAvailableKB = available > 0 ? available : 0;
  }
  if (identity != nullptr) {
    sample.nandPercent = identity->GetUsrLocalUsagePercent();
    sample.sdPercent = identity->GetSdCardUsagePercent();
    identity->GetSdFilesystemType(&sample.sdFileSystem);
  }
  return sample;
}
