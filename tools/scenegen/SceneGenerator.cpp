/*
 * Renders the frames of a scene and reports where each vehicle is in them. The constructor
 * prepares what does not change: one motion per vehicle, the truth about each stop, and the
 * background picture. For a given frame, Place turns the time into a footprint on the road in
 * metres, TruthOf projects it to a box in the mask frame, and Cover walks the analysis pixels
 * inside it. Drawing and truth thus share one geometry and cannot drift apart. Analysis pixels are
 * half the mask's resolution, so coordinates are doubled or halved where the two meet.
 */
#include "scenegen/SceneGenerator.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "foundation/Timestamp.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTextureCellMetres = 0.25;
constexpr double kMarkingHalfWidth = 0.075;
constexpr double kMarkingBoost = 60.0;
constexpr double kDashPeriod = 9.0;
constexpr double kDashLength = 3.0;
// Salts that keep the random streams of different uses apart.
constexpr uint64_t kSaltTexture = 1;
constexpr uint64_t kSaltNoise = 2;
constexpr uint64_t kSaltVehicle = 3;
// Patterns of other looks: the look's number beside it keeps each set apart from the scene's own and the others.
constexpr uint64_t kSaltLooks = 4ull << 48;

// Floor comes first so that -0.3 falls into cell -1; plain truncation would put it into cell 0 and
// make that cell twice as wide. The step through a signed integer is needed because converting a
// negative double straight to unsigned is undefined.
uint64_t Cell(double v) { return static_cast<uint64_t>(static_cast<int64_t>(std::floor(v))); }

