/*
 * Sends each row to the installed sink, or to the event log when there is none.
 */
#include "analysis/parking/ModuleEventLog.h"

#include <atomic>

#include "foundation/CLogs.h"

namespace ModuleEventLog {

namespace {
std::atomic<Sink> g_sink{nullptr};
}  // namespace

void Write(const char* module, int cameraId, int laneId, int eventType, int eventCode, const char* text) {
  // Loaded once, so a concurrent SetSink cannot null the pointer between test and call.
  Sink sink = g_sink.load();
  if (sink != nullptr) {
    sink(module, cameraId, laneId, eventCode, text);
    return;
  }
  CLogs_WriteEvent(module, cameraId, laneId, eventType, eventCode, 100, "SYSTEM", text);
}

void SetSink(Sink sink) { g_sink.store(sink); }

}  // namespace ModuleEventLog
