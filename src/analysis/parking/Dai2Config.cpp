/*
 * Turns a mask's XML tree into one flat record that later code can read without touching the tree.
 * ReadDai2Config clears the record, reads the axes, then walks the lanes; each lane adds its
 * segments, its flow lines and, for the detection module, its incidents. Numeric attributes pass
 * through ReadInt, where a missing value takes a fallback and a malformed one throws MaskFault.
 * The single catch in ReadDai2Config turns that into a message and an empty record, so callers see
 * a whole mask or none of it.
 */
#include "analysis/parking/Dai2Config.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "analysis/common/MaskFormat.h"
#include "foundation/IXML_Node.h"

namespace {

// Thrown inside the reader to stop at the first fault; never leaves this file.
struct MaskFault {
  std::string text;
};

// Counts from one in document order, so index 0 reads "lane 1"; this is the position in the mask,
// not its LaneId.
std::string Where(int laneIndex) { return "lane " + std::to_string(laneIndex + 1); }

// The attribute as a decimal integer; absent or empty gives fallback. Anything else is a fault.
int32_t ReadInt(IXML_Node* node, const char* name, int32_t fallback, const std::string& where) {
  const char* text = node->GetAttributeStringRef(name);
  if (text == nullptr) return fallback;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // Text of blanks alone counts as empty, so it takes the fallback instead of faulting.
  if (*p == '\0') return fallback;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise condemn a good number.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(p, &end, 10);
  if (end == p) throw MaskFault{where + ": \"" + name + "\" is not a number: \"" + text + "\""};
  while (*end == ' ' || *end == '\t') ++end;
  // Trailing blanks are accepted, other leftovers are not: "12 " gives 12, while "12px" and "1.5"
  // fault because strtol stops at the "p" and the ".".
  if (*end != '\0') throw MaskFault{where + ": \"" + name + "\" is not a number: \"" + text + "\""};
  // Both tests are needed: where long has 64 bits, 3000000000 parses without ERANGE and only the
  // comparison stops it; where long has 32 bits, only ERANGE does.
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
    throw MaskFault{where + ": \"" + name + "\" is out of range: \"" + text + "\""};
  }
  return static_cast<int32_t>(value);
}

// Element names match whatever their case, unlike the attribute values compared in AttributeIs.
bool NameIs(IXML_Node* node, const char* name) {
  const char* own = node->GetNameRef();
  return own != nullptr && strcasecmp(own, name) == 0;
}

// Children of parent named name, in document order (none when parent is null).
template <typename F>
void ForEachChild(IXML_Node* parent, const char* name, F visit) {
  if (parent == nullptr) return;
  // The count is taken once, so visit must not add or remove children. A MaskFault thrown by visit
  // ends the walk.
  const int n = parent->GetNbChilds();
  for (int i = 0; i < n; ++i) {
    IXML_Node* child = parent->GetChild(i);
    if (child != nullptr && NameIs(child, name)) visit(child);
  }
}

// The match is exact: "true" is not "True", and an absent attribute matches nothing.
bool AttributeIs(IXML_Node* node, const char* name, const char* value) {
  const char* text = node->GetAttributeStringRef(name);
  return text != nullptr && std::strcmp(text, value) == 0;
}

// Clears as well as sets, so when two incidents of a lane share a bit, the later one in the
// document decides it.
void SetBit(int32_t* flags, int32_t bit, bool on) {
  if (on) {
    *flags |= bit;
  } else {
    *flags &= ~bit;
  }
}

// The "Value" of the named child of an incident's settings; fallback when either is missing.
int32_t SettingValue(IXML_Node* settings, const char* name, int32_t fallback, const std::string& where) {
  if (settings == nullptr) return fallback;
  IXML_Node* item = settings->GetChildByName(name);
  if (item == nullptr) return fallback;
  return ReadInt(item, "Value", fallback, where + " " + name);
}

