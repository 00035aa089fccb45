/*
 * Redraws the overlay pictures of a set of streams from two XML trees, the display and the mask
 * configuration. Paint drives it all: it sets each stream's scale, refreshes label lists, compares
 * the display text with the last one drawn, then clears the streams and draws outlines, timers,
 * and finally each lane's chevron and label. Later shapes cover earlier ones, so the order
 * matters. Lane points and timer positions are halved before they reach OverlayRaster, which
 * applies the scale set at the start, while road distances are measured on the unhalved points.
 */
#include "camera/OverlayPainter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <numeric>

#include "camera/OverlayRaster.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"

namespace {

// The trailing space belongs to the prefix, so the duration starts right after it.
const char kViolation[] = "ParkingViolation ";
// Longest walk along one pair of segments: far beyond any picture, so a hostile mask costs bounded time.
const int64_t kMaxWalkSteps = 65536;

struct MaskPoint {
  int64_t x;
  int64_t y;
};

// Stops at the first missing step, a null start included, so a caller tests only the final result.
IXML_Node* Path(IXML_Node* node, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (node == nullptr) return nullptr;
    node = node->GetChildByName(name);
  }
  return node;
}

// Mask and display numbers are taken within int, so every coordinate derived from them stays far inside int64.
int64_t AttributeInt(IXML_Node* node, const char* name) {
  const char* text = node != nullptr ? node->GetAttributeStringRef(name) : nullptr;
  if (text == nullptr) return 0;
  // strtoll saturates on overlong numbers and the clamp then brings them into int: "99999999999"
  // becomes 2147483647. Text without leading digits gives 0, the same as a missing attribute.
  return std::clamp<long long>(std::strtoll(text, nullptr, 10), INT_MIN, INT_MAX);
}

// The fallback stands in for a missing node or attribute only; text that is not a number gives 0.
double AttributeReal(IXML_Node* node, const char* name, double fallback) {
  const char* text = node != nullptr ? node->GetAttributeStringRef(name) : nullptr;
  return text != nullptr ? std::strtod(text, nullptr) : fallback;
}

std::string AttributeText(IXML_Node* node, const char* name) {
  const char* text = node != nullptr ? node->GetAttributeStringRef(name) : nullptr;
  return text != nullptr ? text : "";
}

// Ignores case, unlike the exact comparisons of attribute values such as "SYSTEM". The node must
// not be null; one without a name matches nothing.
bool IsNamed(IXML_Node* node, const char* name) {
  const char* own = node->GetNameRef();
  return own != nullptr && strcasecmp(own, name) == 0;
}

// One cross line of a lane; the centres of successive ones form the line along which DrawLane
// measures. Centre truncates: x ends 10 and 15 give 12.
struct Segment {
  MaskPoint left;
  MaskPoint right;
  MaskPoint Centre() const { return {(left.x + right.x) / 2, (left.y + right.y) / 2}; }
};

// Keeps the document order, since callers join neighbours in the result. Each child counts as a
// segment whatever its name, and a missing coordinate reads as 0. Without a list the result is
// empty, so callers test before using the first element.
std::vector<Segment> Segments(IXML_Node* lane) {
  std::vector<Segment> segments;
  IXML_Node* list = lane->GetChildByName("Segments");
  if (list == nullptr) return segments;
  for (int i = 0; i < list->GetNbChilds(); ++i) {
    IXML_Node* s = list->GetChild(i);
    segments.push_back({{AttributeInt(s, "Left"), AttributeInt(s, "Top")},
                        {AttributeInt(s, "Right"), AttributeInt(s, "Bottom")}});
  }
  return segments;
}

bool SkippedLane(IXML_Node* lane) { return AttributeText(lane, "LaneType") == "SYSTEM"; }

