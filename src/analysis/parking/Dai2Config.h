// The scene configuration of a mask as a plain record: three calibration axes and up to 32 lanes with their
// segments, neighbours, incident settings and flow lines. ReadDai2Config fills it and refuses what does not fit.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/ICMasque.h"

class IXML_Node;

constexpr int kDai2MaxLanes = 32;
constexpr int kDai2MaxSegments = kMaxMasqueSegments;  // 33
constexpr int kDai2MaxFlowLines = 16;
constexpr int kDai2AxisCount = 3;  // VuroH1, VuroH2, VuroV, in that order

// Bits of Dai2LaneConfig::IncidentFlags.
constexpr int32_t kDai2IncidentStop = 1 << 0;  // stop in free flow, or parking violation
constexpr int32_t kDai2IncidentSlowDown = 1 << 2;
constexpr int32_t kDai2IncidentStopCongestion = 1 << 3;

// A threshold or slow-down setting that the mask did not give.
constexpr int32_t kDai2NotGiven = -1;

struct Dai2Axis {
  int32_t Top;
  int32_t Left;
  int32_t Bottom;
  int32_t Right;
  double Length;  // ten times the mask's "Length"
};

struct Dai2FlowLine {
  int32_t Id;
  int32_t DistanceDm;
  int32_t SizeTrappe;
  int32_t DistanceDoubleBoucle;
};

struct Dai2LaneConfig {
  int32_t LaneId;
  uint8_t LaneDirection;  // direction code of the mask format
  uint8_t LaneType;       // type code of the mask format
  int32_t LaneIdLeft;     // -1 for none
  int32_t LaneIdRight;    // -1 for none
  int32_t Length;
  // Segment i: left end (leftRow, leftCol) = ("Top", "Left"), right end (rightRow, rightCol) = ("Bottom", "Right"),
  // the lane description that the lane masks take as it is.
  MasqueSegments Segments;
  int32_t IncidentFlags;
  int32_t StopFThresholdSec;
  int32_t ParkingViolationSensitivity;  // 0..2
  int32_t SlowDownStartPeriodSec;
  int32_t SlowDownStopPeriodSec;
  int32_t SlowDownStartSpeedKmh;
  int32_t SlowDownStopSpeedKmh;
  int32_t StopCThresholdSec;
  int32_t FlowLineCount;
  Dai2FlowLine FlowLines[kDai2MaxFlowLines];
};

struct Dai2Config {
  int32_t LaneCount;
  int32_t AxisCount;
  Dai2Axis Axes[kDai2AxisCount];
  Dai2LaneConfig Lanes[kDai2MaxLanes];
};

// Which reader fills the record.
enum class Dai2ReadMode {
  // The detection module: strict type names, right neighbour from "LaneIdRight" (else "LaneIdRigth"),
  // incidents and their settings.
  kDetectionModule,
  // The host's geometry reader: the host's extra type names, right neighbour from "LaneIdRigth", no incidents.
  kHostGeometry,
};

// Clears the record and reads the mask tree into it. A geometry without all three axes gives a record with
// no axes and no lanes (true). False, with the record left empty and the fault named in error, for a null
// mask, more lanes, segments or flow lines than the record holds, an unknown or missing "LaneType", or a
// number that is not a decimal integer. A missing or unknown "LaneDirection" reads as 0 ("APPROACHING").
bool ReadDai2Config(IXML_Node* mask, Dai2ReadMode mode, Dai2Config* config, std::string* error);
