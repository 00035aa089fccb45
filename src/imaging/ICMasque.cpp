/*
 * Stores a lane as a row of segments, each with a left and a right end in pixels, from near (index
 * 0) to far, and widens, lengthens, shortens and queries it. Road lengths come from a CGeo
 * calibration and are turned into pixel moves through the pixels-per-length ratio measured on the
 * segment or edge at hand. When an end is replaced, pruning removes neighbours it has passed, so
 * rows keep falling from near to far. The outline for point tests is built on first use and kept,
 * so code that moves ends must drop it afterwards.
 */
#include "imaging/ICMasque.h"

#include <cmath>
#include <cstdio>

#include "foundation/RegionPolygon.h"
#include "imaging/ImagingError.h"
#include "imaging/SceneEventLog.h"
#include "imaging/TruncToInt.h"

namespace {

// Computed ends are kept within the coordinate range a description may hold, so that sums and differences
// of coordinates never overflow.
int MaskCoord(double v) { return TruncToRange(v, kMaxMasqueCoordinate); }

double PixelDistance(ImagePoint a, ImagePoint b) {
  const double dr = static_cast<double>(b.row) - a.row;
  const double dc = static_cast<double>(b.col) - a.col;
  return std::sqrt(dr * dr + dc * dc);
}

double RoadDistance(CGeo* geo, ImagePoint a, ImagePoint b) { return geo->DistancePoints(a.row, a.col, b.row, b.col); }

ImagePoint Midpoint(ImagePoint a, ImagePoint b) { return ImagePoint{(a.row + b.row) / 2, (a.col + b.col) / 2}; }

// Step in pixels, per coordinate, that covers one road length unit going from `from` toward `to`.
// False when the two ends coincide or the calibration gives no usable length between them.
bool UnitStep(CGeo* geo, ImagePoint from, ImagePoint to, double step[2]) {
  const double p = PixelDistance(from, to);
  const double d = RoadDistance(geo, from, to);
  // Written as !(x > 0) so that a NaN distance fails too, not just zero or a negative one.
  if (!(p > 0.0) || !(d > 0.0) || !std::isfinite(d)) return false;
  // Direction times pixels per length unit. From row 400 to row 300 in one column with a road
  // length of 200, p is 100 and the step is -1 * (100 / 200) = -0.5 row per unit.
  step[0] = (static_cast<double>(to.row) - from.row) / p * (p / d);
  step[1] = (static_cast<double>(to.col) - from.col) / p * (p / d);
  return std::isfinite(step[0]) && std::isfinite(step[1]);
}

// A moving candidate end during an extension, in double precision.
struct Candidate {
  double row;
  double col;
  // Rounding to whole pixels happens only here. If the candidate itself were kept in integers,
  // steps below one pixel would be lost on each pass.
  ImagePoint Point() const { return ImagePoint{MaskCoord(row), MaskCoord(col)}; }
};

}  // namespace

ICMasque::ICMasque(const MasqueSegments& description) {
  // Must precede the copy loop, which trusts count as an index into the fixed arrays.
  if (!IsValidDescription(description)) throw ImagingError(ImagingError::Kind::kBadInput, "error in ICMasque::ICMasque()");
  count_ = static_cast<unsigned int>(description.count);
  for (unsigned int i = 0; i < count_; ++i) {
    rightRow_[i] = description.rightRow[i];
    leftRow_[i] = description.leftRow[i];
    rightCol_[i] = description.rightCol[i];
    leftCol_[i] = description.leftCol[i];
  }
}

ICMasque::ICMasque(CMasque& other) {
  unsigned int n = other.GetNbSegments();
  // Where a description that is too long is refused, a mask that is too long is shortened to its
  // first kMaxMasqueSegments segments.
  if (n > static_cast<unsigned int>(kMaxMasqueSegments)) n = kMaxMasqueSegments;
  count_ = n;
  for (unsigned int i = 0; i < n; ++i) SetSegment(i, other.GetPointGauche(i), other.GetPointDroit(i));
}

// The outline is not copied: each mask deletes its own in the destructor, so a shared pointer
// would be freed twice. The copy builds one when first asked about a point.
ICMasque::ICMasque(const ICMasque& other) : CMasque(), count_(other.count_) {
  for (unsigned int i = 0; i < count_; ++i) CopySegmentFrom(other, i);
}

