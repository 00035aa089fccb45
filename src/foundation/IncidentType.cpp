/*
 * Translates incident codes to names and back using constant data, so calls need no set-up and
 * share no changing state. The two tables cover each code from 0 to 31, while IncidentTypeFromName
 * and IncidentTypeName work on a smaller set of 14 names. Those two are not exact inverses: code
 * 16 is named "STOP_CNG", which reads back as 3, and code 22 is named "BOUGE_CAMERA_OLD", which
 * reads back as 21.
 */
#include "foundation/IncidentType.h"

#include <cstring>

// The row position is the code, so a row may only change in place: "ParkingViolation" must stay at
// index 20 to match INCIDENT_PARKING_VIOLATION. A row left out at the end would still compile and
// give an empty name.
const char kIncidentTypeEnglishNames[kIncidentTypeCount][kIncidentTypeNameSize] = {
    "STOP_F",       "USER",         "SLOW_DOWN",    "STOP_CNG",         "SLOW_VEH",         "WRONG_WAY",
    "PEDESTRIAN",   "DEBRIS",       "INTRUSION",    "QUEUE",            "LOS_VISIBILITY",   "SYNC",
    "USER24H",      "PASSAGE",      "DEP_VITESSE",  "ARRET_ISOLE",      "ARRET_CNG",        "PRESENCE",
    "CONDITIONAL",  "FREE_19",      "ParkingViolation", "BOUGE_CAMERA_OLD", "CAMERA_MOVING", "FREE_23",
    "INC_FUTURE24", "LOW_BATTERY",  "STOP_TARNO",   "INC_FUTURE27",     "INC_FUTURE28",     "INC_FUTURE29",
    "INC_FUTURE30", "INC_FUTURE31",
};

// Same row order as the English table. IncidentTypeFromName does not search these names, so
// "PIETON" gives -1.
const char kIncidentTypeFrenchNames[kIncidentTypeCount][kIncidentTypeNameSize] = {
    "ARRET_FLUIDE", "USER",         "RALENTISSEMENT", "ARRET_CONGESTION", "LENT",             "CONTRESENS",
    "PIETON",       "DEBRIS",       "INTRUSION",      "DEP_FILE",         "PERTE_VISIBILITE", "SYNC",
    "USER24H",      "PASSAGE",      "DEP_VITESSE",    "ARRET_ISOLE",      "ARRET_CNG",        "PRESENCE",
    "CONDITIONAL",  "FREE_19",      "ParkingViolation", "BOUGE_CAMERA_OLD", "BOUGE_CAMERA_NEW", "FREE_23",
    "INC_FUTURE24", "LOW_BATTERY",  "ARRET_TARNO",    "INC_FUTURE27",     "INC_FUTURE28",     "INC_FUTURE29",
    "INC_FUTURE30", "INC_FUTURE31",
};

namespace {

struct NamedCode {
  const char* name;
  int code;
};

// The names the detection module reports, in the order they are tried.
const NamedCode kReportedNames[] = {
    {"STOP_F", INCIDENT_STOP_F},
    {"SLOW_DOWN", INCIDENT_SLOW_DOWN},
    {"STOP_CNG", INCIDENT_STOP_CNG},
    {"SLOW_VEH", INCIDENT_SLOW_VEH},
    {"WRONG_WAY", INCIDENT_WRONG_WAY},
    {"PEDESTRIAN", INCIDENT_PEDESTRIAN},
    {"DEBRIS", INCIDENT_DEBRIS},
    {"QUEUE", INCIDENT_QUEUE},
    {"LOS_VISIBILITY", INCIDENT_LOS_VISIBILITY},
    {"DEP_VITESSE", INCIDENT_DEP_VITESSE},
    {"ARRET_ISOLE", INCIDENT_ARRET_ISOLE},
    {"PRESENCE", INCIDENT_PRESENCE},
    {"BOUGE_CAMERA_OLD", INCIDENT_BOUGE_CAMERA_OLD},
    {"ParkingViolation", INCIDENT_PARKING_VIOLATION},
};

}  // namespace

// The result points into the constant table, so the caller must not free it.
const char* IncidentTypeEnglishName(int code) {
  return code >= 0 && code < kIncidentTypeCount ? kIncidentTypeEnglishNames[code] : nullptr;
}

const char* IncidentTypeFrenchName(int code) {
  return code >= 0 && code < kIncidentTypeCount ? kIncidentTypeFrenchNames[code] : nullptr;
}

int IncidentTypeFromName(const char* name) {
  if (name == nullptr) return -1;
  for (const NamedCode& entry : kReportedNames) {
    if (std::strcmp(name, entry.name) == 0) return entry.code;
  }
  return -1;
}

// Never returns null. A code such as 99 also gives "STOP_F", so the result cannot tell an unknown
// code from code 0.
const char* IncidentTypeName(int code) {
  switch (code) {
    case INCIDENT_SLOW_DOWN: return "SLOW_DOWN";
    case INCIDENT_STOP_CNG:
    case INCIDENT_ARRET_CNG: return "STOP_CNG";
    case INCIDENT_SLOW_VEH: return "SLOW_VEH";
    case INCIDENT_WRONG_WAY: return "WRONG_WAY";
    case INCIDENT_PEDESTRIAN: return "PEDESTRIAN";
    case INCIDENT_DEBRIS: return "DEBRIS";
    case INCIDENT_QUEUE: return "QUEUE";
    case INCIDENT_LOS_VISIBILITY: return "LOS_VISIBILITY";
    case INCIDENT_DEP_VITESSE: return "DEP_VITESSE";
    case INCIDENT_ARRET_ISOLE: return "ARRET_ISOLE";
    case INCIDENT_PRESENCE: return "PRESENCE";
    case INCIDENT_PARKING_VIOLATION: return "ParkingViolation";
    case INCIDENT_BOUGE_CAMERA_OLD:
    case INCIDENT_CAMERA_MOVING: return "BOUGE_CAMERA_OLD";
    default: return "STOP_F";
  }
}
