// Works out the left and right neighbour of every lane of a scene configuration from the lanes' outlines,
// preferring by lane type; replaces whatever LaneIdLeft and LaneIdRight held. Stateless.
#pragma once

#include "foundation/RegionPolygon.h"
#include "imaging/ICMasque.h"

struct Dai2Config;
struct Dai2LaneConfig;

class LaneAdjacency {
 public:
  enum Decision { kNone = 0, kLeft = 1, kRight = 2 };

  // Fills LaneIdLeft and LaneIdRight of every lane (-1 for none). Returns 1 (0 for a null record).
  static int Run(Dai2Config* config);

  // Where lane M lies relative to lane K when both descriptions are widened to percent; the outlines are the
  // lanes' unwidened outlines.
  static Decision compare(const RegionPolygon* outlineK, const RegionPolygon* outlineM, const MasqueSegments& k,
                          const Dai2LaneConfig& laneK, const MasqueSegments& m, const Dai2LaneConfig& laneM,
                          int percent);

  // Preference of a candidate's type as a neighbour of a lane's type (0 for types outside the table).
  static int Priority(int laneType, int candidateType);

  // The lane's outline: left ends of segments 0..n-1, then right ends n-1..0, points as (row, column).
  // Null for a description without segments; free with DeletePolygonRegion.
  static RegionPolygon* Outline(const MasqueSegments& description);
};

// Scales every segment about its midpoint to percent of its length, in integer arithmetic.
// 0 for a description without segments (or an invalid count), else 1.
int WidenSegmentsPercent(MasqueSegments* description, int percent);
// True when (row, column) lies inside the outline.
bool IsPointInLane(int row, int column, const RegionPolygon* outline);
