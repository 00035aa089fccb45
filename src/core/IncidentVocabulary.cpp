/*
 * Translates incident types between internal names, public names and numeric codes by searching
 * constant tables, and expands compact UTC stamps into ISO text. Name lookups return literals or
 * the caller's own pointer, so nothing is allocated or freed. Name to code asks
 * IncidentTypeFromName first and the local public list second. FormatUtcStamp prepares and
 * terminates the buffer that ConvertCompactStamp only fills.
 */
#include "core/IncidentVocabulary.h"

#include <strings.h>

#include <cstring>

#include "foundation/IncidentType.h"

namespace {

struct PublicName {
  const char* internalName;
  const char* publicName;
};
const PublicName kPublicNames[] = {{"STOP_F", "StopF"},
                                   {"STOP_CNG", "StopC"},
                                   {"USER", "User"},
                                   {"SLOW_DOWN", "SlowDown"},
                                   {"SLOW_VEH", "SlowVeh"},
                                   {"WRONG_WAY", "WrongWay"},
                                   {"PEDESTRIAN", "Pedestrian"},
                                   {"DEBRIS", "Debris"},
                                   {"LOS_VISIBILITY", "Visibility"},
                                   {"CAMERA_MOVING", "CameraMove"},
                                   {"DEP_VITESSE", "OverSpeed"},
                                   {"PRESENCE", "Presence"}};

// The index is the type code, so the order is fixed and the size must stay in step with the limit
// 22 in IncidentTypeNameByIndex. Codes 21 and 22 share one name.
const char* const kTypeNames[23] = {
    "StopF",     "User",     "SlowDown",    "StopC",  "SlowVeh",          "WrongWay",   "Pedestrian", "Debris",
    "Intrusion", "Queue",    "Visibility",  "Sync",   "User24H",          "Passage",    "DepVitesse", "ArretIsole",
    "ArretCng",  "Presence", "Conditional", "Free19", "ParkingViolation", "CameraMove", "CameraMove"};

struct PublicCode {
  const char* name;
  int code;
};
// Not a mirror of kTypeNames: OverSpeed gives 14, which the index table names DepVitesse, and
// CameraMove gives 21, not 22.
const PublicCode kPublicCodes[] = {{"StopF", 0},      {"SlowDown", 2},   {"StopC", 3},  {"SlowVeh", 4},
                                   {"WrongWay", 5},   {"Pedestrian", 6}, {"Debris", 7}, {"Visibility", 10},
                                   {"OverSpeed", 14}, {"CameraMove", 21}};

}  // namespace

const char* IncidentPublicTypeName(const char* internalName) {
  if (!internalName) return internalName;
  for (const PublicName& row : kPublicNames) {
    if (strcmp(row.internalName, internalName) == 0) return row.publicName;
  }
  // An unmatched name comes back as the caller's pointer, so the result lives no longer than the
  // argument.
  return internalName;
}

const char* IncidentCategoryName(int code) {
  if (code == 1) return "Record";
  if (code == 2) return "Aid";
  return "";
}

const char* IncidentTypeNameByIndex(int code) { return (code >= 0 && code <= 22) ? kTypeNames[code] : ""; }

int IncidentTypeCodeFromName(const char* name) {
  if (!name) return -1;
  int code = IncidentTypeFromName(name);
  if (code != -1) return code;
  for (const PublicCode& row : kPublicCodes) {
    if (strcasecmp(row.name, name) == 0) return row.code;
  }
  return -1;
}

// Example: 20240131235959123 becomes 2024-01-31T23:59:59.123Z: 17 digits, six separators and the
// Z, 24 characters.
void ConvertCompactStamp(const char* stamp, char* output, size_t size) {
  if (!stamp || !output) return;
  size_t out = 0;
  size_t in = 0;
  for (; stamp[in] != '\0' && out < size; ++in) {
    output[out++] = stamp[in];
    char separator = 0;
    // in + 1 is the number of digits copied so far, so a separator follows the digit that ends a
    // field.
    switch (in + 1) {
      case 4:
      case 6: separator = '-'; break;
      case 8: separator = 'T'; break;
      case 10:
      case 12: separator = ':'; break;
      case 14: separator = '.'; break;
      default: break;
    }
    if (separator && out < size) output[out++] = separator;
  }
  // Only a stamp copied to its end gets the Z, and only if a byte is left.
  if (stamp[in] == '\0' && out < size) output[out] = 'Z';
}

char* FormatUtcStamp(const char* stamp, char* buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  // These zeroes are the terminator; a full stamp therefore needs 25 bytes.
  memset(buffer, 0, size);
  // One byte is kept back for the terminator: a stamp too long for the buffer is cut, never left unterminated.
  if (stamp && *stamp) ConvertCompactStamp(stamp, buffer, size - 1);
  return buffer;
}