uint8_t ToGrey(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

// Footprint of one vehicle at one moment, in road metres. Place fills it by position, so the order
// of the fields must match the braces there.
struct SceneGenerator::Placed {
  int vehicle;
  int laneId;
  bool stopped;
  double centre;  // road distances of centre, near edge and far edge
  double nearEdge;
  double farEdge;
  double left;  // lateral offsets of the two sides
  double right;
};

// perspective_ and random_ are built from the member scene_, so scene_ must be declared before
// them in the class.
SceneGenerator::SceneGenerator(const SceneDescription& scene)
    : scene_(scene), perspective_(scene_), random_(scene_.seed) {
  for (const SceneVehicle& v : scene_.vehicles) {
    // The lane is used without a null check: each vehicle must name an existing lane, as
    // ParseScene enforces.
    const SceneLane* lane = scene_.FindLane(v.lane);
    bool approaching = lane->direction == "APPROACHING";
    // Motions are added in vehicle order, so motions_[i] belongs to scene_.vehicles[i] everywhere
    // below.
    motions_.emplace_back(v, approaching ? scene_.roadFar : scene_.roadNear, approaching);
  }
  const double fps = scene_.fps;
  for (size_t i = 0; i < motions_.size(); ++i) {
    const VehicleMotion& m = motions_[i];
    if (!m.Stops()) continue;
    StopTruth s;
    s.vehicle = static_cast<int>(i);
    s.laneId = scene_.vehicles[i].lane;
    // First frame standing and first frame moving again, by the same test the renderer uses.
    int n = std::max(0, static_cast<int>(std::floor(m.StopBeginSec() * fps)) - 1);
    while (FrameTimeSec(n) < m.StopBeginSec()) ++n;
    s.stopFrame = n;
    // Both searches start one frame before the estimate and step up, so rounding in the product
    // cannot skip the right frame. Starting no earlier than stopFrame keeps leaveFrame from
    // preceding it; a stop too short to be caught by a frame gives two equal numbers.
    n = std::max(n, static_cast<int>(std::floor(m.StopEndSec() * fps)) - 1);
    while (m.StoppedAt(FrameTimeSec(n))) ++n;
    s.leaveFrame = n;
    Placed p;
    // The result can be ignored, since Place fills the footprint even when it returns false. The
    // box describes the standing position, not that of a particular frame.
    Place(s.vehicle, m.StopBeginSec(), &p);
    VehicleTruth t = TruthOf(p);
    s.distance = t.distance;
    s.box = t.box;
    s.centreRow = t.centreRow;
    s.centreColumn = t.centreColumn;
    stops_.push_back(s);
  }
  RenderBackground();
}

SystemDateTime SceneGenerator::FrameDateTime(int frame) const {
  SystemDateTime out{};
  // The whole offset is rounded, not a step per frame, so errors do not add up: at 30 frames per
  // second frames 1, 2 and 3 lie at 33, 67 and 100 ms.
  uint32_t ms = static_cast<uint32_t>(std::llround(1000.0 * frame / scene_.fps));
  scene_.start.AddMilliseconds(ms, &out);
  return out;
}

// The scene's clock time is read as UTC, so the host's time zone has no influence. Starting from
// FrameDateTime keeps the value in step with Stamp, down to the rounded millisecond.
int64_t SceneGenerator::FrameEpochNs(int frame) const {
  const SystemDateTime t = FrameDateTime(frame);
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return (static_cast<int64_t>(timegm(&tm)) * 1000 + t.millisecond) * 1000000LL;
}

std::string SceneGenerator::Stamp(int frame) const {
  char text[kTimestampSize];
  PackTimestamp(FrameDateTime(frame), text);
  return text;
}

// For an unknown lane the outputs stay untouched. The columns are not clamped and may lie outside
// the frame.
bool SceneGenerator::LaneBorders(int laneId, double row, double* left, double* right) const {
  const SceneLane* lane = scene_.FindLane(laneId);
  if (!lane) return false;
  *left = perspective_.ColumnAt(row, lane->left);
  *right = perspective_.ColumnAt(row, lane->left + lane->width);
  return true;
}

// Returns whether the vehicle can be seen along the road; whether it lies beside the picture is
// left to the callers.
bool SceneGenerator::Place(int vehicle, double t, Placed* out) const {
  const SceneVehicle& item = scene_.vehicles[vehicle];
  const SceneLane* lane = scene_.FindLane(item.lane);
  const double centre = motions_[vehicle].CentreDistance(t);
  const double x = lane->left + lane->width / 2 + item.offset;
  *out = {vehicle,
          item.lane,
          motions_[vehicle].StoppedAt(t),
          centre,
          centre - item.length / 2,
          centre + item.length / 2,
          x - item.width / 2,
          x + item.width / 2};
  // Behind the camera's view or beyond the bottom of the frame: not seen.
  if (out->farEdge <= 0) return false;
  // The far edge has the smallest row, so once it is below the last row the whole vehicle is. With
  // the default camera, row 479 is about 14.3 m away.
  return perspective_.RowOfDistance(out->farEdge) <= kSceneMaskHeight - 1;
}

// Needs a far edge in front of the camera, because its distance is a divisor.
VehicleTruth SceneGenerator::TruthOf(const Placed& p) const {
  const double lastRow = kSceneMaskHeight - 1;
  const double top = perspective_.RowOfDistance(p.farEdge);
  // A near edge at or behind the camera has no row, so the footprint then runs to the bottom of
  // the frame.
  const double bottom = p.nearEdge > 0 ? std::min(lastRow, perspective_.RowOfDistance(p.nearEdge)) : lastRow;
  // The footprint is a trapezoid: its sides are extreme at its top or bottom row.
  const double columns[] = {perspective_.ColumnAt(top, p.left), perspective_.ColumnAt(bottom, p.left),
                            perspective_.ColumnAt(top, p.right), perspective_.ColumnAt(bottom, p.right)};
  const double left = *std::min_element(columns, columns + 4);
  const double right = *std::max_element(columns, columns + 4);
  VehicleTruth t;
  t.vehicle = p.vehicle;
  t.laneId = p.laneId;
  t.stopped = p.stopped;
  t.distance = p.centre;
  t.box.top = static_cast<int>(std::max(0.0, std::floor(top)));
  t.box.bottom = static_cast<int>(std::ceil(bottom));
  // Each side is clamped only towards its own border. A footprint wholly beside the frame
  // therefore ends with left > right: columns 700 to 720 give 700 and 639. TruthAt relies on this
  // to drop it.
  t.box.left = static_cast<int>(std::max(0.0, std::floor(left)));
  t.box.right = static_cast<int>(std::min(kSceneMaskWidth - 1.0, std::ceil(right)));
  const double centreRow = p.centre > 0 ? std::min(lastRow, perspective_.RowOfDistance(p.centre)) : lastRow;
  t.centreRow = static_cast<int>(std::lround(centreRow));
  t.centreColumn = static_cast<int>(std::lround(perspective_.ColumnAt(centreRow, (p.left + p.right) / 2)));
  return t;
}

// Sorted nearest first, the reverse of the drawing order.
std::vector<VehicleTruth> SceneGenerator::TruthAt(int frame) const {
  std::vector<VehicleTruth> out;
  const double t = FrameTimeSec(frame);
  for (size_t i = 0; i < motions_.size(); ++i) {
    Placed p;
    if (!Place(static_cast<int>(i), t, &p)) continue;
    VehicleTruth truth = TruthOf(p);
    if (truth.box.left > truth.box.right) continue;
    out.push_back(truth);
  }
  std::sort(out.begin(), out.end(),
            [](const VehicleTruth& a, const VehicleTruth& b) { return a.distance < b.distance; });
  return out;
}

// Calls paint with pixel index, distance and lateral offset for each analysis pixel whose centre
// lies in the footprint. When paint returns false, the whole walk ends.
template <typename Paint>
void SceneGenerator::Cover(const Placed& p, Paint paint) const {
  const MaskBox box = TruthOf(p).box;
  for (int r = box.top / 2; r <= box.bottom / 2 && r < kSceneFrameHeight; ++r) {
    // Pixel row r stands for mask rows 2r and 2r + 1, so its centre is at 2r + 0.5; columns work
    // the same way.
    const double row = 2.0 * r + 0.5;
    if (row - perspective_.Horizon() <= 0.5) continue;
    const double d = perspective_.DistanceOfRow(row);
    if (d < p.nearEdge || d > p.farEdge) continue;
    for (int c = box.left / 2; c <= box.right / 2 && c < kSceneFrameWidth; ++c) {
      const double x = perspective_.OffsetAt(row, 2.0 * c + 0.5);
      // The box is only a bound around a trapezoid, so each pixel is tested against the real
      // sides.
      if (x >= p.left && x <= p.right && !paint(r * kSceneFrameWidth + c, d, x)) return;
    }
  }
}

// Asks Cover and not the box, since a box can exist without a single pixel centre inside. A
// vehicle hidden behind a nearer one still counts.
bool SceneGenerator::ShowsTexturedVehicle(int frame) const {
  const double t = FrameTimeSec(frame);
  bool shows = false;
  for (size_t i = 0; i < motions_.size() && !shows; ++i) {
    Placed p;
    if (scene_.vehicles[i].look != VehicleLook::kTextured || !Place(static_cast<int>(i), t, &p)) continue;
    // Far away a vehicle falls between two pixel rows and paints nothing.
    Cover(p, [&](int, double, double) {
      shows = true;
      return false;
    });
  }
  return shows;
}

// Kept without lighting and noise, which RenderGrey adds per frame, and in floats so that rounding
// happens once at the end.
void SceneGenerator::RenderBackground() {
  background_.assign(kSceneFrameWidth * kSceneFrameHeight, 0.0f);
  // Needs at least one lane, with the lanes in order from left to right, as CheckAndPlace leaves
  // them.
  const double roadLeft = scene_.lanes.front().left;
  const double roadRight = scene_.lanes.back().left + scene_.lanes.back().width;
  for (int r = 0; r < kSceneFrameHeight; ++r) {
    const double row = 2.0 * r + 0.5;
    const double below = row - perspective_.Horizon();
    for (int c = 0; c < kSceneFrameWidth; ++c) {
      float& out = background_[r * kSceneFrameWidth + c];
      // Cover skips the same rows, so no vehicle is painted into the sky. It also keeps the
      // division by the distance from the horizon away from zero.
      if (below <= 0.5) {
        out = static_cast<float>(scene_.sky);
        continue;
      }
      const double column = 2.0 * c + 0.5;
      const double d = perspective_.DistanceOfRow(row);
      const double x = perspective_.OffsetAt(row, column);
      // The cells are measured in road metres, so the grain sticks to the road and shrinks with
      // distance.
      const double grain =
          scene_.texture * random_.Flat(kSaltTexture, Cell(d / kTextureCellMetres), Cell(x / kTextureCellMetres));
      if (x < roadLeft || x > roadRight) {
        out = static_cast<float>(scene_.verge + grain);
        continue;
      }
      double value = scene_.brightness + grain;
      // Markings stay at least one pixel wide far away, as a real sensor would still catch them.
      const double halfWidth = std::max(
          kMarkingHalfWidth, 0.5 * perspective_.OffsetAt(row, column + 2.0) - 0.5 * perspective_.OffsetAt(row, column));
      // n lanes have n + 1 borders; the extra round stands for the right road edge. Outer borders
      // are solid, inner ones show 3 of every 9 m: distance 10 leaves remainder 1 and is painted,
      // 13 leaves 4 and is a gap.
      for (size_t i = 0; i <= scene_.lanes.size(); ++i) {
        const double border = i < scene_.lanes.size() ? scene_.lanes[i].left : roadRight;
        const bool edge = i == 0 || i == scene_.lanes.size();
        if (std::fabs(x - border) < halfWidth && (edge || std::fmod(d, kDashPeriod) < kDashLength))
          value += kMarkingBoost;
      }
      out = static_cast<float>(value);
    }
  }
}

float SceneGenerator::VehicleShade(const Placed& p, double d, double x) const {
  // Cells count from the vehicle's own near edge and left side, so the pattern travels with it.
  const uint64_t u = Cell((d - p.nearEdge) / 0.5);
  const uint64_t v = Cell((x - p.left) / 0.45);
  // The vehicle number takes the upper 32 bits and the cell the lower ones. Cover passes no
  // distance short of the near edge, so the cell is never negative and cannot spill over.
  const uint64_t key = static_cast<uint64_t>(p.vehicle) << 32;
  if (scene_.vehicles[p.vehicle].look == VehicleLook::kDark)
    return static_cast<float>(28.0 + 4.0 * random_.Flat(kSaltVehicle, key | u, v));
  if (scene_.looks == 0) return static_cast<float>(45.0 + 160.0 * random_.Unit(kSaltVehicle, key | u, v));
  // Other looks draw on cells a quarter as long and wide: with a few large cells in view, two patterns often match
  // by chance, and a look the analysis takes for one it has seen stand there gives no stop.
  const uint64_t fineU = Cell((d - p.nearEdge) / 0.125);
  const uint64_t fineV = Cell((x - p.left) / 0.1125);
  return static_cast<float>(45.0 + 160.0 * random_.Unit(kSaltLooks ^ scene_.looks, key | fineU, fineV));
}

// Layers go on in a fixed order: background, vehicles, lighting gain, noise. Noise comes after the
// gain, so its strength does not follow the lighting.
void SceneGenerator::RenderGrey(int frame, std::vector<uint8_t>* grey) const {
  std::vector<float> image = background_;
  const double t = FrameTimeSec(frame);
  std::vector<Placed> placed;
  for (size_t i = 0; i < motions_.size(); ++i) {
    Placed p;
    if (Place(static_cast<int>(i), t, &p)) placed.push_back(p);
  }
  // Far vehicles first, so that nearer ones hide them.
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.centre > b.centre; });
  for (const Placed& p : placed) {
    Cover(p, [&](int pixel, double d, double x) {
      image[pixel] = VehicleShade(p, d, x);
      return true;
    });
  }
  // With drift 0.2 and period 600 the gain peaks at 1.2 at 150 s and falls to 0.8 at 450 s.
  const double gain = 1.0 + scene_.lightingDrift * std::sin(2 * kPi * t / scene_.lightingPeriodSec);
  grey->resize(image.size());
  for (size_t i = 0; i < image.size(); ++i) {
    double noise = scene_.noise > 0 ? scene_.noise * random_.Normal(kSaltNoise, static_cast<uint64_t>(frame), i) : 0;
    (*grey)[i] = ToGrey(gain * image[i] + noise);
  }
}

// UYVY stores two bytes per pixel with the brightness in the second. Chroma 128 is neutral, so
// greys 10 and 20 become 128, 10, 128, 20.
void SceneGenerator::GreyToUyvy(const std::vector<uint8_t>& grey, std::vector<uint8_t>* uyvy) {
  uyvy->assign(grey.size() * 2, 128);
  for (size_t i = 0; i < grey.size(); ++i) (*uyvy)[2 * i + 1] = grey[i];
}

void SceneGenerator::RenderUyvy(int frame, std::vector<uint8_t>* uyvy) const {
  std::vector<uint8_t> grey;
  RenderGrey(frame, &grey);
  GreyToUyvy(grey, uyvy);
}
