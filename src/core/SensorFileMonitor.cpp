/*
 * Opens the file anew for every reading, so each one sees the current content, and scales the
 * number down for the base class.
 */
#include "core/SensorFileMonitor.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/Env.h"

SensorFileMonitor::SensorFileMonitor(const char* path, const char* name, int threshold, EventManager* events)
    : SensorMonitor(name, threshold, events), path_(path ? path : "") {}

int SensorFileMonitor::Read() {
  FILE* file = std::fopen(Env::RootPath(path_).c_str(), "r");
  if (file == nullptr) return -1;
  char line[16];
  bool got = std::fgets(line, sizeof(line), file) != nullptr;
  std::fclose(file);
  if (!got) return -1;
  char* end;
  long value = std::strtol(line, &end, 10);
  // No digits were found, which differs from a real 0.
  if (end == line) return -1;
  // Integer division drops the fraction: 45678 gives 45.
  return static_cast<int>(value / 1000);
}
