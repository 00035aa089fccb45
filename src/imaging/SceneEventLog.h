// One place where the scene-geometry and measure classes record events in the event log (or a test's sink).
// Code 2 is the log's fatal code (it ends the process while the log is on); code 1 is not fatal.
#pragma once

namespace SceneEventLog {

constexpr int kSystemException = 1;
constexpr int kFatalException = 2;

// Module "VN_Scene": calibration, masks and grids.
void Scene(int eventCode, const char* text);
// Module "Mesure": measures, measure lists and labels.
void Mesure(int eventCode, const char* text);
// The fatal event of a measure entry point that caught an exception: "CMesure::" followed by its name.
void MesureEntryFailed(const char* entry);

// Receives (module, event code, text) instead of the event log; null restores the log. For tests.
using Sink = void (*)(const char* module, int eventCode, const char* text);
void SetSink(Sink sink);

}  // namespace SceneEventLog
