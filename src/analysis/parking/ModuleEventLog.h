// The one place where the detection module's lane classes record rows in the event log (or a test's sink).
// Code 2 is the log's fatal code: while the event log is on, such a row ends the process.
#pragma once

namespace ModuleEventLog {

constexpr int kNonFatal = 1;
constexpr int kFatal = 2;

// One row: module word, camera and lane ids, event type and code, value 100, category "SYSTEM".
void Write(const char* module, int cameraId, int laneId, int eventType, int eventCode, const char* text);

// Receives the row instead of the event log; null restores the log. For tests.
using Sink = void (*)(const char* module, int cameraId, int laneId, int eventCode, const char* text);
void SetSink(Sink sink);

}  // namespace ModuleEventLog
