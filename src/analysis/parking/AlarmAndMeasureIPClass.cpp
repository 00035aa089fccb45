/*
 * Passes calls from the detection class to the host's callbacks, each with its own argument order.
 * Most go through Forward, which turns an empty or throwing callback into one log entry and a
 * thrown int 0. The setters for alarms and images also log a result of 0 but still return it.
 * Measures and relays bypass Forward and answer 0 when their callback is empty.
 */
#include "analysis/parking/AlarmAndMeasureIPClass.h"

#include <cstdio>

#include "analysis/parking/ModuleEventLog.h"

namespace {

void Report(const char* text) { ModuleEventLog::Write("AppAnalyserLib", -1, -1, 1, ModuleEventLog::kFatal, text); }

// Being noreturn lets Forward end in its catch block without a return value.
[[noreturn]] void Fail(const char* text) {
  Report(text);
  // The thrown value is a plain int, so a caller must catch int or everything.
  throw 0;
}

// Runs a callback; an empty one or one that throws is reported with errorText and throws 0.
template <typename Callback, typename... Args>
auto Forward(Callback callback, const char* errorText, Args... args) -> decltype(callback(args...)) {
  if (callback == nullptr) Fail(errorText);
  try {
    return callback(args...);
  } catch (...) {
    // The original exception is dropped here; only the fixed text reaches the log.
    Fail(errorText);
  }
}

// The format must hold exactly one %s. A null name is printed as empty text, and a message over
// 511 characters is cut.
void ReportProblem(const char* format, const char* name) {
  char text[512];
  std::snprintf(text, sizeof(text), format, name != nullptr ? name : "");
  Report(text);
}

}  // namespace

AlarmAndMeasureIPClass::AlarmAndMeasureIPClass(void* userData, const IPClassCallbacks& callbacks)
    : userData_(userData), callbacks_(callbacks) {}

int AlarmAndMeasureIPClass::setAlarm(const char* name, int a, int b, int c, int d, int64_t time) {
  // Forward deduces its argument types, so the cast makes it pass the base class pointer instead
  // of the derived one.
  const int result = Forward(callbacks_.setAlarm, "AlarmAndMeasureIPClass::setAlarm error", userData_,
                             static_cast<IPClass*>(this), name, a, b, c, d, time);
  if (result == 0) ReportProblem("AlarmAndMeasureIPClass::setAlarm Problem setting %s alarm", name);
  return result;
}

int64_t AlarmAndMeasureIPClass::getAlarm(int a, int b, int c) {
  // This callback takes a ahead of the class pointer and gets no user data.
  return Forward(callbacks_.getAlarm, "AlarmAndMeasureIPClass::getAlarm error", a, static_cast<IPClass*>(this), b,
                 c);
}

int AlarmAndMeasureIPClass::setMeasure(MesuresDll::CMesure* measure) {
  // The module always gives this callback; a record without one must still not call through null.
  if (callbacks_.setMeasure == nullptr) return 0;
  // Called directly: an exception from the callback reaches the caller unchanged, and a result of
  // 0 is not logged.
  return callbacks_.setMeasure(userData_, this, measure);
}

int AlarmAndMeasureIPClass::relay(int a, int b, int c) {
  // An empty relay gives 0, which the caller cannot tell from a callback that returned 0.
  if (callbacks_.relay == nullptr) return 0;
  return callbacks_.relay(a, b, c);
}

// The second argument is accepted but not passed on.
int AlarmAndMeasureIPClass::getIPAdjacence(int a, int /*b*/, int c) {
  return Forward(callbacks_.getIPAdjacence, "AlarmAndMeasureIPClass::getIPAdjacence error", userData_,
                 static_cast<IPClass*>(this), a, c);
}

int AlarmAndMeasureIPClass::getLaneAdjacence(int a, int b, int c) {
  return Forward(callbacks_.getLaneAdjacence, "AlarmAndMeasureIPClass::getLaneAdjacence error", userData_, a, b, c);
}

int AlarmAndMeasureIPClass::setImageMethod(int a, int b, const char* imageName, int d, void* e) {
  const int result =
      Forward(callbacks_.setImageMethod, "AlarmAndMeasureIPClass::setImageMethod error", a, b, imageName, d, e);
  if (result == 0) ReportProblem("AlarmAndMeasureIPClass::setImageMethod Problem setting Image : %s", imageName);
  return result;
}

int AlarmAndMeasureIPClass::getImageMethod(int a, int b, int c, int d, void* e) {
  // A result of 0 is returned without a log entry, unlike in setImageMethod.
  return Forward(callbacks_.getImageMethod, "AlarmAndMeasureIPClass::getImageMethod error", a, b, c, d, e);
}

int AlarmAndMeasureIPClass::setImageToDoMethod(int a, int b, const char* imageName, int d) {
  const int result = Forward(callbacks_.setImageToDoMethod, "AlarmAndMeasureIPClass::setImageToDoMethod error", a, b,
                             imageName, d);
  // A 0 here means the request for the image was not accepted; it is logged with the image name
  // and returned, not thrown.
  if (result == 0)
    ReportProblem("AlarmAndMeasureIPClass::setImageToDoMethod Problem asking for setting Image : %s", imageName);
  return result;
}
