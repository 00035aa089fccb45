// IncidentType: the one numbering of incident types (codes 0 to 31) with an English and a French name per code.
// The tables are constant; lookups between code and English name follow the detection module's conventions.
#pragma once

#include <cstdint>

enum IncidentType : int32_t {
  INCIDENT_STOP_F = 0,
  INCIDENT_USER = 1,
  INCIDENT_SLOW_DOWN = 2,
  INCIDENT_STOP_CNG = 3,
  INCIDENT_SLOW_VEH = 4,
  INCIDENT_WRONG_WAY = 5,
  INCIDENT_PEDESTRIAN = 6,
  INCIDENT_DEBRIS = 7,
  INCIDENT_INTRUSION = 8,
  INCIDENT_QUEUE = 9,
  INCIDENT_LOS_VISIBILITY = 10,
  INCIDENT_SYNC = 11,
  INCIDENT_USER24H = 12,
  INCIDENT_PASSAGE = 13,
  INCIDENT_DEP_VITESSE = 14,
  INCIDENT_ARRET_ISOLE = 15,
  INCIDENT_ARRET_CNG = 16,
  INCIDENT_PRESENCE = 17,
  INCIDENT_CONDITIONAL = 18,
  INCIDENT_FREE_19 = 19,
  INCIDENT_PARKING_VIOLATION = 20,
  INCIDENT_BOUGE_CAMERA_OLD = 21,
  INCIDENT_CAMERA_MOVING = 22,
  INCIDENT_FREE_23 = 23,
  INCIDENT_FUTURE24 = 24,
  INCIDENT_LOW_BATTERY = 25,
  INCIDENT_STOP_TARNO = 26,
  INCIDENT_FUTURE27 = 27,
  INCIDENT_FUTURE28 = 28,
  INCIDENT_FUTURE29 = 29,
  INCIDENT_FUTURE30 = 30,
  INCIDENT_FUTURE31 = 31,
};

constexpr int kIncidentTypeCount = 32;
constexpr int kIncidentTypeNameSize = 256;

// The rows of the two name tables, indexed by code (fixed 256-byte texts).
extern const char kIncidentTypeEnglishNames[kIncidentTypeCount][kIncidentTypeNameSize];
extern const char kIncidentTypeFrenchNames[kIncidentTypeCount][kIncidentTypeNameSize];

// The table row of a code; null outside 0..31.
const char* IncidentTypeEnglishName(int code);
const char* IncidentTypeFrenchName(int code);

// Code of an English name, compared exactly, among the names the detection module reports
// (not every row: "USER" or "CAMERA_MOVING" give -1); -1 for any other text or null.
int IncidentTypeFromName(const char* name);
// English name of a code as the detection module knows it; "STOP_F" for codes it has no name for.
const char* IncidentTypeName(int code);
