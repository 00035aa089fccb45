#include "messaging/ParseAllowance.h"

#include <algorithm>

ParseAllowance::ParseAllowance(const ParseAllowanceLimits& limits) : limits_(limits) {}

size_t ParseAllowance::WorstCase(size_t bytes, size_t cap) { return std::min(bytes / 3 + 1, cap); }

ParseAllowance::Hold ParseAllowance::Take(size_t items) {
  const bool large = Large(items);
  // One parse alone always goes, whatever its size.
  items = std::min(items, large ? limits_.largeItems : limits_.items);
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_;
  freed_.wait(lock, [&] {
    return used_ + items <= limits_.items && (!large || largeUsed_ + items <= limits_.largeItems);
  });
  --waiting_;
  used_ += items;
  if (large) largeUsed_ += items;
  return Hold(this, items);
}

void ParseAllowance::Give(size_t items) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    used_ -= items;
    if (Large(items)) largeUsed_ -= items;
  }
  freed_.notify_all();
}

size_t ParseAllowance::InUse() {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

size_t ParseAllowance::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

void ParseAllowance::Hold::Release() {
  if (owner_ == nullptr) return;
  owner_->Give(items_);
  owner_ = nullptr;
}