ICMasque::~ICMasque() { DropPolygon(); }

bool ICMasque::IsValidDescription(const MasqueSegments& d) {
  // The count is tested first because the loop below indexes the arrays with it. Both coordinate
  // limits are themselves accepted.
  if (d.count < 0 || d.count > kMaxMasqueSegments) return false;
  auto fits = [](int v) { return v >= -kMaxMasqueCoordinate && v <= kMaxMasqueCoordinate; };
  for (int i = 0; i < d.count; ++i)
    if (!fits(d.leftRow[i]) || !fits(d.leftCol[i]) || !fits(d.rightRow[i]) || !fits(d.rightCol[i])) return false;
  return true;
}

void ICMasque::CopySegmentFrom(const ICMasque& other, unsigned int i) {
  rightRow_[i] = other.rightRow_[i];
  leftRow_[i] = other.leftRow_[i];
  rightCol_[i] = other.rightCol_[i];
  leftCol_[i] = other.leftCol_[i];
}

// Every end stored through here is clamped to the coordinate range, which is what lets the sums
// and differences elsewhere stay in int.
void ICMasque::SetSegment(unsigned int i, ImagePoint left, ImagePoint right) {
  leftRow_[i] = MaskCoord(left.row);
  leftCol_[i] = MaskCoord(left.col);
  rightRow_[i] = MaskCoord(right.row);
  rightCol_[i] = MaskCoord(right.col);
}

void ICMasque::CopySegment(unsigned int from, unsigned int to) { SetSegment(to, Left(from), Right(from)); }

void ICMasque::DropPolygon() {
  DeletePolygonRegion(polygon_);
  // Null is what makes EstDansMasque build the outline again from the new coordinates.
  polygon_ = nullptr;
}

int ICMasque::ElargirPourcent(unsigned int percent, int /*unused*/) {
  // Dividing by 200 turns a percentage of the full width into a factor for each half. With 150
  // percent, c is 0.75: ends at columns 100 and 200 have midpoint 150 and half width 75, giving 75
  // and 225. 100 keeps the width, and smaller values narrow the lane.
  const float c = static_cast<float>(percent) / 200.0f;
  for (unsigned int i = 0; i < count_; ++i) {
    const int midRow = (leftRow_[i] + rightRow_[i]) / 2;
    const int midCol = (leftCol_[i] + rightCol_[i]) / 2;
    const float halfRow = static_cast<float>(rightRow_[i] - leftRow_[i]) * c;
    const float halfCol = static_cast<float>(rightCol_[i] - leftCol_[i]) * c;
    leftRow_[i] = MaskCoord(static_cast<float>(midRow) - halfRow);
    leftCol_[i] = MaskCoord(static_cast<float>(midCol) - halfCol);
    rightRow_[i] = MaskCoord(static_cast<float>(midRow) + halfRow);
    rightCol_[i] = MaskCoord(static_cast<float>(midCol) + halfCol);
  }
  DropPolygon();
  return 1;
}

int ICMasque::ElargirMetres(CGeo* geo, unsigned int length) {
  if (geo == nullptr) return 0;
  const float l = static_cast<float>(length);
  for (unsigned int i = 0; i < count_; ++i) {
    const float spanRow = static_cast<float>(rightRow_[i] - leftRow_[i]);
    const float spanCol = static_cast<float>(rightCol_[i] - leftCol_[i]);
    const float p = std::sqrt(spanRow * spanRow + spanCol * spanCol);
    const float d = static_cast<float>(RoadDistance(geo, Left(i), Right(i)));
    // A point-like segment or one the calibration cannot measure has no direction to widen along.
    if (!(p > 0.0f) || !(d > 0.0f) || !std::isfinite(d)) continue;
    // Each end moves outward by the full length, so the lane grows by twice that. For ends at
    // columns 100 and 200 that are 400 units apart, k is 0.25; a length of 40 moves each end 10
    // pixels, to 90 and 210.
    const float k = p / d;
    const float dr = spanRow / p * k * l;
    const float dc = spanCol / p * k * l;
    leftRow_[i] = MaskCoord(static_cast<float>(leftRow_[i]) - dr);
    leftCol_[i] = MaskCoord(static_cast<float>(leftCol_[i]) - dc);
    rightRow_[i] = MaskCoord(static_cast<float>(rightRow_[i]) + dr);
    rightCol_[i] = MaskCoord(static_cast<float>(rightCol_[i]) + dc);
  }
  DropPolygon();
  return 1;
}

