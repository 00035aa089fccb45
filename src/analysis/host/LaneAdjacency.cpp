/*
 * Finds the lanes beside each lane by widening cross segments step by step until their ends fall
 * inside another lane's outline. Run builds one outline per lane, then at growing percentages asks
 * compare on which side each other lane lies, and Consider keeps or replaces the id held for that
 * side. The outlines stay unwidened and compare widens copies, so the configuration changes only
 * in its neighbour ids. Lane types rule some lanes out and rank the rest.
 */
#include "analysis/host/LaneAdjacency.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "analysis/common/MaskFormat.h"
#include "analysis/parking/Dai2Config.h"

namespace {

// Row: type of the lane whose neighbour is sought; column: type of the candidate. LANE, SHOULDER, REFUGE and
// RAMP only; every other pair is 0.
constexpr int kPriorityTypes = 4;
constexpr int kPriority[kPriorityTypes][kPriorityTypes] = {
    {4, 2, 1, 3},
    {4, 1, 2, 3},
    {4, 2, 1, 3},
    {4, 2, 1, 3},
};

// The last pass makes segments five times as long: ends 100 and 60 have midpoint 80 and half
// length 20, so they move to 180 and -20.
constexpr int kLastPercent = 500;
constexpr int kPercentStep = 20;

bool NeverNeighbour(int type) {
  return type == kLaneTypeLighting || type == kLaneTypeDisplay || type == kLaneTypeSystem;
}

bool ValidCount(const MasqueSegments& d) { return d.count >= 0 && d.count <= kMaxMasqueSegments; }

// Mask coordinates come from clients and may be anything an int holds. Far beyond any image, they are
// bounded so that the widening and the point-in-outline arithmetic cannot overflow.
constexpr int64_t kCoordinateLimit = 1 << 24;

int Bounded(int64_t value) {
  return static_cast<int>(std::min(kCoordinateLimit, std::max(-kCoordinateLimit, value)));
}

// Both halvings truncate, so an odd length loses a unit even at 100 percent: ends 5 and 2 become 4
// and 2. The 64-bit sums hold extreme int inputs until Bounded cuts the result.
void WidenPair(int* right, int* left, int percent) {
  const int64_t mid = (static_cast<int64_t>(*right) + *left) / 2;
  const int64_t half = percent * ((static_cast<int64_t>(*right) - *left) / 2) / 100;
  *right = Bounded(mid + half);
  *left = Bounded(mid - half);
}

int CountInside(const int* rows, const int* columns, int n, const RegionPolygon* outline) {
  int inside = 0;
  for (int i = 0; i < n; ++i) {
    if (PointInPolygonRegion(rows[i], columns[i], outline)) ++inside;
  }
  return inside;
}

// Takes the candidate when the side is still free, or when it is strictly preferred to the one chosen.
void Consider(int32_t* side, int* sidePriority, int candidateId, int priority) {
  // -1 marks a free side, so the first candidate is taken even at priority 0. For a type 0 lane, a
  // type 1 candidate (2) later gives way to a type 0 one (4), but a second type 0 candidate
  // changes nothing.
  if (*side == -1) {
    *side = candidateId;
    *sidePriority = priority;
  } else if (priority > *sidePriority) {
    *side = candidateId;
    *sidePriority = priority;
  }
}

}  // namespace

int LaneAdjacency::Priority(int laneType, int candidateType) {
  if (laneType < 0 || laneType >= kPriorityTypes || candidateType < 0 || candidateType >= kPriorityTypes) return 0;
  return kPriority[laneType][candidateType];
}

RegionPolygon* LaneAdjacency::Outline(const MasqueSegments& d) {
  if (!ValidCount(d) || d.count == 0) return nullptr;
  std::vector<PolygonPoint> points;
  points.reserve(2 * d.count);
  for (int i = 0; i < d.count; ++i) points.push_back({Bounded(d.leftRow[i]), Bounded(d.leftCol[i])});
  // Coming back along the right ends makes the points run once round the lane; in forward order
  // the edges would cross it.
  for (int i = d.count - 1; i >= 0; --i) points.push_back({Bounded(d.rightRow[i]), Bounded(d.rightCol[i])});
  return CreatePolygonRegion(static_cast<int>(points.size()), points.data());
}

