// The event log's persistent counter 0..99 that ends every row key; open while one event is written.
// When its file cannot be read it counts from 0; a value that cannot be stored is used for this event all the same.
#pragma once

#include <cstdint>
#include <string>

class EventCounter {
 public:
  EventCounter() = default;
  EventCounter(const EventCounter&) = delete;
  EventCounter& operator=(const EventCounter&) = delete;

  // Reads "<workFolder>/Temp/counter.cnt" (0 when missing or damaged), creating the Temp folder; false without a
  // work folder.
  bool Open(const char* workFolder);
  // value + 1, back to 0 at 100; the file replaced whole at once (a kill leaves the old or the new value).
  // Returns the new value.
  int32_t Next();
  int32_t Value() const { return value_; }

 private:
  std::string path_;
  int32_t value_ = 0;
};