// The first point of the walk from c0 to c1 whose road distance from c0 exceeds limit (across the horizon: when
// limit is below -1); false when none does.
bool Walk(const OverlayPainter::Geometry& geometry, MaskPoint c0, MaskPoint c1, double limit, MaskPoint* found) {
  const int64_t dx = c1.x - c0.x;
  const int64_t dy = c1.y - c0.y;
  // Below the cap there is one step per unit of the longer axis: dx 30 and dy -4 give 30 steps.
  // Equal ends give 0 steps, and the loop still tests the single point c0.
  const int64_t steps = std::min<int64_t>(std::max<int64_t>(std::llabs(dx), std::llabs(dy)), kMaxWalkSteps);
  for (int64_t k = 0; k <= steps; ++k) {
    const double t = steps == 0 ? 0.0 : static_cast<double>(k) / static_cast<double>(steps);
    const MaskPoint p = {static_cast<int64_t>(t * static_cast<double>(dx)) + c0.x,
                         static_cast<int64_t>(t * static_cast<double>(dy)) + c0.y};
    const float distance = OverlayPainter::Distance(geometry, c0.x, c0.y, p.x, p.y);
    if (distance == -1.0f ? limit < -1.0 : distance > limit) {
      *found = p;
      return true;
    }
  }
  // The target is left untouched here, and DrawLane relies on that to keep its default points.
  return false;
}

}  // namespace

void OverlayPainter::SetScale(OrbitaneStream& stream, int a, int b) {
  int64_t n = stream.Turned() ? stream.OverlayWidth() : stream.BufferHeight();
  int64_t d = stream.Turned() ? a : b;
  // Past this test d is positive, so the common divisor is at least 1 and the divisions below are
  // defined.
  if (d <= 0) {
    stream.SetScale(1, 1);
    return;
  }
  // A buffer height of 1080 over an analysis height of 576 has the common divisor 72 and becomes
  // 15 / 8.
  const int64_t common = std::gcd(n, d);
  stream.SetScale(n / common, d / common);
}

// Serialises the whole element, so a change in a child alters the key too.
std::string OverlayPainter::DisplayKey(IXML_Node* osd) {
  if (osd == nullptr) return std::string();
  char* serialised = osd->XmlToString();
  if (serialised == nullptr) return std::string();
  std::string text = serialised;
  DeleteXMLBuffer(serialised);
  // Only the root's own start tag holds its attributes: stop at its first '>' outside quotes.
  size_t end = 0;
  bool quoted = false;
  while (end < text.size() && (quoted || text[end] != '>')) {
    if (text[end] == '"') quoted = !quoted;
    ++end;
  }
  const std::string attribute = " timestamp=\"";
  size_t at = text.substr(0, end).find(attribute);
  if (at == std::string::npos) return text;
  // timestamp="17" and timestamp="18" both become two spaces, so a clock tick alone causes no
  // redraw.
  for (size_t i = at + attribute.size(); i < end && text[i] != '"'; ++i) text[i] = ' ';
  return text;
}

// Projects both points onto the road and takes their straight distance. With e 1000, a 1 and l
// 100, the points (0, 200) and (0, 300) land at y 10 and y 5, so they are 5 apart.
float OverlayPainter::Distance(const Geometry& geometry, int64_t px, int64_t py, int64_t qx, int64_t qy) {
  const double pRow = static_cast<double>(py) - geometry.l;
  const double qRow = static_cast<double>(qy) - geometry.l;
  // A row on the horizon or an a of 0 would divide by zero below.
  if (pRow == 0.0 || qRow == 0.0 || geometry.a == 0.0) return -1.0f;
  const float pYw = static_cast<float>(geometry.e / pRow);
  const float qYw = static_cast<float>(geometry.e / qRow);
  const float pXw = static_cast<float>(static_cast<double>(px) / (pRow * geometry.a));
  const float qXw = static_cast<float>(static_cast<double>(qx) / (qRow * geometry.a));
  if (static_cast<double>(pYw) * qYw < 0) return -1.0f;
  const double dx = static_cast<double>(pXw) - qXw;
  const double dy = static_cast<double>(pYw) - qYw;
  const float distance = static_cast<float>(std::sqrt(dx * dx + dy * dy));
  return std::isfinite(distance) ? distance : -1.0f;
}