LaneAdjacency::Decision LaneAdjacency::compare(const RegionPolygon* outlineK, const RegionPolygon* outlineM,
                                               const MasqueSegments& k, const Dai2LaneConfig& laneK,
                                               const MasqueSegments& m, const Dai2LaneConfig& laneM, int percent) {
  if (NeverNeighbour(laneK.LaneType) || NeverNeighbour(laneM.LaneType)) return kNone;
  if (!ValidCount(k) || !ValidCount(m)) return kNone;
  // Copies keep each percentage relative to the original lengths; widening in place would compound
  // from pass to pass.
  MasqueSegments wk = k;
  MasqueSegments wm = m;
  WidenSegmentsPercent(&wk, percent);
  WidenSegmentsPercent(&wm, percent);
  // Counts the signs that M lies left of K: K's left ends inside M and M's right ends inside K.
  // The count b mirrors it, so swapping the lanes swaps the answer. A tie, such as 0 to 0 without
  // contact, decides nothing.
  const int a = CountInside(wk.leftRow, wk.leftCol, wk.count, outlineM) +
                CountInside(wm.rightRow, wm.rightCol, wm.count, outlineK);
  const int b = CountInside(wk.rightRow, wk.rightCol, wk.count, outlineM) +
                CountInside(wm.leftRow, wm.leftCol, wm.count, outlineK);
  if (a == b) return kNone;
  return a > b ? kLeft : kRight;
}

int LaneAdjacency::Run(Dai2Config* config) {
  if (config == nullptr) return 0;
  const int n = config->LaneCount < 0 ? 0 : (config->LaneCount > kDai2MaxLanes ? kDai2MaxLanes : config->LaneCount);
  std::vector<RegionPolygon*> outlines(n, nullptr);
  for (int i = 0; i < n; ++i) outlines[i] = Outline(config->Lanes[i].Segments);
  for (int i = 0; i < n; ++i) {
    config->Lanes[i].LaneIdLeft = -1;
    config->Lanes[i].LaneIdRight = -1;
  }
  for (int ki = 0; ki < n; ++ki) {
    Dai2LaneConfig& k = config->Lanes[ki];
    int leftPriority = 0;
    int rightPriority = 0;
    // With the percentage outermost, a lane reached by less widening claims the side first and
    // keeps it against equal priorities. At 0 both ends of a segment fall on its midpoint, so a
    // equals b and no side is given yet.
    for (int percent = 0; percent <= kLastPercent; percent += kPercentStep) {
      for (int mi = 0; mi < n; ++mi) {
        if (mi == ki) continue;
        const Dai2LaneConfig& m = config->Lanes[mi];
        const Decision side = compare(outlines[ki], outlines[mi], k.Segments, k, m.Segments, m, percent);
        const int priority = Priority(k.LaneType, m.LaneType);
        // A lane already held on one side is not taken for the other, even if a wider pass tips
        // compare the other way.
        if (side == kLeft && m.LaneId != k.LaneIdRight) {
          Consider(&k.LaneIdLeft, &leftPriority, m.LaneId, priority);
        } else if (side == kRight && m.LaneId != k.LaneIdLeft) {
          Consider(&k.LaneIdRight, &rightPriority, m.LaneId, priority);
        }
      }
    }
  }
  for (RegionPolygon* outline : outlines) DeletePolygonRegion(outline);
  return 1;
}

int WidenSegmentsPercent(MasqueSegments* d, int percent) {
  if (d == nullptr || !ValidCount(*d) || d->count == 0) return 0;
  for (int i = 0; i < d->count; ++i) {
    WidenPair(&d->rightRow[i], &d->leftRow[i], percent);
    WidenPair(&d->rightCol[i], &d->leftCol[i], percent);
  }
  return 1;
}

bool IsPointInLane(int row, int column, const RegionPolygon* outline) {
  return PointInPolygonRegion(row, column, outline);
}