// Settings are read even for an incident that is switched off, so a malformed threshold there
// still refuses the mask. An unlisted IncType changes nothing.
void ReadIncident(IXML_Node* incident, Dai2LaneConfig* lane, const std::string& where) {
  const char* type = incident->GetAttributeStringRef("IncType");
  if (type == nullptr) return;
  const bool active = AttributeIs(incident, "ActiveInc", "True");
  // InhibitInc has to say "False" outright; when it is absent the incident counts as inhibited.
  const bool watched = active && AttributeIs(incident, "InhibitInc", "False");
  IXML_Node* settings = incident->GetChildByName("Settings");
  const std::string at = where + " incident " + type;
  if (std::strcmp(type, "StopF") == 0) {
    SetBit(&lane->IncidentFlags, kDai2IncidentStop, watched);
    // The field's current value is the fallback, so a missing setting keeps kDai2NotGiven or what
    // an earlier incident of the lane gave.
    lane->StopFThresholdSec = SettingValue(settings, "IncStopF_ThresholdSec", lane->StopFThresholdSec, at);
  } else if (std::strcmp(type, "StopC") == 0) {
    SetBit(&lane->IncidentFlags, kDai2IncidentStopCongestion, watched);
    lane->StopCThresholdSec = SettingValue(settings, "IncStopC_ThresholdSec", lane->StopCThresholdSec, at);
  } else if (std::strcmp(type, "SlowDown") == 0) {
    // ActiveInc alone decides here; InhibitInc plays no part for SlowDown.
    SetBit(&lane->IncidentFlags, kDai2IncidentSlowDown, active);
    lane->SlowDownStartPeriodSec =
        SettingValue(settings, "IncSlowDown_StartPeriodSec", lane->SlowDownStartPeriodSec, at);
    lane->SlowDownStopPeriodSec = SettingValue(settings, "IncSlowDown_StopPeriodSec", lane->SlowDownStopPeriodSec, at);
    lane->SlowDownStartSpeedKmh = SettingValue(settings, "IncSlowDown_StartSpeedKmh", lane->SlowDownStartSpeedKmh, at);
    lane->SlowDownStopSpeedKmh = SettingValue(settings, "IncSlowDown_StopSpeedKmh", lane->SlowDownStopSpeedKmh, at);
  } else if (std::strcmp(type, "ParkingViolation") == 0) {
    // Shares its bit and threshold with StopF. If StopF is watched with 10 seconds and an inactive
    // ParkingViolation without a threshold follows, the bit ends up cleared and the 10 stays.
    SetBit(&lane->IncidentFlags, kDai2IncidentStop, watched);
    lane->StopFThresholdSec = SettingValue(settings, "ParkingViolation_ThresholdSec", lane->StopFThresholdSec, at);
    if (settings != nullptr) {
      const int32_t sensitivity = SettingValue(settings, "ParkingViolation_Sensitivity", 1, at);
      // Out-of-range values are clamped rather than refused: 5 becomes 2 and -3 becomes 0.
      // Settings without this item give 1.
      lane->ParkingViolationSensitivity = std::min(2, std::max(0, sensitivity));
    }
  }
}

void ReadLane(IXML_Node* node, int index, Dai2ReadMode mode, Dai2LaneConfig* lane) {
  const std::string where = Where(index);
  // The zeroed counts are the positions where segments and flow lines start to be appended; zero
  // is a meaningful setting, so the fields below get explicit defaults.
  std::memset(lane, 0, sizeof(*lane));
  lane->ParkingViolationSensitivity = 1;
  lane->StopFThresholdSec = kDai2NotGiven;
  lane->StopCThresholdSec = kDai2NotGiven;
  lane->SlowDownStartPeriodSec = kDai2NotGiven;
  lane->SlowDownStopPeriodSec = kDai2NotGiven;
  lane->SlowDownStartSpeedKmh = kDai2NotGiven;
  lane->SlowDownStopSpeedKmh = kDai2NotGiven;

  lane->LaneId = ReadInt(node, "LaneId", 0, where);
  lane->LaneIdLeft = ReadInt(node, kMaskLeftNeighbour, -1, where);
  // Presence decides, not content: a blank right neighbour under the first name gives -1 without
  // trying the other spelling.
  if (mode == Dai2ReadMode::kDetectionModule && node->GetAttributeStringRef(kMaskRightNeighbour) != nullptr) {
    lane->LaneIdRight = ReadInt(node, kMaskRightNeighbour, -1, where);
  } else {
    lane->LaneIdRight = ReadInt(node, kMaskRightNeighbourWritten, -1, where);
  }
  lane->Length = ReadInt(node, "Length", 0, where);

  // An unknown type must never become a watched lane: refuse the mask instead.
  const char* typeText = node->GetAttributeStringRef("LaneType");
  int type = 0;
  if (typeText == nullptr) throw MaskFault{where + ": no \"LaneType\""};
  if (!MaskLaneTypeCode(typeText, mode == Dai2ReadMode::kHostGeometry, &type)) {
    throw MaskFault{where + ": unknown \"LaneType\" \"" + typeText + "\""};
  }
  lane->LaneType = static_cast<uint8_t>(type);
  int direction = 0;
  if (MaskLaneDirectionCode(node->GetAttributeStringRef("LaneDirection"), &direction)) {
    lane->LaneDirection = static_cast<uint8_t>(direction);
  }
  // A system lane keeps its identity, neighbours and length, but no segments, flow lines or
  // incidents; its counts stay 0 and its thresholds kDai2NotGiven.
  if (type == kLaneTypeSystem) return;

  MasqueSegments& segments = lane->Segments;
  ForEachChild(node->GetChildByName("Segments"), "Segment", [&](IXML_Node* segment) {
    // Tested before the arrays are written, so segment 33 still fits and a 34th refuses the mask.
    if (segments.count >= kDai2MaxSegments) {
      throw MaskFault{where + ": more than " + std::to_string(kDai2MaxSegments) + " segments"};
    }
    const std::string at = where + " segment " + std::to_string(segments.count + 1);
    segments.leftRow[segments.count] = ReadInt(segment, "Top", 0, at);
    segments.leftCol[segments.count] = ReadInt(segment, "Left", 0, at);
    segments.rightRow[segments.count] = ReadInt(segment, "Bottom", 0, at);
    segments.rightCol[segments.count] = ReadInt(segment, "Right", 0, at);
    ++segments.count;
  });
  ForEachChild(node->GetChildByName("LigneDebits"), "LigneDebit", [&](IXML_Node* line) {
    if (lane->FlowLineCount >= kDai2MaxFlowLines) {
      throw MaskFault{where + ": more than " + std::to_string(kDai2MaxFlowLines) + " flow lines"};
    }
    Dai2FlowLine& out = lane->FlowLines[lane->FlowLineCount];
    const std::string at = where + " flow line " + std::to_string(lane->FlowLineCount + 1);
    out.Id = ReadInt(line, "Id", 0, at);
    out.DistanceDm = ReadInt(line, "DistanceDm", 0, at);
    out.SizeTrappe = ReadInt(line, "SizeTrappe", 0, at);
    out.DistanceDoubleBoucle = ReadInt(line, "DistanceDoubleBoucle", 0, at);
    ++lane->FlowLineCount;
  });
  if (mode != Dai2ReadMode::kDetectionModule) return;
  ForEachChild(node->GetChildByName("Incidents"), "Incident",
               [&](IXML_Node* incident) { ReadIncident(incident, lane, where); });
}

