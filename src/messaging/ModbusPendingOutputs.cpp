/*
 * Keeps one outputs text with its end time, a later Set replacing the earlier one. Expiry is not
 * checked here: Get hands out the end time and leaves the comparison to its caller.
 */
#include "messaging/ModbusPendingOutputs.h"

#include <cstring>

#include "foundation/Env.h"

ModbusPendingOutputs& ModbusPendingOutputs::Global() {
  static ModbusPendingOutputs* outputs = new ModbusPendingOutputs();
  return *outputs;
}

bool ModbusPendingOutputs::Set(const char* outputs, int durationSec) {
  if (outputs == nullptr || std::strlen(outputs) > kMaxOutputsLength) return false;
  std::lock_guard<std::mutex> guard(lock_);
  outputs_ = outputs;
  // The clock is cut to whole seconds: 12.9 s plus a duration of 10 gives 22.
  endSec_ = Env::Clock().MonotonicNs() / 1000000000LL + durationSec;
  set_ = true;
  return true;
}

bool ModbusPendingOutputs::Get(std::string* outputs, int64_t* endSec) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!set_) return false;
  *outputs = outputs_;
  *endSec = endSec_;
  return true;
}
