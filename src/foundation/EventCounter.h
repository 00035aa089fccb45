// The event log's persistent counter 0..99 that ends every row key; open while one event is written.
// When its file cannot be opened or created, it counts from 0 for this event and stores nothing.
#pragma once

#include <cstdint>
#include <cstdio>

class EventCounter {
 public:
  EventCounter() = default;
  ~EventCounter();
  EventCounter(const EventCounter&) = delete;
  EventCounter& operator=(const EventCounter&) = delete;

  // Opens (or creates with 0) "<workFolder>/Temp/counter.cnt", creating the Temp folder; reads the value.
  bool Open(const char* workFolder);
  // value + 1, back to 0 at 100; stored at once. Returns the new value.
  int32_t Next();
  int32_t Value() const { return value_; }
  void Close();

 private:
  FILE* file_ = nullptr;
  int32_t value_ = 0;
};