// Checks that the three axes exist before reading a number from them, so AxisCount ends as 0 or 3,
// not between. A malformed number goes unreported when another axis is missing.
void ReadAxes(IXML_Node* geometry, Dai2Config* config) {
  static const char* const kNames[kDai2AxisCount] = {"VuroH1", "VuroH2", "VuroV"};
  IXML_Node* axes[kDai2AxisCount];
  for (int i = 0; i < kDai2AxisCount; ++i) {
    axes[i] = geometry->GetChildByName(kNames[i]);
    if (axes[i] == nullptr) return;
  }
  for (int i = 0; i < kDai2AxisCount; ++i) {
    Dai2Axis& axis = config->Axes[i];
    const std::string at = std::string("axis ") + kNames[i];
    axis.Top = ReadInt(axes[i], "Top", 0, at);
    axis.Left = ReadInt(axes[i], "Left", 0, at);
    axis.Bottom = ReadInt(axes[i], "Bottom", 0, at);
    axis.Right = ReadInt(axes[i], "Right", 0, at);
    // Multiplying by 10.0 works in double, so a large length cannot overflow an int; 125 gives
    // 1250.0.
    axis.Length = 10.0 * ReadInt(axes[i], "Length", 0, at);
  }
  config->AxisCount = kDai2AxisCount;
}

}  // namespace

bool ReadDai2Config(IXML_Node* mask, Dai2ReadMode mode, Dai2Config* config, std::string* error) {
  if (config == nullptr) return false;
  std::memset(config, 0, sizeof(*config));
  try {
    if (mask == nullptr) throw MaskFault{"no mask"};
    IXML_Node* geometry = mask->GetChildByName("Geometry");
    // A mask without a Geometry element skips this step and still has its lanes read, with
    // AxisCount 0; an incomplete Geometry ends the reading instead.
    if (geometry != nullptr) {
      ReadAxes(geometry, config);
      // Without all three axes there is no calibration, so no lane can be watched.
      if (config->AxisCount == 0) return true;
    }
    int index = 0;
    ForEachChild(mask->GetChildByName("Lanes"), "Lane", [&](IXML_Node* lane) {
      if (index >= kDai2MaxLanes) throw MaskFault{"more than " + std::to_string(kDai2MaxLanes) + " lanes"};
      ReadLane(lane, index, mode, &config->Lanes[index]);
      config->LaneCount = ++index;
    });
    return true;
  } catch (const MaskFault& fault) {
    // Lanes read before the fault go too: a bad lane 5 leaves nothing of lanes 1 to 4.
    std::memset(config, 0, sizeof(*config));
    // Gives texts such as: Bad mask: lane 2: no "LaneType". On success error is left untouched.
    if (error != nullptr) *error = "Bad mask: " + fault.text;
    return false;
  }
}
