// RegionPolygon: a closed polygon of integer points with a point-in-polygon test by crossing count.
// The test compares the point's first coordinate with each edge's crossing at its second; callers keep one order.
#pragma once

#include <cstdint>

struct PolygonPoint {
  int32_t x;
  int32_t y;
};

struct RegionPolygon {
  int32_t count;          // number of points
  PolygonPoint* points;   // owned, count entries
};

// A new region holding a copy of the points (none for a count below 1 or null points).
RegionPolygon* CreatePolygonRegion(int count, const PolygonPoint* points);
// True when (x, y) is inside. A point on a left or bottom edge can count as inside and one on a right or
// top edge as outside. A null region, or one of fewer than three points, contains nothing.
bool PointInPolygonRegion(int x, int y, const RegionPolygon* region);
// Frees the points and the region; null is ignored.
void DeletePolygonRegion(RegionPolygon* region);
