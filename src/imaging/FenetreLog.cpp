/*
 * Sends a report either to the installed sink or, when there is none, to the event log or the
 * diagnostic log.
 */
#include "imaging/FenetreLog.h"

#include <atomic>
#include <cstdio>

#include "foundation/CLogs.h"
#include "foundation/LogEvent.h"

namespace FenetreLog {
namespace {

std::atomic<Sink> g_sink{nullptr};

void WriteEvent(int code, const char* text) {
  // Loaded once into a local, so a SetSink(nullptr) from another thread cannot null the pointer
  // between the test and the call.
  if (Sink sink = g_sink.load()) {
    sink(code, text);
    return;
  }
  CLogs_WriteEvent("VN_Fenetre", -1, -1, 1, code, 0, "SYSTEM", text);
}

}  // namespace

void Error(const char* text) { WriteEvent(kFatalException, text); }

void ErrorIn(const char* type, const char* operation) {
  char text[256];
  // snprintf cuts a text longer than the buffer.
  std::snprintf(text, sizeof text, "Error in ICFenetre<%s>::%s", type, operation);
  Error(text);
}

void Refused(const char* text) { WriteEvent(kSystemException, text); }

void Diagnostic(const char* text) {
  if (Sink sink = g_sink.load()) {
    sink(0, text);
    return;
  }
  LogEvent(__FILE__, kDiagnosticVerbosity, "system", -1, "VN_Fenetre", LogTypeEvent, 0, "%s", text);
}

void SetSink(Sink sink) { g_sink.store(sink); }

}  // namespace FenetreLog
