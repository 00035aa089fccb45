// Collects the detection module's event-log rows for one test scope instead of writing them.
#pragma once

#include <string>
#include <vector>

#include "analysis/parking/ModuleEventLog.h"

// One row as the sink received it, with module and text copied into strings so that it does not
// depend on the caller's pointers.
struct CapturedModuleEvent {
  std::string module;
  int cameraId;
  int laneId;
  int code;
  std::string text;
};

// Rows and sink are shared by all instances, so keep one alive at a time: a second would clear the
// first's rows, and its end would remove the sink.
class ModuleEventCapture {
 public:
  ModuleEventCapture() {
    Events().clear();
    ModuleEventLog::SetSink(&Record);
  }
  ~ModuleEventCapture() { ModuleEventLog::SetSink(nullptr); }
  ModuleEventCapture(const ModuleEventCapture&) = delete;
  ModuleEventCapture& operator=(const ModuleEventCapture&) = delete;

  const std::vector<CapturedModuleEvent>& All() const { return Events(); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& e : Events()) texts.push_back(e.text);
    return texts;
  }

 private:
  // Static, so that Record can reach the rows as a plain function.
  static std::vector<CapturedModuleEvent>& Events() {
    static std::vector<CapturedModuleEvent> events;
    return events;
  }
  static void Record(const char* module, int cameraId, int laneId, int code, const char* text) {
    Events().push_back({module, cameraId, laneId, code, text});
  }
};
