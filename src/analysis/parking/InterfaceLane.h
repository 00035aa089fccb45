// InterfaceLane: one watched lane of the detection module. Owns the lane's detector, turns its incident
// records and the host's simulated incidents into the lane's exported incident, reports its mode, draws its label.
#pragma once

#include <cstdint>
#include <memory>

#include "analysis/parking/AlarmAndMeasureIPClass.h"
#include "foundation/SystemDateTime.h"
#include "imaging/ImagePoint.h"

class PixelGridCache;
class ShapeLibraryWriter;
class CMasque;
class Debris;
class IXML_Node;
struct VN_OBJET2;

class InterfaceLane : public AlarmAndMeasureIPClass {
 public:
  static constexpr int kTypeLength = 256;
  // Incident type codes of the simulation input.
  static constexpr int kSimParkingViolation = 20;
  static constexpr int kSimStopCongestion = 3;

  // Reads the lane's tuning below the record's root path and builds the detector when the lane needs one.
  explicit InterfaceLane(const IPClassInterface& record);
  ~InterfaceLane() override;

  void Idle() override {}
  void Start() override;
  int CheckActivation(IPStatusSink* sink) override;
  void ReportMode() override;
  void UpdateIncidentState() override;

  void SetOsdSize(int width, int height) {
    osdWidth_ = width;
    osdHeight_ = height;
  }
  void SetNeighbours(InterfaceLane* left, InterfaceLane* right, InterfaceLane* system) {
    left_ = left;
    right_ = right;
    system_ = system;
  }
  // Builds ahead what frames the size of image need (Debris::Prepare); nothing for an inactive lane.
  void PrepareFrames(VN_OBJET2* image, PixelGridCache* cache, ShapeLibraryWriter* writer);
  // The per-frame step; measures is the host's measure list node of the frame (may be null);
  // cellsUpdating: some lane updates its cells on this frame (Debris::Update).
  void ProcessFrame(VN_OBJET2* image, const SystemDateTime& frameTime, IXML_Node* measures, bool cellsUpdating);
  // True when this lane updates its cells on the next frame.
  bool CellsUpdateDue() const;
  void UpdateOverlay(IXML_Node* osd, int* offset);

  // The exported incident: empty type when none.
  const char* IncidentType() const { return incidentType_; }
  int IncidentX() const { return x_; }
  int IncidentY() const { return y_; }
  double IncidentPosition() const { return position_; }
  const SystemDateTime& IncidentDateTime() const { return incidentTime_; }
  int LaneId() const { return laneId_; }
  int LaneType() const { return laneType_; }
  bool IsActive() const { return active_; }
  const Debris* Detector() const { return detector_.get(); }
  InterfaceLane* Left() const { return left_; }
  InterfaceLane* Right() const { return right_; }
  InterfaceLane* SystemLane() const { return system_; }
  int MarkerX() const { return markerX_; }
  int MarkerY() const { return markerY_; }

  // The point of the lane where simulated incidents are shown: on the line through the midpoints of the
  // first and last segments, half-way between the first segment's right end and the last one's left end.
  static void ComputeMarkerPoint(CMasque& mask, int* markerX, int* markerY);
  // Integer midpoint of two points.
  static ImagePoint Midpoint(const ImagePoint& a, const ImagePoint& b);
  // Column at the given row of the line through a and b, in single precision and truncated; a and b must
  // differ in both row and column.
  static int ColumnOnLine(const ImagePoint& a, const ImagePoint& b, int row);

 private:
  struct Simulation {
    bool active = false;
    SystemDateTime start{};
    int durationSec = -1;
  };

  void UpdateSimulation(Simulation& simulation, bool trigger, int durationSec, const SystemDateTime& frameTime);
  void UpdateSimulatedParking(bool trigger, int durationSec, const SystemDateTime& frameTime);
  void UpdateSimulatedStopC(bool trigger, int durationSec, const SystemDateTime& frameTime);
  void ShowSimulation(const Simulation& simulation);
  void ClearIncident();

  int cameraNumber_ = 0;
  bool testMode_ = false;
  std::unique_ptr<Debris> detector_;
  int laneId_ = 0;
  bool active_ = false;
  int laneType_ = 0;
  InterfaceLane* left_ = nullptr;
  InterfaceLane* right_ = nullptr;
  InterfaceLane* system_ = nullptr;
  SystemDateTime incidentTime_{};
  char incidentType_[kTypeLength] = {};
  int y_ = 0;
  int x_ = 0;
  int firstSeenY_ = -1;
  int firstSeenX_ = -1;
  SystemDateTime firstSeenTime_{};
  double position_ = -1.0;
  bool showDebug_ = false;
  int osdWidth_ = 0;
  int osdHeight_ = 0;
  bool freeFlowStopEnabled_ = false;
  bool congestionStopEnabled_ = false;
  IXML_Node* overlayLine_ = nullptr;
  IXML_Node* overlayText_ = nullptr;
  int defaultSimulationSec_ = -1;
  Simulation simulatedParking_;
  Simulation simulatedStopC_;
  int markerX_ = -1;
  int markerY_ = -1;
};
