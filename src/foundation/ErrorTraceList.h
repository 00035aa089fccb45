// A fixed list of the last 20 error traces (time, value, text) beside the error log.
// Init empties it: count 0, every entry stamped with the current UTC time, value 0 and "no trace".
#pragma once

#include "foundation/SystemDateTime.h"

struct ErrorTrace {
  SystemDateTime time;
  int value;
  char text[256];
};

struct ErrorTraceList {
  static const int kEntries = 20;

  int count;
  ErrorTrace entries[kEntries];

  void Init();
};
