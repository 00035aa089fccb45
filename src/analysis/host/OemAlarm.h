// One incident reported as begun and not yet ended: type, stamps, position, lane and PTZ preset, all owned
// copies. Created with every value at once; only the end stamp changes while the incident lasts.
#pragma once

#include <string>

struct OemAlarm {
  std::string type;            // "ParkingViolation", "STOP_F", "USER", ...
  std::string timestampEvt;    // detection stamp (17 digits)
  std::string timestampStart;  // frame stamp of the begin message
  std::string timestampEnd;    // frame stamp of the last frame that still listed it
  std::string pos;
  int x = 0;
  int y = 0;
  int laneId = 0;
  int reserved = 0;
  bool hasSequenceStamp = false;  // no operation sets it; "timestampSequence" is written only when true
  std::string timestampSequence;
  std::string ptzPreset;
};