void OverlayPainter::DrawTimer(OrbitaneStream& stream, int a, int b, int64_t x, int64_t y, int64_t seconds,
                               const OverlayImages& images) {
  if (seconds < 0) return;
  // The shift shrinks as the buffer grows: 17 at height 576, 9 at 1080. It is taken off before the
  // transform, so it is scaled with the position.
  const int64_t s = stream.BufferHeight() > 0 ? 10000 / stream.BufferHeight() : 0;
  const int64_t px = x - s;
  const int64_t py = y - s;
  const OverlayRaster::Point corner = OverlayRaster::Transform(stream, a, b, px, py);
  OverlayRaster::BlitIndexed(stream, corner.x, corner.y, images.Background());
  // The timer moves in steps of five seconds: 127 becomes 125, which is 2 minutes and a 30 degree
  // sector. The remainder is at most 55, so the angle ends at 330 and returns to 0 on the full
  // minute, when no sector is drawn.
  const int64_t whole = 5 * (seconds / 5);
  const int64_t minutes = whole / 60;
  const int angle = static_cast<int>(6 * (whole - 60 * minutes));
  OverlayRaster::FillSector(stream, a, b, px, py, angle, images.Disc());
  // kDx has rows for one to four digits, and a fifth digit would index past it. The row follows
  // the digit count: 12 minutes uses offsets 25 and 40.
  if (minutes < 10000) {
    static const int kDx[4][4] = {{30}, {25, 40}, {15, 30, 45}, {10, 25, 40, 55}};
    const std::string digits = std::to_string(minutes);
    for (size_t i = 0; i < digits.size(); ++i) {
      OverlayRaster::BlitImage(stream, a, b, px, py, OverlayImages::kDigitWidth, OverlayImages::kDigitRows,
                               images.Digit(digits[i] - '0'), kDx[digits.size() - 1][i], -15);
    }
  }
  OverlayRaster::BlitImage(stream, a, b, px, py, OverlayImages::kMinWidth, OverlayImages::kMinRows, images.Min(),
                           15, 15);
}

