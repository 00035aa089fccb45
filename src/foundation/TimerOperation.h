// A periodic timer that calls OnTimer on its owned step object once per period until stopped.
// The destructor deletes the step object; stop the timer before destroying it.
#pragma once

#include "foundation/ITimerOperation.h"

template <typename T>
class TimerOperation : public ITimerOperation {
 public:
  explicit TimerOperation(int periodSec, T* step = nullptr) : ITimerOperation(periodSec), step_(step) {}
  ~TimerOperation() override { delete step_; }

  // Takes ownership of the step object (set before Start).
  void SetStep(T* step) {
    delete step_;
    step_ = step;
  }
  T* GetStep() const { return step_; }

  void Run() override {
    while (WaitNextPeriod()) {
      if (step_ != nullptr) step_->OnTimer();
    }
  }

 private:
  T* step_;
};
