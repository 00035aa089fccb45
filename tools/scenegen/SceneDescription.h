// What a synthetic traffic scene holds: camera perspective, road, surface, lighting, lanes and vehicles.
// ParseScene fills it from the scene text and refuses anything it cannot render faithfully.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/SystemDateTime.h"

// Size of the analysis frames; the mask frame is twice as large in each direction.
constexpr int kSceneFrameWidth = 320;
constexpr int kSceneFrameHeight = 240;
constexpr int kSceneMaskWidth = 2 * kSceneFrameWidth;
constexpr int kSceneMaskHeight = 2 * kSceneFrameHeight;

enum class VehicleLook { kDark, kTextured };

struct SceneLane {
  int id = 0;
  double width = 3.5;         // metres
  std::string type = "LANE";  // mask lane type text
  std::string direction = "APPROACHING";
  std::string incident = "ParkingViolation";  // "none" writes no incident
  int thresholdSec = 20;
  double left = 0.0;  // lateral position of the left border (metres, 0 = centre column); set by the parser
};

struct SceneVehicle {
  int lane = 0;           // lane id
  double enterSec = 0.0;  // time its centre passes the lane's entry end
  double speed = 12.0;    // cruising speed, m/s
  bool stops = false;
  double stopAt = 0.0;  // road distance of its centre while stopped, metres from the camera
  double stopForSec = 0.0;
  double decel = 3.0;   // m/s2
  double accel = 2.0;   // m/s2
  double length = 4.5;  // metres
  double width = 1.8;   // metres, narrower than the lane
  double offset = 0.0;  // lateral offset of its centre from the lane's centre, metres
  VehicleLook look = VehicleLook::kDark;
};

struct SceneDescription {
  uint64_t seed = 1;
  // The patterns the textured vehicles wear: 0 the scene's own; any other number gives each of them another one, on
  // finer cells, while the road, the noise, the dark vehicles and every path stay as they are.
  uint64_t looks = 0;
  int fps = 5;
  double durationSec = 60.0;
  SystemDateTime start{2026, 1, 1, 8, 0, 0, 0};
  // Flat-road perspective in the mask frame: row of road distance D is horizonRow + distanceScale / D,
  // a lateral offset X at row r lies at column centre + X * lateralScale * (r - horizonRow).
  double horizonRow = 60.0;
  double distanceScale = 6000.0;
  double lateralScale = 0.1;
  // Watched stretch of road (metres from the camera) and the number of mask segments per lane.
  double roadNear = 16.0;
  double roadFar = 120.0;
  int segments = 12;
  // Grey levels: road, verge and sky; texture and noise are standard deviations.
  double brightness = 105.0;
  double verge = 80.0;
  double sky = 170.0;
  double texture = 3.0;
  double noise = 2.0;
  // Lighting gain 1 + drift * sin(2 pi t / period).
  double lightingDrift = 0.0;
  double lightingPeriodSec = 600.0;
  bool systemLane = true;
  std::string cameraName = "SCENEGEN";
  std::string maskName = "scene";
  std::vector<SceneLane> lanes;
  std::vector<SceneVehicle> vehicles;

  int FrameCount() const;
  const SceneLane* FindLane(int id) const;
};

// Fills scene from the scene text; false with a message naming the line on any error.
bool ParseScene(const std::string& text, SceneDescription* scene, std::string* error);
// The same for a file.
bool LoadSceneFile(const std::string& path, SceneDescription* scene, std::string* error);