void OverlayPainter::DrawLane(const std::vector<OrbitaneStream*>& streams, int a, int b, IXML_Node* lane,
                              const Geometry& geometry) {
  IXML_Node* measurement = Path(lane, {"FlowLines", "Measurement"});
  const std::vector<Segment> segments = Segments(lane);
  if (measurement == nullptr || segments.empty()) return;
  const double d = static_cast<double>(AttributeInt(measurement, "DistanceDm"));
  const double z = static_cast<double>(AttributeInt(measurement, "SizeDm"));

  // These defaults hold when the lane is too short for the measured distances.
  MaskPoint p1 = segments.front().Centre();
  MaskPoint p2 = segments.back().Centre();
  bool p1Found = false;
  double acc = 0;
  // acc is the road length of the pairs already passed, so d - acc is what remains within this
  // pair. With pairs 100 long, DistanceDm 120 and SizeDm 50, the first pair holds neither point;
  // in the second, p1 is sought past 20 and p2 past 70.
  for (size_t j = 0; j + 1 < segments.size(); ++j) {
    const MaskPoint c0 = segments[j].Centre();
    const MaskPoint c1 = segments[j + 1].Centre();
    const float length = Distance(geometry, c0.x, c0.y, c1.x, c1.y);
    if (!p1Found && d - acc <= length) {
      Walk(geometry, c0, c1, d - acc, &p1);
      p1Found = true;
    }
    if (d + z - acc <= length) {
      Walk(geometry, c0, c1, d + z - acc, &p2);
      break;
    }
    acc += length;
  }

  // This vector runs from p2 to p1, or the other way for an approaching lane. The chevron opens
  // along it, so its tip points against it.
  int64_t fx = p1.x - p2.x;
  int64_t fy = p1.y - p2.y;
  if (AttributeText(lane, "LaneDirection") == "APPROACHING") {
    fx = -fx;
    fy = -fy;
  }
  const double norm = std::sqrt(static_cast<double>(fx) * fx + static_cast<double>(fy) * fy);
  // Equal ends give no direction: no chevron, the label stays between them.
  const bool arrow = norm > 0;
  // Scales the direction to length 20, truncating: (30, 40) has norm 50 and gives (12, 16).
  const int64_t ax = arrow ? static_cast<int64_t>(static_cast<double>(fx) * 20 / norm) : 0;
  const int64_t ay = arrow ? static_cast<int64_t>(static_cast<double>(fy) * 20 / norm) : 0;
  const int64_t hx = -ax / 2;
  const int64_t hy = -ay / 2;
  // The tip lies half the arrow's length back from the midpoint, which centres the chevron there.
  const int64_t mx = hx + (p1.x + p2.x) / 2;
  const int64_t my = hy + (p1.y + p2.y) / 2;

  std::string label = AttributeText(Path(lane, {"Settings", "Name"}), "Value");
  if (label.empty()) label = AttributeText(lane, "LaneId");
  for (OrbitaneStream* stream : streams) {
    if (arrow) {
      // Both strokes start at the tip and spread sideways by half the arrow's length. With a
      // direction of (20, 0) they end at (20, 10) and (20, -10) from it, before halving.
      OverlayRaster::DrawLine(*stream, a, b, mx / 2, my / 2, (hy + ax + mx) / 2, (ay + my - hx) / 2, 6);
      OverlayRaster::DrawLine(*stream, a, b, mx / 2, my / 2, (ax + mx - hy) / 2, (ay + my + hx) / 2, 6);
    }
    // ax and ay are not halved here, so the label sits 20 analysis pixels from the tip, beyond the
    // strokes' ends at 10.
    if (!label.empty()) OverlayRaster::DrawText(*stream, a, b, ax + mx / 2, ay + my / 2, label.c_str(), 6, true);
  }
}

void OverlayPainter::OutlineLanes(OrbitaneStream& stream, int a, int b, IXML_Node* configuration) {
  IXML_Node* lanes = configuration != nullptr ? configuration->GetChildByName("Lanes") : nullptr;
  for (int i = 0; lanes != nullptr && i < lanes->GetNbChilds(); ++i) {
    IXML_Node* lane = lanes->GetChild(i);
    if (!IsNamed(lane, "Lane") || SkippedLane(lane)) continue;
    const std::vector<Segment> segments = Segments(lane);
    for (size_t j = 0; j + 1 < segments.size(); ++j) {
      const Segment& s = segments[j];
      const Segment& t = segments[j + 1];
      OverlayRaster::DrawLine(stream, a, b, s.left.x / 2, s.left.y / 2, t.left.x / 2, t.left.y / 2, 12);
      OverlayRaster::DrawLine(stream, a, b, s.right.x / 2, s.right.y / 2, t.right.x / 2, t.right.y / 2, 13);
      OverlayRaster::DrawLine(stream, a, b, s.left.x / 2, s.left.y / 2, s.right.x / 2, s.right.y / 2, 14);
      // The next pair draws this same line again in 14, so 15 stays only on the lane's last cross
      // line.
      OverlayRaster::DrawLine(stream, a, b, t.left.x / 2, t.left.y / 2, t.right.x / 2, t.right.y / 2, 15);
    }
  }
}

