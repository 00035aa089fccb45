// The outputs a client asked the Modbus TCP channel to force, and until when (monotonic seconds of Env). The
// message processor stores them; the Modbus channel reads them from its own thread. Guarded by one mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class ModbusPendingOutputs {
 public:
  // Longest outputs text accepted.
  static constexpr size_t kMaxOutputsLength = 256;

  static ModbusPendingOutputs& Global();

  // Stores the text and now + duration seconds; false (nothing stored) for a null or too long text.
  bool Set(const char* outputs, int durationSec);
  // Copies what is stored; false when nothing was ever stored.
  bool Get(std::string* outputs, int64_t* endSec);

 private:
  std::mutex lock_;
  bool set_ = false;
  std::string outputs_;
  int64_t endSec_ = 0;
};
