/*
 * Runs a client's mask through a chain of checks and stops at the first that fails. Check compares
 * the frame size, has the configuration read in two modes, then tests lane ids, the road
 * projection and a trial sampling grid for each road lane. The later steps depend on the earlier
 * ones: the projection comes from the configuration read, and the grids need the calibration made
 * from that projection.
 */
#include "analysis/host/MaskValidator.h"

#include <memory>

#include "analysis/common/MaskFormat.h"
#include "analysis/parking/RoadProjection.h"
#include "analysis/parking/Dai2Config.h"
#include "foundation/IXML_Node.h"
#include "imaging/ICGeo.h"
#include "imaging/ICGrilleM.h"
#include "imaging/ICMasque.h"

namespace {

// Lane types on which the detector lays a metric grid.
bool IsRoadLane(int type) {
  return type == kLaneTypeLane || type == kLaneTypeShoulder || type == kLaneTypeRefuge || type == kLaneTypeRamp;
}

// Incidents, neighbours and history folders name a lane by its id: two lanes with one id, or an id outside
// the range the clients and the user alarm use, would leave every incident naming the wrong lane.
bool LaneIdsAreUsable(const Dai2Config& config, std::string* error) {
  for (int i = 0; i < config.LaneCount; ++i) {
    const int id = config.Lanes[i].LaneId;
    const std::string where = "lane " + std::to_string(i + 1) + ": \"LaneId\" " + std::to_string(id);
    if (id < MaskValidator::kLowestLaneId || id > MaskValidator::kHighestLaneId) {
      *error = where + " is outside " + std::to_string(MaskValidator::kLowestLaneId) + " to " +
               std::to_string(MaskValidator::kHighestLaneId);
      return false;
    }
    // Comparing with earlier lanes only is enough to find each repeat. With ids 3, 5, 3 the third
    // lane fails against the first, and the text counts positions from 1: lane 3 repeats the id of
    // lane 1.
    for (int j = 0; j < i; ++j) {
      if (config.Lanes[j].LaneId == id) {
        *error = where + " is already the id of lane " + std::to_string(j + 1);
        return false;
      }
    }
  }
  return true;
}

// Builds the grid as a trial and throws it away; only whether it has rows matters. The grid is
// made from raw pointers to mask and geo, which are declared outside the try block and so outlive
// it.
bool LaneGivesGrid(const Dai2LaneConfig& lane, const GeoCalibration& calibration) {
  if (lane.Segments.count < 2) return false;
  std::unique_ptr<ICGeo> geo(CGEO_CreateGeoC(calibration));
  std::unique_ptr<ICMasque> mask(CMASQUE_CreateMasqueC(&lane.Segments));
  if (!geo || !mask) return false;
  try {
    std::unique_ptr<CGrilleM> grid(CGRILLEM_CreateGrilleC(mask.get(), geo.get(), MaskValidator::kGridRowSpacing,
                                                          MaskValidator::kGridColumnSpacing, 0, nullptr));
    return grid && grid->GetNbLignes() > 0;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool MaskValidator::Check(IXML_Node* mask, int width, int height, std::string* error) {
  if (mask == nullptr || mask->GetNameRef() == nullptr || *mask->GetNameRef() == '\0') {
    *error = "no mask";
    return false;
  }
  IXML_Node* global = mask->GetChildByName("Global");
  // A missing "Global" element reads as 0x0 and so fails the size test for any real analysis size.
  // An analysis of 352x288 needs a mask frame of 704x576.
  const int frameWidth = global ? global->GetAttributeInt("ImgWidth") : 0;
  const int frameHeight = global ? global->GetAttributeInt("ImgHeight") : 0;
  if (frameWidth != 2 * width || frameHeight != 2 * height) {
    *error = "mask frame " + std::to_string(frameWidth) + "x" + std::to_string(frameHeight) + " instead of " +
             std::to_string(2 * width) + "x" + std::to_string(2 * height);
    return false;
  }
  Dai2Config config;
  // A mask the detection module cannot read would leave the analysis watching nothing while it counts as applied.
  if (!ReadDai2Config(mask, Dai2ReadMode::kDetectionModule, &config, error)) return false;
  // Both modes must accept the mask. The id, projection and grid checks work on config as this
  // second read leaves it.
  if (!ReadDai2Config(mask, Dai2ReadMode::kHostGeometry, &config, error)) return false;
  if (!LaneIdsAreUsable(config, error)) return false;
  RoadProjection projection{};
  if (ProjectGeometry(&config, &projection) != 1) {
    *error = "the calibration axes give no road projection";
    return false;
  }
  GeoCalibration calibration;
  // The calibration uses the doubled frame size, height first, to match the mask's coordinates
  // rather than the analysis size.
  MakeGeoRecord(2 * height, 2 * width, projection.horizonRow, projection.distanceScale, projection.widthSlope,
                projection.unitFactor, &calibration);
  for (int i = 0; i < config.LaneCount; ++i) {
    const Dai2LaneConfig& lane = config.Lanes[i];
    // Other lane types skip the grid test, so they may have fewer than two segments here.
    if (IsRoadLane(lane.LaneType) && !LaneGivesGrid(lane, calibration)) {
      *error = "lane " + std::to_string(lane.LaneId) + " gives no usable sampling grid";
      return false;
    }
  }
  return true;
}
