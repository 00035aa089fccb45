// Reads control lines from the FIFO "var/run/vuro/control" under the root prefix on a thread of its own and
// hands each to the platform. A line longer than kMaxLine is logged and skipped whole; stop wakes the thread.
#pragma once

#include <string>
#include <thread>

namespace vuro {

class Platform;

class ControlFifo {
 public:
  explicit ControlFifo(Platform& platform);
  ~ControlFifo();
  ControlFifo(const ControlFifo&) = delete;
  ControlFifo& operator=(const ControlFifo&) = delete;

  // Makes the FIFO when missing and starts reading; false when it cannot be made or opened.
  bool Start(std::string* error);
  void Stop();
  static std::string Path();

  static constexpr size_t kMaxLine = 4096;

 private:
  void Run();

  Platform& platform_;
  int fifo_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace vuro
