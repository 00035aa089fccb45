/*
 * Turns a scene description into the mask's XML tree. Build makes the root and its global
 * attributes, then adds the calibration axes and the lanes; Text runs Build, copies the serialised
 * form and deletes the tree. Axes and lane segments take their positions from one RoadPerspective
 * built from the scene, so they agree with each other. Rows grow towards the near end of the road,
 * and the lane list is read as running from left to right. A node is attached to its parent as
 * soon as it is created, so the root is the only pointer to keep.
 */
#include "scenegen/SceneMask.h"

#include <algorithm>
#include <cmath>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "scenegen/RoadPerspective.h"

namespace {

constexpr int kSystemLaneId = 100;

int Round(double v) { return static_cast<int>(std::lround(v)); }

// Keeps a column inside the mask even where the road runs past its edge: on a 640-pixel frame,
// -3.2 becomes 0 and 700 becomes 639.
int ClampColumn(double c) { return std::clamp(Round(c), 0, kSceneMaskWidth - 1); }

IXML_Node* Child(IXML_Node* parent, const char* name) {
  IXML_Node* node = CreateXMLNode(name, nullptr);
  if (node) parent->AddChild(node);
  return node;
}

void SetRect(IXML_Node* node, int top, int left, int bottom, int right) {
  node->SetAttribute("Left", left);
  node->SetAttribute("Top", top);
  node->SetAttribute("Right", right);
  node->SetAttribute("Bottom", bottom);
}

// Three axes read back by the system as a projection: two horizontal spans of whole metres (their widths
// give the lateral scale and the horizon) and one span along the road between their rows (the distance
// scale). Rows are whole pixels, so the far row is picked where the road length between them comes out
// closest to whole metres.
void AddGeometry(IXML_Node* mask, const SceneDescription& s, const RoadPerspective& view) {
  IXML_Node* geometry = Child(mask, "Geometry");
  if (!geometry) return;
  // Rounding down moves the row away from the viewer, so it stays on the road at or beyond
  // roadNear. The distance is then taken back from the whole row, because lengths must start at
  // the row that is actually written.
  const int nearRow = static_cast<int>(std::floor(view.RowOfDistance(s.roadNear)));
  const double nearDistance = view.DistanceOfRow(nearRow);
  // Aims at 2.5 times the near distance, or the end of the road if that comes first: from 20 m the
  // target is 50 m.
  const double targetRow = view.RowOfDistance(std::min(s.roadFar, nearDistance * 2.5));
  int farRow = Round(targetRow);
  double bestError = 1.0;
  for (int r = Round(targetRow) - 15; r <= Round(targetRow) + 15; ++r) {
    // Skips rows at the horizon or next to it, and keeps the two axes more than 10 rows apart. If
    // no row qualifies, farRow stays at the rounded target.
    if (r <= view.Horizon() + 1 || r >= nearRow - 10) continue;
    const double length = view.DistanceOfRow(r) - nearDistance;
    const double error = std::fabs(length - std::round(length));
    // The error is at most 0.5, so the first row that qualifies replaces the initial 1.0. A length
    // of 29.8 m has error 0.2 and loses to 30.05 m with 0.05, which is later written as 30.
    if (length >= 1.0 && error < bestError) bestError = error, farRow = r;
  }
  // Relies on a non-empty lane list ordered from left to right, since the first and last lanes
  // give the borders of the road.
  const double roadLeft = s.lanes.front().left;
  const double roadRight = s.lanes.back().left + s.lanes.back().width;
  const double middle = (roadLeft + roadRight) / 2;
  // The widest span, in metres, that still fits the mask at the near row, where a metre covers the
  // most pixels. With 150 pixels per metre there, 638 / 150 gives 4.25, so a 7 m road gets a span
  // of 4 m.
  const double fits = (kSceneMaskWidth - 2) / (s.lateralScale * (nearRow - view.Horizon()));
  const int widest = std::max(1, static_cast<int>(std::floor(std::min(roadRight - roadLeft, fits))));
  // Whole-pixel widths on both rows keep the horizon the system derives from them exact.
  int span = widest;
  double spanError = 1.0;
  for (int candidate = widest; candidate >= std::max(1, widest / 2); --candidate) {
    double error = 0;
    for (int row : {nearRow, farRow}) {
      const double width = candidate * s.lateralScale * (row - view.Horizon());
      // The error is relative to the width, and the worse of the two rows counts. At 12.5 pixels
      // per metre, 4 m gives exactly 50 pixels, while 3 m gives 37.5 and an error of 0.5 / 37.5,
      // about 1.3 %.
      error = std::max(error, std::fabs(width - std::round(width)) / width);
    }
    // The small margin lets the wider span win a tie, as candidates run from wide to narrow.
    if (error < spanError - 1e-12) spanError = error, span = candidate;
  }
  const int rows[] = {nearRow, farRow};
  const char* names[] = {"VuroH1", "VuroH2"};
  for (int i = 0; i < 2; ++i) {
    IXML_Node* axis = Child(geometry, names[i]);
    if (!axis) return;
    const int left = ClampColumn(view.ColumnAt(rows[i], middle - span / 2.0));
    // The width is rounded by itself, not taken from two rounded columns, which could change it by
    // a pixel: borders at 10.4 and 20.6 would round to 10 and 21, 11 pixels apart instead of 10.
    const int width = Round(span * s.lateralScale * (rows[i] - view.Horizon()));
    SetRect(axis, rows[i], left, rows[i], std::min(kSceneMaskWidth - 1, left + width));
    axis->SetAttribute("Length", span);
  }
  IXML_Node* along = Child(geometry, "VuroV");
  if (!along) return;
  // Left holds the column of the far end and Right that of the near end, so Left may be the larger
  // of the two.
  SetRect(along, farRow, ClampColumn(view.ColumnAt(farRow, middle)), nearRow,
          ClampColumn(view.ColumnAt(nearRow, middle)));
  along->SetAttribute("Length", Round(view.DistanceOfRow(farRow) - nearDistance));
}

void AddIncident(IXML_Node* lane, const SceneLane& item) {
  IXML_Node* incidents = Child(lane, "Incidents");
  // A lane without an incident still gets its empty Incidents element.
  if (!incidents || item.incident == "none") return;
  // Any type other than StopF and StopC takes the parking threshold.
  const char* setting = item.incident == "StopF"   ? "IncStopF_ThresholdSec"
                        : item.incident == "StopC" ? "IncStopC_ThresholdSec"
                                                   : "ParkingViolation_ThresholdSec";
  IXML_Node* incident = Child(incidents, "Incident");
  if (!incident) return;
  incident->SetAttribute("IncType", item.incident.c_str());
  incident->SetAttribute("ActiveInc", "True");
  incident->SetAttribute("InhibitInc", "False");
  IXML_Node* settings = Child(incident, "Settings");
  IXML_Node* threshold = settings ? Child(settings, setting) : nullptr;
  if (threshold) threshold->SetAttribute("Value", item.thresholdSec);
}

void SetLaneHeader(IXML_Node* lane, int id, int left, int right, int length, const char* type, const char* direction) {
  lane->SetAttribute("LaneId", id);
  lane->SetAttribute("LaneIdLeft", left);
  // The system writes the misspelt name and its detection module reads the corrected one: give both.
  lane->SetAttribute("LaneIdRigth", right);
  lane->SetAttribute("LaneIdRight", right);
  lane->SetAttribute("Length", length);
  lane->SetAttribute("LaneType", type);
  lane->SetAttribute("LaneDirection", direction);
}

// Segments run from the near end (lowest in the image) to the far end, evenly spaced in rows.
void AddLane(IXML_Node* lanes, const SceneDescription& s, const RoadPerspective& view, size_t index) {
  const SceneLane& item = s.lanes[index];
  IXML_Node* lane = Child(lanes, "Lane");
  if (!lane) return;
  // Neighbours come from the order of the list, and -1 marks the outer side of the first and last
  // lanes.
  const int left = index > 0 ? s.lanes[index - 1].id : -1;
  const int right = index + 1 < s.lanes.size() ? s.lanes[index + 1].id : -1;
  SetLaneHeader(lane, item.id, left, right, Round(s.roadFar - s.roadNear), item.type.c_str(), item.direction.c_str());
  IXML_Node* segments = Child(lane, "Segments");
  if (!segments) return;
  // Both ends round inwards so that the segments stay between roadNear and roadFar: rows 470.6 and
  // 120.2 become 470 and 121.
  const double nearRow = std::floor(view.RowOfDistance(s.roadNear));
  const double farRow = std::ceil(view.RowOfDistance(s.roadFar));
  int previous = -1;
  for (int i = 0; i < s.segments; ++i) {
    // Needs at least two segments because of the divisor. With five between rows 470 and 121, the
    // second falls at 382.75 and is written as 383.
    const int row = Round(nearRow + (farRow - nearRow) * i / (s.segments - 1));
    // On a short stretch several steps can round to the same row. The rows run in one direction,
    // so comparing with the previous one is enough to drop repeats.
    if (row == previous) continue;
    previous = row;
    IXML_Node* segment = Child(segments, "Segment");
    if (!segment) return;
    SetRect(segment, row, ClampColumn(view.ColumnAt(row, item.left)), row,
            ClampColumn(view.ColumnAt(row, item.left + item.width)));
  }
  Child(lane, "LigneDebits");
  AddIncident(lane, item);
  Child(lane, "Settings");
}

}  // namespace

