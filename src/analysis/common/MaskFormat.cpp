/*
 * Translates lane type and direction texts to integer codes and back. The position of a text in
 * its table is its code, so one array serves both ways: the text lookups scan it, the name lookups
 * index it after a range check.
 */
#include "analysis/common/MaskFormat.h"

#include <cstring>

namespace {

// Order matters: "RAMP" at index 3 is code 3, and inserting an entry would renumber those after
// it.
const char* const kTypeNames[kLaneTypeCount] = {
    "LANE",        "SHOULDER", "REFUGE",       "RAMP",     "LIGHNING", "AFFICHAGE", "SYSTEM", "VOIE_PIETON",
    "VOIE_ANNONCE", "PRESENCE", "VOIE_PRESENCE_DIRECT", "VOIE_URB_ARRET", "SIDEWALK"};

struct Alias {
  const char* name;
  int code;
};
// Aliases work one way: "STOP" reads as 9, but code 9 is named "PRESENCE".
const Alias kHostAliases[] = {{"STOP", 9}, {"MIXED", 9}, {"BOUCLE", 9}, {"QUEUE", 8}, {"LOOP", 7}, {"VOIE_TOLL", 10}};

const char* const kDirectionNames[kLaneDirectionCount] = {
    "APPROACHING", "OUTGOING", "APPROACHING_INVERTED", "OUTGOING_INVERTED", "LEFTRIGHT", "RIGHTLEFT", "DIRECT",
    "INDIRECT"};

}  // namespace

bool MaskLaneTypeCode(const char* text, bool hostAliases, int* code) {
  if (text == nullptr || code == nullptr) return false;
  for (int i = 0; i < kLaneTypeCount; ++i) {
    if (std::strcmp(text, kTypeNames[i]) == 0) {
      *code = i;
      return true;
    }
  }
  if (hostAliases) {
    for (const Alias& alias : kHostAliases) {
      if (std::strcmp(text, alias.name) == 0) {
        *code = alias.code;
        return true;
      }
    }
  }
  // On failure *code keeps its old value.
  return false;
}

const char* MaskLaneTypeName(int code) {
  return code >= 0 && code < kLaneTypeCount ? kTypeNames[code] : nullptr;
}

bool MaskLaneDirectionCode(const char* text, int* code) {
  if (text == nullptr || code == nullptr) return false;
  for (int i = 0; i < kLaneDirectionCount; ++i) {
    if (std::strcmp(text, kDirectionNames[i]) == 0) {
      *code = i;
      return true;
    }
  }
  return false;
}

const char* MaskLaneDirectionName(int code) {
  return code >= 0 && code < kLaneDirectionCount ? kDirectionNames[code] : nullptr;
}
