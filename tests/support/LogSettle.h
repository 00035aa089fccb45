// Starts a test on a quiet log capture: waits until every record queued so far has been written (a marker
// record reaches the capture), then forgets them, so that late records of an earlier test never count.
#pragma once

#include <string>

#include "LogTestSupport.h"
#include "WaitFor.h"
#include "foundation/LogEvent.h"

inline LogCapture& SettledLogCapture() {
  LogCapture& capture = ProcessLoggerCapture();
  static int markers = 0;
  const std::string marker = "settle " + std::to_string(++markers);
  LogEvent("LogSettle.h", 1, "system", -1, "TestSettle", LogTypeNone, 0, "%s", marker.c_str());
  WaitFor([&] {
    for (const LogRecord& record : capture.Records()) {
      if (record.freeText == marker) return true;
    }
    return false;
  });
  capture.Clear();
  return capture;
}
