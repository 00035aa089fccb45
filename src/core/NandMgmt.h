// The NAND write threshold the HTTP side sets when individual measures are switched (8 on, 31 off).
// Any thread: the value is kept under its own mutex.
#pragma once

#include <mutex>

class NandMgmt {
 public:
  virtual ~NandMgmt() = default;
  void SetThreshold(int threshold) {
    std::lock_guard<std::mutex> lock(mutex_);
    threshold_ = threshold;
  }
  int GetThreshold() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threshold_;
  }

 private:
  std::mutex mutex_;
  int threshold_ = 31;
};