// The pass makes a new stream or a new mask count as a changed picture and fills the label list; the outlines it
// traces are those the picture then draws anew (OutlineLanes), after clearing it.
void OverlayPainter::TraceLanes(OrbitaneStream& stream, IXML_Node* configuration) {
  IXML_Node* lanes = configuration != nullptr ? configuration->GetChildByName("Lanes") : nullptr;
  if (lanes == nullptr) return;
  for (int i = 0; i < lanes->GetNbChilds(); ++i) {
    IXML_Node* lane = lanes->GetChild(i);
    if (!IsNamed(lane, "Lane") || SkippedLane(lane)) continue;
    const std::vector<Segment> segments = Segments(lane);
    if (segments.empty()) continue;
    OrbitaneStream::Label label;
    label.laneId = AttributeText(lane, "LaneId");
    const MaskPoint c0 = segments[0].Centre();
    const MaskPoint c1 = segments.size() > 1 ? segments[1].Centre() : c0;
    label.x = static_cast<int>((c0.x / 2 + c1.x / 2) / 2);
    label.y = static_cast<int>((c0.y / 2 + c1.y / 2) / 2);
    IXML_Node* threshold = Path(lane, {"Incidents", "Incident", "Settings", "ParkingViolation_ThresholdSec"});
    // The default of 60 applies when the element is missing; an element without a "Value" gives 0.
    label.thresholdSec = threshold != nullptr ? static_cast<int>(AttributeInt(threshold, "Value")) : 60;
    stream.labels.push_back(label);
  }
}

bool OverlayPainter::Paint(const std::vector<OrbitaneStream*>& streams, IXML_Node* osd, int a, int b,
                           IXML_Node* configuration, bool redraw, const OverlayImages& images) {
  if (a <= 0 || b <= 0) return false;
  // Every drawing call transforms with this scale, so it must be set before any of them.
  for (OrbitaneStream* stream : streams) SetScale(*stream, a, b);

  bool changed = false;
  for (OrbitaneStream* stream : streams) {
    if (stream->drawn && !redraw) continue;
    stream->labels.clear();
    stream->drawn = true;
    TraceLanes(*stream, configuration);
    changed = true;
  }

  std::string key = DisplayKey(osd);
  if (!changed && key == lastText_) return false;
  lastText_ = std::move(key);

  // The lanes' outlines lie under the timers, chevrons and labels, so that a viewer sees what the analysis watches.
  for (OrbitaneStream* stream : streams) {
    // One changed stream is enough to bring all of them here, so each is cleared and drawn in
    // full.
    stream->Clear();
    OutlineLanes(*stream, a, b, configuration);
  }

  for (int i = 0; osd != nullptr && i < osd->GetNbChilds(); ++i) {
    IXML_Node* text = osd->GetChild(i);
    if (!IsNamed(text, "Text")) continue;
    const char* value = text->GetAttributeStringRef("text");
    // sizeof counts the terminating null, hence the minus 1.
    if (value == nullptr || std::strncmp(value, kViolation, sizeof kViolation - 1) != 0) continue;
    const int64_t seconds = std::strtoll(value + sizeof kViolation - 1, nullptr, 10);
    for (OrbitaneStream* stream : streams) {
      DrawTimer(*stream, a, b, AttributeInt(text, "x") / 2, AttributeInt(text, "y") / 2, seconds, images);
    }
  }

  // Children are taken in document order, so the geometry read applies to the "Lanes" that follow
  // it.
  Geometry geometry;
  for (int i = 0; configuration != nullptr && i < configuration->GetNbChilds(); ++i) {
    IXML_Node* child = configuration->GetChild(i);
    if (IsNamed(child, "Geometry")) {
      geometry.e = AttributeReal(child, "Geo_E", 0.0);
      geometry.a = AttributeReal(child, "Geo_A", 0.0);
      geometry.l = AttributeReal(child, "Geo_lig0", 0.0);
    } else if (IsNamed(child, "Lanes")) {
      ConsolePrint(__FILE__, "lanes have %d childs\n", child->GetNbChilds());
      for (int j = 0; j < child->GetNbChilds(); ++j) {
        IXML_Node* lane = child->GetChild(j);
        if (IsNamed(lane, "Lane") && !SkippedLane(lane)) DrawLane(streams, a, b, lane, geometry);
      }
    }
  }
  return true;
}
