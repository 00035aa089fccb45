// Collects the events of the scene-geometry and measure classes for one test's scope instead of the event log.
// Installs itself as the SceneEventLog sink; one at a time.
#pragma once

#include <string>
#include <vector>

#include "imaging/SceneEventLog.h"

class SceneEventRecorder {
 public:
  struct Event {
    std::string module;
    int code;
    std::string text;
  };

  SceneEventRecorder() {
    Events().clear();
    SceneEventLog::SetSink(&Record);
  }
  ~SceneEventRecorder() { SceneEventLog::SetSink(nullptr); }
  SceneEventRecorder(const SceneEventRecorder&) = delete;
  SceneEventRecorder& operator=(const SceneEventRecorder&) = delete;

  const std::vector<Event>& All() const { return Events(); }
  void Clear() { Events().clear(); }
  // True when no event of code 2 (fatal with the event log on) was recorded.
  bool NoneFatal() const {
    for (const Event& e : Events())
      if (e.code == SceneEventLog::kFatalException) return false;
    return true;
  }

 private:
  static std::vector<Event>& Events() {
    static std::vector<Event> events;
    return events;
  }
  static void Record(const char* module, int code, const char* text) { Events().push_back({module, code, text}); }
};