int ICMasque::ProlongerDebut(CGeo* geo, unsigned int length) {
  if (geo == nullptr || count_ < 2) return 0;
  double sl[2];
  double sr[2];
  // Steps run from segment 1 through segment 0 and outward, with separate slopes for the left and
  // right edges. Two segments are needed to have a direction at all.
  if (!UnitStep(geo, Left(1), Left(0), sl) || !UnitStep(geo, Right(1), Right(0), sr)) return 0;
  const double l = static_cast<double>(length);
  Candidate cl{leftRow_[0] + l * sl[0], leftCol_[0] + l * sl[1]};
  Candidate cr{rightRow_[0] + l * sr[0], rightCol_[0] + l * sr[1]};
  const double lastRow = geo->GetDerniereLigne();
  const double lastCol = geo->GetDerniereColonne();
  // Both ends are pulled back together even if only one is outside, so they stay the same number
  // of steps from where they started.
  auto outside = [&](const Candidate& c) { return c.row > lastRow || c.col < 0.0 || c.col > lastCol; };
  // Each pass takes back one length unit; after `length` passes the ends are back where they were.
  unsigned long long passes = 0;
  while (outside(cl) || outside(cr)) {
    // Giving up leaves the mask and its outline untouched, since only the local candidates have
    // moved.
    if (passes++ >= length) return 0;
    cl.row -= sl[0];
    cl.col -= sl[1];
    cr.row -= sr[0];
    cr.col -= sr[1];
  }
  SetSegment(0, cl.Point(), cr.Point());
  DropPolygon();
  return 1;
}

int ICMasque::ProlongerFin(CGeo* geo, unsigned int length) {
  if (geo == nullptr || count_ < 2) return 0;
  const unsigned int last = count_ - 1;
  double sl[2];
  double sr[2];
  // Steps point back into the lane, from the last segment toward the one before it.
  if (!UnitStep(geo, Left(last), Left(last - 1), sl) || !UnitStep(geo, Right(last), Right(last - 1), sr)) return 0;
  const double l = static_cast<double>(length);
  // Minus, because the steps point inward: subtracting them moves the end away from the lane, and
  // adding them in the loop takes it back.
  Candidate cl{leftRow_[last] - l * sl[0], leftCol_[last] - l * sl[1]};
  Candidate cr{rightRow_[last] - l * sr[0], rightCol_[last] - l * sr[1]};
  const double lastCol = geo->GetDerniereColonne();
  auto outside = [&](const Candidate& c) { return c.row < 0.0 || c.col < 0.0 || c.col > lastCol; };
  // The pixel ratio was measured between the last two segments and need not hold beyond them, so
  // the real road distance of the new left end is measured again and must not exceed the requested
  // length.
  double e = RoadDistance(geo, cl.Point(), Left(last));
  unsigned long long passes = 0;
  while (e > l || outside(cl) || outside(cr)) {
    if (passes++ >= length) return 0;
    cl.row += sl[0];
    cl.col += sl[1];
    cr.row += sr[0];
    cr.col += sr[1];
    e = RoadDistance(geo, cl.Point(), Left(last));
  }
  SetSegment(last, cl.Point(), cr.Point());
  DropPolygon();
  return 1;
}

void ICMasque::PruneBeyondLast() {
  // Walks from the far end toward the near one, moving the last segment down over each neighbour
  // it has passed. With left and right rows 400, 300 and a new last row 350, the 300 segment is
  // overwritten and the mask becomes 400, 350. An empty or single-segment mask skips the loop.
  for (int k = static_cast<int>(count_) - 2; k >= 0; --k) {
    const unsigned int u = static_cast<unsigned int>(k);
    // Both edges must be in order; one edge out of order is enough to drop the neighbour.
    if (leftRow_[u] >= leftRow_[u + 1] && rightRow_[u] >= rightRow_[u + 1]) break;
    CopySegment(u + 1, u);
    --count_;
  }
}

