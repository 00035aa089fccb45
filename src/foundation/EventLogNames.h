// Fixed name tables of the event log: event types, function codes, event codes, product texts and
// incident kinds. Every lookup returns a text that is never null; unknown values give "not defined".
#pragma once

#include <cstddef>

// Station kinds derived from the product information's localization.
constexpr int kStationLocalServer = 200;
constexpr int kStationWorkStation = 201;
constexpr int kStationOther = 0;

// 0 "None", 1 "Error", 2 "Event", 3 "Alarm", 4 "Status".
const char* EventTypeName(int type);
// 0 "NONE", 1 "ALL", 100 "AID", ... 800 "ADMIN".
const char* EventFunctionName(int code);
// Text of an event code of the event-log table (a table of its own, not the one of LogEventName).
const char* EventCodeText(int code);
// "SER UNKNOWN", "WKS UNKNOWN" or "UNKNOWN UNKNOWN" into buffer (bounded by size); returns buffer.
char* EventProductText(int stationKind, char* buffer, size_t size);
// 0 "STOP_F" ... 26 "STOP"; any other value "NOT_DEFINED".
const char* EventLogIncidentKindName(int kind);
