// Renders a synthetic traffic scene frame by frame (grey and UYVY at the analysis size, with stamps) and
// answers its ground truth in mask-frame coordinates. Deterministic for a scene and its seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/SystemDateTime.h"
#include "scenegen/RoadPerspective.h"
#include "scenegen/SceneDescription.h"
#include "scenegen/SceneRandom.h"
#include "scenegen/VehicleMotion.h"

// Inclusive pixel box of the mask frame.
struct MaskBox {
  int top = 0;
  int left = 0;
  int bottom = -1;
  int right = -1;
};

// One vehicle seen in one frame.
struct VehicleTruth {
  int vehicle = 0;  // index in the scene's vehicle list
  int laneId = 0;
  bool stopped = false;
  double distance = 0.0;  // road distance of its centre, metres
  MaskBox box;            // its footprint's bounding box, clipped to the mask frame
  int centreRow = 0;      // mask-frame image of its centre on the road
  int centreColumn = 0;
};

// One stop of one vehicle: it stands still in frames [stopFrame, leaveFrame), an empty range when the
// stop ended before the first frame.
struct StopTruth {
  int vehicle = 0;
  int laneId = 0;
  int stopFrame = 0;
  int leaveFrame = 0;  // may lie beyond the last frame
  double distance = 0.0;
  MaskBox box;
  int centreRow = 0;
  int centreColumn = 0;
};

class SceneGenerator {
 public:
  // scene as ParseScene leaves it: at least one lane, lanes placed, every vehicle on a known lane.
  explicit SceneGenerator(const SceneDescription& scene);

  const SceneDescription& Scene() const { return scene_; }
  const RoadPerspective& Perspective() const { return perspective_; }
  int FrameCount() const { return scene_.FrameCount(); }
  double FrameTimeSec(int frame) const { return static_cast<double>(frame) / scene_.fps; }
  SystemDateTime FrameDateTime(int frame) const;
  // The same instant in nanoseconds since the Unix epoch, for a manual clock that follows the scene.
  int64_t FrameEpochNs(int frame) const;
  // The frame's 17-digit UTC stamp.
  std::string Stamp(int frame) const;

  // kSceneFrameWidth x kSceneFrameHeight bytes, row by row.
  void RenderGrey(int frame, std::vector<uint8_t>* grey) const;
  // Twice as many bytes, U Y V Y: the grey in the odd bytes, 128 in the even ones.
  void RenderUyvy(int frame, std::vector<uint8_t>* uyvy) const;
  static void GreyToUyvy(const std::vector<uint8_t>& grey, std::vector<uint8_t>* uyvy);

  // Vehicles whose footprint shows in the frame, nearest first.
  std::vector<VehicleTruth> TruthAt(int frame) const;
  // Whether a pixel of the frame shows a textured vehicle, the only thing the scene's looks change.
  bool ShowsTexturedVehicle(int frame) const;
  // Every stop of the scene, in vehicle order.
  const std::vector<StopTruth>& Stops() const { return stops_; }
  // Mask-frame columns of a lane's borders at a mask-frame row; false for an unknown lane.
  bool LaneBorders(int laneId, double row, double* left, double* right) const;

 private:
  struct Placed;  // a vehicle's footprint at one instant
  bool Place(int vehicle, double t, Placed* out) const;
  VehicleTruth TruthOf(const Placed& p) const;
  // Calls paint(pixel index, road distance, lateral offset) for every analysis pixel the footprint covers, until it
  // returns false.
  template <typename Paint>
  void Cover(const Placed& p, Paint paint) const;
  void RenderBackground();
  float VehicleShade(const Placed& p, double d, double x) const;

  SceneDescription scene_;
  RoadPerspective perspective_;
  SceneRandom random_;
  std::vector<VehicleMotion> motions_;
  std::vector<StopTruth> stops_;
  std::vector<float> background_;  // the empty road before lighting and noise
};