IXML_Node* SceneMask::Build() const {
  IXML_Node* mask = CreateXMLNode("Mask", nullptr);
  if (!mask) return nullptr;
  const RoadPerspective view(scene_);
  if (IXML_Node* global = Child(mask, "Global")) {
    global->SetAttribute("ImgWidth", kSceneMaskWidth);
    global->SetAttribute("ImgHeight", kSceneMaskHeight);
    global->SetAttribute("CameraName", scene_.cameraName.c_str());
    global->SetAttribute("MaskName", scene_.maskName.c_str());
    global->SetAttribute("Error", "False");
    global->SetAttribute("AutoAdj", "False");
  }
  AddGeometry(mask, scene_, view);
  IXML_Node* lanes = Child(mask, "Lanes");
  if (lanes) {
    for (size_t i = 0; i < scene_.lanes.size(); ++i) AddLane(lanes, scene_, view, i);
    if (scene_.systemLane) {
      if (IXML_Node* system = Child(lanes, "Lane")) {
        // The system lane stands apart from the road: no neighbours, zero length and no segments.
        SetLaneHeader(system, kSystemLaneId, -1, -1, 0, "SYSTEM", "APPROACHING");
        Child(system, "Segments");
        Child(system, "Incidents");
        Child(system, "Settings");
      }
    }
    Child(lanes, "Settings");
  }
  return mask;
}

std::string SceneMask::Text() const {
  IXML_Node* mask = Build();
  if (!mask) return std::string();
  const char* text = mask->XmlToStringRef();
  // The text is copied before the tree is deleted, so the result does not depend on the tree's
  // lifetime.
  std::string out = text ? text : "";
  DeleteXMLNode(mask);
  return out;
}
