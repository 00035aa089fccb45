/*
 * Maps a preset state number to the text that the "OK" rule judges. SetState exchanges the number
 * atomically and passes its text on only when the number differs, so repeating a state sends
 * nothing further.
 */
#include "camera/PTZPresetAlarm.h"

PTZPresetAlarm::PTZPresetAlarm(EventManager* events) : IAlarmSource(events, "PtzStatus") {
  AddStringRule(ALARM_WARNING, ALARM_DIFFERENT, "OK");
}

const char* PTZPresetAlarm::StateText(int state) {
  switch (state) {
    case UNKNOWN_PRESET: return "Unknown Preset";
    case PRESET_LOCATION_CHANGED: return "PresetLocationChanged";
    case OUT_OF_PRESET: return "OutOfPreset";
    default: return "OK";
  }
}

std::pair<const char*, int> PTZPresetAlarm::DescribeState(int state) {
  return {StateText(state), state == PRESET_LOCATION_CHANGED ? 2 : 1};
}

void PTZPresetAlarm::SetState(int state) {
  if (state_.exchange(state) == state) return;
  SetStringValue(StateText(state));
}
