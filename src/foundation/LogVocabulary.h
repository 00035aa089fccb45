// Names of the log types and numbered event codes written into each CSV log line.
// Both lookups return fixed texts and never null; unknown values are named "not defined".
#pragma once

#include <cstdint>

// The kind of a log record (Type column).
enum LogType : int32_t {
  LogTypeNone = 0,
  LogTypeError = 1,
  LogTypeEvent = 2,
  LogTypeAlarm = 3,
  LogTypeStatus = 4,
};

// "None", "Error", "Event", "Alarm", "Status"; "not defined" for any other value.
const char* LogTypeName(int32_t type);
// Name of an event code of the log table; "not defined" for a code not in it.
const char* LogEventName(int32_t code);
