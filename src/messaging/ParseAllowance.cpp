#include "messaging/ParseAllowance.h"

#include <algorithm>

ParseAllowance::ParseAllowance(const ParseAllowanceLimits& limits) : limits_(limits) {}

size_t ParseAllowance::WorstCase(size_t bytes, size_t cap) { return std::min(bytes / 3 + 1, cap); }

size_t ParseAllowance::GrantWaiting() {
  size_t kept = 0;       // of all items, for earlier parses that wait for it
  size_t keptLarge = 0;  // of the large ones' items
  size_t granted = 0;
  for (Waiter* waiter : waiting_) {
    if (waiter->granted) continue;
    const bool largeRoom = !waiter->large || largeUsed_ + keptLarge + waiter->items <= limits_.largeItems;
    const bool room = used_ + kept + waiter->items <= limits_.items;
    if (largeRoom && room) {
      used_ += waiter->items;
      if (waiter->large) largeUsed_ += waiter->items;
      waiter->granted = true;
      ++granted;
    } else if (!largeRoom) {
      // Waiting for the large ones to end: later large ones wait behind it, small ones go on beside.
      keptLarge += waiter->items;
    } else {
      kept += waiter->items;
      if (waiter->large) keptLarge += waiter->items;
    }
  }
  return granted;
}

ParseAllowance::Hold ParseAllowance::Take(size_t items) {
  const bool large = Large(items);
  // One parse alone always goes, whatever its size.
  items = std::min(items, large ? limits_.largeItems : limits_.items);
  Waiter self{items, large, false};
  std::unique_lock<std::mutex> lock(mutex_);
  waiting_.push_back(&self);
  // The pass may let others in too; they are woken only then.
  if (GrantWaiting() > (self.granted ? 1u : 0u)) freed_.notify_all();
  freed_.wait(lock, [&] { return self.granted; });
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &self));
  return Hold(this, items);
}

void ParseAllowance::Give(size_t items) {
  size_t granted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    used_ -= items;
    if (Large(items)) largeUsed_ -= items;
    granted = GrantWaiting();
  }
  if (granted > 0) freed_.notify_all();
}

size_t ParseAllowance::InUse() {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

size_t ParseAllowance::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t waiting = 0;
  for (const Waiter* waiter : waiting_) waiting += waiter->granted ? 0 : 1;
  return waiting;
}

void ParseAllowance::Hold::Release() {
  if (owner_ == nullptr) return;
  owner_->Give(items_);
  owner_ = nullptr;
}
