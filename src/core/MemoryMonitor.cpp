/*
 * Turns each memory reading into a used figure, keeps it in a short history and publishes the peak
 * of that history to the alarm. The history is changed and copied under the mutex, while the
 * single figures are atomics that getters read without it.
 */
#include "core/MemoryMonitor.h"

#include <limits>

#include "core/DeviceID.h"
#include "foundation/SampleHistory.h"
#include "foundation/SystemProbes.h"

namespace {

// Keeps samples at 0 or above, so none can be mistaken for the -1 of an empty slot.
int32_t ClampKb(int64_t kb) {
  if (kb < 0) return 0;
  return kb > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(kb);
}

}  // namespace

MemoryMonitor::MemoryMonitor(EventManager* events, int totalMemoryMB)
    : alarm_(events, "RAM occupation %"), totalMemoryMB_(totalMemoryMB) {
  alarm_.AddIntRule(ALARM_WARNING, ALARM_GREATERTHAN, 90);
  for (int32_t& slot : history_) slot = -1;
}

MemoryMonitor::MemoryMonitor(EventManager* events, DeviceID* identity) : MemoryMonitor(events, 0) {
  identity_ = identity;
}

void MemoryMonitor::Sample() {
  MemInfoSample info;
  if (!ReadMemInfo(&info) || info.memTotal < 0) return;
  int64_t free = info.memFree < 0 ? 0 : info.memFree;
  int64_t cached = info.cached < 0 ? 0 : info.cached;
  int32_t maximum;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    PushSample(history_, kHistory, ClampKb(info.memTotal - free - cached));
    int32_t minimum;
    MinMaxOfValid(history_, kHistory, &minimum, &maximum);
    usedMin_.store(minimum);
    usedMax_.store(maximum);
    memFree_.store(ClampKb(free));
  }
  int totalMemoryMB = identity_ != nullptr ? identity_->GetTotalMemoryMB() : totalMemoryMB_;
  // Without the RAM size there is no percentage to publish.
  if (totalMemoryMB <= 0) return;
  // Example: a peak of 1536000 kB is 1500 MB, which on 2000 MB of RAM gives 75. The cast drops the
  // fraction, so 90.9 becomes 90 and stays within the limit.
  int value = static_cast<int>(static_cast<float>(maximum) / 1024.0f / static_cast<float>(totalMemoryMB) * 100.0f);
  value_.store(value);
  alarm_.SetIntValue(value);
}

void MemoryMonitor::CopyHistory(int32_t (&out)[kHistory]) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < kHistory; ++i) out[i] = history_[i];
}
