/*
 * Forwards each event to one process-wide sink if one is set, else to the event log.
 */
#include "imaging/SceneEventLog.h"

#include <atomic>
#include <cstdio>

#include "foundation/CLogs.h"

namespace SceneEventLog {
namespace {

std::atomic<Sink> g_sink{nullptr};

void Write(const char* module, int eventCode, const char* text) {
  // The sink is loaded once, so a SetSink from another thread cannot turn it null between the test
  // and the call.
  if (Sink sink = g_sink.load()) {
    sink(module, eventCode, text);
    return;
  }
  CLogs_WriteEvent(module, -1, -1, 1, eventCode, 0, "SYSTEM", text);
}

}  // namespace

void Scene(int eventCode, const char* text) { Write("VN_Scene", eventCode, text); }

void Mesure(int eventCode, const char* text) { Write("Mesure", eventCode, text); }

void SetSink(Sink sink) { g_sink.store(sink); }

void MesureEntryFailed(const char* entry) {
  // A fixed buffer: this runs after allocations have failed.
  char text[96];
  std::snprintf(text, sizeof text, "CMesure::%s", entry);
  Mesure(kFatalException, text);
}

}  // namespace SceneEventLog
