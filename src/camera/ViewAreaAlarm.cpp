/*
 * Turns the view state into its text, logs a change and passes the new text to the alarm source.
 */
#include "camera/ViewAreaAlarm.h"

#include "foundation/LogEvent.h"

ViewAreaAlarm::ViewAreaAlarm(EventManager* events) : IAlarmSource(events, "ViewAreaStatus") {
  AddStringRule(ALARM_WARNING, ALARM_DIFFERENT, "OK");
}

const char* ViewAreaAlarm::StateText(int state) {
  switch (state) {
    case PROPERTIES_CHANGED: return "ViewAreaPropertiesChanged";
    case INVALID_DIMENSION: return "ViewAreaInvalidDimension";
    default: return "OK";
  }
}

void ViewAreaAlarm::SetState(int state) {
  // The exchange gives the old state to one caller, so two threads setting the same new state log
  // it once.
  int old = state_.exchange(state);
  if (old == state) return;
  LogEvent(__FILE__, 1, "system", -1, "ViewArea", LogTypeStatus, 0, "Change status from %s to %s.", StateText(old),
           StateText(state));
  SetStringValue(StateText(state));
}
