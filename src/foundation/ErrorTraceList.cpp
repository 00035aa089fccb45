/*
 * Reads the time once, so after a reset all entries carry the same stamp.
 */
#include "foundation/ErrorTraceList.h"

#include <cstdio>

void ErrorTraceList::Init() {
  count = 0;
  SystemDateTime now;
  GetSystemDateTime(&now);
  for (ErrorTrace& entry : entries) {
    entry.time = now;
    entry.value = 0;
    std::snprintf(entry.text, sizeof entry.text, "%s", "no trace");
  }
}
