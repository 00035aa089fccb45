/*
 * Meters accepts with a credit that starts full, grows with elapsed time and is capped at the
 * burst.
 */
#include "foundation/AcceptBudget.h"

namespace {
constexpr int64_t kOne = 1000000000LL;
}  // namespace

AcceptBudget::AcceptBudget(int64_t perSecond, int64_t burst)
    : perSecond_(perSecond > 0 ? perSecond : 1), most_((burst > 0 ? burst : 1) * kOne), credit_(most_) {}

void AcceptBudget::Refill(int64_t nowNs) {
  // The first call only fixes the starting time.
  if (!started_) {
    started_ = true;
    lastNs_ = nowNs;
    return;
  }
  const int64_t elapsed = nowNs - lastNs_;
  if (elapsed <= 0) return;
  lastNs_ = nowNs;
  // Past the time a full refill takes, full: the product never overflows.
  credit_ = elapsed >= most_ / perSecond_ + 1 ? most_ : credit_ + elapsed * perSecond_;
  if (credit_ > most_) credit_ = most_;
}

bool AcceptBudget::Left(int64_t nowNs) {
  Refill(nowNs);
  return credit_ >= kOne;
}

bool AcceptBudget::Take(int64_t nowNs) {
  if (!Left(nowNs)) return false;
  credit_ -= kOne;
  return true;
}
