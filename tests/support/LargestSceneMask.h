// The largest mask a client may legitimately send: every lane the analysis takes (32) with every segment (33) and
// flow line (16) it takes, and the four incidents with their settings. Presence lanes, which need no calibration
// grid, so that the analysis accepts the mask over any geometry. Used to show that what the device bounds still
// lets the largest real text through.
#pragma once

#include <string>

namespace largest_scene {

constexpr int kLanes = 32;
constexpr int kSegments = 33;
constexpr int kFlowLines = 16;

// The "Lanes" element; lane ids 1 to 32, segments laid down the frame of width x height (the mask's frame).
inline std::string Lanes(int width, int height) {
  std::string lanes = "<Lanes>";
  const int laneWidth = width / kLanes;
  for (int lane = 0; lane < kLanes; ++lane) {
    const int left = lane * laneWidth + 1;
    const int right = left + laneWidth - 2;
    const int leftId = lane == 0 ? -1 : lane;
    const int rightId = lane + 1 == kLanes ? -1 : lane + 2;
    lanes += "<Lane LaneId=\"" + std::to_string(lane + 1) + "\" LaneIdLeft=\"" + std::to_string(leftId) +
             "\" LaneIdRigth=\"" + std::to_string(rightId) +
             "\" Length=\"40\" LaneType=\"PRESENCE\" LaneDirection=\"APPROACHING\"><Segments>";
    for (int segment = 0; segment < kSegments; ++segment) {
      const int row = height - 2 - segment * (height - 4) / kSegments;
      lanes += "<Segment Top=\"" + std::to_string(row) + "\" Left=\"" + std::to_string(left) + "\" Bottom=\"" +
               std::to_string(row) + "\" Right=\"" + std::to_string(right) + "\"/>";
    }
    lanes += "</Segments><LigneDebits>";
    for (int line = 0; line < kFlowLines; ++line) {
      lanes += "<LigneDebit Id=\"" + std::to_string(line) + "\" DistanceDm=\"" + std::to_string(100 + line) +
               "\" SizeTrappe=\"15\" DistanceDoubleBoucle=\"40\"/>";
    }
    lanes +=
        "</LigneDebits><Incidents>"
        "<Incident IncType=\"StopF\" ActiveInc=\"True\" InhibitInc=\"False\"><Settings>"
        "<IncStopF_ThresholdSec Value=\"25\"/></Settings></Incident>"
        "<Incident IncType=\"StopC\" ActiveInc=\"True\" InhibitInc=\"False\"><Settings>"
        "<IncStopC_ThresholdSec Value=\"45\"/></Settings></Incident>"
        "<Incident IncType=\"SlowDown\" ActiveInc=\"True\" InhibitInc=\"True\"><Settings>"
        "<IncSlowDown_StartPeriodSec Value=\"30\"/><IncSlowDown_StopPeriodSec Value=\"60\"/>"
        "<IncSlowDown_StartSpeedKmh Value=\"20\"/><IncSlowDown_StopSpeedKmh Value=\"40\"/></Settings></Incident>"
        "<Incident IncType=\"ParkingViolation\" ActiveInc=\"True\" InhibitInc=\"False\"><Settings>"
        "<ParkingViolation_ThresholdSec Value=\"300\"/><ParkingViolation_Sensitivity Value=\"1\"/></Settings>"
        "</Incident></Incidents><Settings/></Lane>";
  }
  return lanes + "<Settings/></Lanes>";
}

// A whole mask: the given "Global" and "Geometry" elements and the largest lanes.
inline std::string Mask(const std::string& global, const std::string& geometry, int width, int height) {
  return "<Mask>" + global + geometry + Lanes(width, height) + "<PossibleFunctions/></Mask>";
}

}  // namespace largest_scene