unsigned int ICMasque::PruneBeforeFirst() {
  const unsigned int n0 = count_;
  // With two segments or fewer nothing is dropped, so the near and far ends both remain.
  if (n0 < 3) return 0;
  unsigned int dropped = 0;
  unsigned int k = 1;
  do {
    // Stops at the first segment whose two ends are no lower in the image than segment 0. With a
    // first row of 350 followed by 400 and 300, the 400 segment is dropped.
    if (leftRow_[k] <= leftRow_[0] && rightRow_[k] <= rightRow_[0]) break;
    ++dropped;
    ++k;
  } while (k < n0 - k);
  // Closes the gap behind segment 0: with one segment dropped out of four, 2 moves to 1 and 3
  // moves to 2. Going upward means no segment is overwritten before it has been moved.
  for (unsigned int from = 1 + dropped, to = 1; from < n0; ++from, ++to) CopySegment(from, to);
  count_ = n0 - dropped;
  return dropped;
}

void ICMasque::RemplacerFin(ImagePoint left, ImagePoint right) {
  // In a single-segment mask the last segment is also the first, so it is not replaced.
  if (count_ >= 2) {
    SetSegment(count_ - 1, left, right);
    PruneBeyondLast();
  }
  DropPolygon();
}

void ICMasque::RemplacerDebut(ImagePoint left, ImagePoint right) {
  // The new segment must be in place first, because pruning compares the others with it.
  SetSegment(0, left, right);
  PruneBeforeFirst();
  DropPolygon();
}

void ICMasque::ElaguerFin() {
  PruneBeyondLast();
  DropPolygon();
}

void ICMasque::ElaguerDebut() {
  PruneBeforeFirst();
  DropPolygon();
}

int ICMasque::EstDansMasque(ImagePoint point) {
  if (polygon_ == nullptr) {
    // Outline: left ends from near to far, then right ends back from far to near; (row, column) vertices.
    PolygonPoint vertices[2 * kMaxMasqueSegments];
    for (unsigned int i = 0; i < count_; ++i) {
      vertices[i] = PolygonPoint{leftRow_[i], leftCol_[i]};
      // Filling the right side from the back closes the outline without crossing it: with three
      // segments the left ends take slots 0, 1, 2 and the right ends slots 5, 4, 3.
      vertices[2 * count_ - 1 - i] = PolygonPoint{rightRow_[i], rightCol_[i]};
    }
    polygon_ = CreatePolygonRegion(static_cast<int>(2 * count_), vertices);
    // Without an outline the point counts as outside, and the next call tries to build it again.
    if (polygon_ == nullptr) return 0;
  }
  return PointInPolygonRegion(point.row, point.col, polygon_) ? 1 : 0;
}

