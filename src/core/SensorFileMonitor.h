// A sensor read from a text file: the value is the file's first line as a base-10 integer divided by 1000
// (the kernel's milli-units). A missing or empty file reads as -1.
#pragma once

#include <string>

#include "core/SensorMonitor.h"

class SensorFileMonitor : public SensorMonitor {
 public:
  // path is copied and resolved under the root prefix at every read.
  SensorFileMonitor(const char* path, const char* name, int threshold, EventManager* events);

  int Read() override;

 private:
  std::string path_;
};