int ICMasque::limiteLongueurMasque(CGeo* geo, unsigned int* maxLength) {
  if (geo == nullptr || maxLength == nullptr) return 0;
  try {
    if (count_ < 2) return 1;
    const float m = static_cast<float>(*maxLength);
    // Length along the centre line: the sum of the road distances between consecutive midpoints.
    float before = 0.0f;
    float s = 0.0f;
    // On leaving the loop, i is the first segment at or past the limit and before is the length up
    // to segment i-1. If the whole centre line is shorter than the limit, i reaches count_ and the
    // mask stays as it is.
    unsigned int i = 1;
    for (; i < count_; ++i) {
      before = s;
      s += static_cast<float>(RoadDistance(geo, Midpoint(Left(i - 1), Right(i - 1)), Midpoint(Left(i), Right(i))));
      if (s >= m) break;
    }
    if (i >= count_ || s == m) return 1;
    // An infinite length gives no usable excess to cut by.
    if (!std::isfinite(s)) return 0;

    // The cut lies between segments i-1 and i, `excess` short of segment i.
    const ImagePoint midBefore = Midpoint(Left(i - 1), Right(i - 1));
    auto cut = [&](ImagePoint from, ImagePoint to, float excess) {
      const float p = static_cast<float>(PixelDistance(from, to));
      const float d = static_cast<float>(RoadDistance(geo, from, to));
      // An edge with no measurable length has no direction to move along, so the end of segment i
      // is kept.
      if (!(p > 0.0f) || !(d > 0.0f) || !std::isfinite(d)) return to;
      const float ur = static_cast<float>(to.row - from.row) / p;
      const float uc = static_cast<float>(to.col - from.col) / p;
      // Moves back from segment i by the excess in pixels. From row 300 to row 280 with a road
      // length of 40, p / d is 0.5; an excess of 10 moves the end 5 pixels back, to row 285.
      return ImagePoint{MaskCoord(static_cast<float>(to.row) - ur * (p / d) * excess),
                        MaskCoord(static_cast<float>(to.col) - uc * (p / d) * excess)};
    };
    float excess = s - m;
    ImagePoint left = cut(Left(i - 1), Left(i), excess);
    ImagePoint right = cut(Right(i - 1), Right(i), excess);
    // Captures left and right by reference, so each call measures the current cut.
    auto lengthTo = [&]() { return before + static_cast<float>(RoadDistance(geo, midBefore, Midpoint(left, right))); };
    // Truncation can land the cut short of the wanted length: step outward one unit at a time.
    float reached = lengthTo();
    // The guard bounds the loop: an excess of 10.5 allows 11 passes. The cap of one million also
    // keeps the cast to int in range.
    for (int guard = static_cast<int>(std::fmin(excess, 1.0e6f)) + 1; reached < m && excess > 0.0f && guard > 0;
         --guard) {
      excess -= 1.0f;
      left = cut(Left(i - 1), Left(i), excess);
      right = cut(Right(i - 1), Right(i), excess);
      reached = lengthTo();
    }
    // Overwrites the last segment, not segment i; the pruning inside then removes the segments
    // between that lie beyond the cut.
    RemplacerFin(left, right);
    return 1;
  } catch (...) {
    SceneEventLog::Scene(SceneEventLog::kFatalException, "Error in ICMasque::limiteLongueurMasque");
    return 0;
  }
}

ImagePoint ICMasque::GetPointGauche(unsigned int i) { return i < count_ ? Left(i) : kNoPoint; }

ImagePoint ICMasque::GetPointDroit(unsigned int i) { return i < count_ ? Right(i) : kNoPoint; }

unsigned int ICMasque::GetNbSegments() { return count_; }

MasqueSegments ICMasque::Description() const {
  // Value initialisation zeroes the slots above count, so no indeterminate values leave with the
  // struct.
  MasqueSegments d{};
  d.count = static_cast<int>(count_);
  for (unsigned int i = 0; i < count_; ++i) {
    d.rightRow[i] = rightRow_[i];
    d.leftRow[i] = leftRow_[i];
    d.rightCol[i] = rightCol_[i];
    d.leftCol[i] = leftCol_[i];
  }
  return d;
}

ICMasque* CMASQUE_CreateMasqueC(const MasqueSegments* description) {
  if (description == nullptr) return nullptr;
  // The constructor would refuse the same input, but its exception would end up in the handler
  // below as a fatal event. Testing here keeps a refused lane non-fatal.
  if (!ICMasque::IsValidDescription(*description)) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "CMasque.CMASQUE_CreateMasqueC: lane refused (%d segments; at most %d, coordinates within +-%d)",
                  description->count, kMaxMasqueSegments, kMaxMasqueCoordinate);
    SceneEventLog::Scene(SceneEventLog::kSystemException, text);
    return nullptr;
  }
  try {
    return new ICMasque(*description);
  } catch (...) {
    SceneEventLog::Scene(SceneEventLog::kFatalException, "CMasque.CMASQUE_CreateMasqueC");
    return nullptr;
  }
}

ICMasque* CMASQUE_DuplicateMasqueC(CMasque* mask) {
  if (mask == nullptr) return nullptr;
  try {
    // Copies through the CMasque interface, so a mask of any implementation becomes an ICMasque
    // owned by the caller.
    return new ICMasque(*mask);
  } catch (...) {
    SceneEventLog::Scene(SceneEventLog::kFatalException, "CMasque.CMASQUE_DuplicateMasqueC");
    return nullptr;
  }
}

// Returns 0 on success, for null and after a caught exception alike; only the event log tells them
// apart.
int CMASQUE_CloseMasqueC(CMasque* mask) {
  try {
    delete mask;
    return 0;
  } catch (...) {
    SceneEventLog::Scene(SceneEventLog::kFatalException, "CMasque.CMASQUE_CloseMasqueC");
    return 0;
  }
}
