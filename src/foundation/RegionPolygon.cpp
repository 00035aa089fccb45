#include "foundation/RegionPolygon.h"

#include <algorithm>

RegionPolygon* CreatePolygonRegion(int count, const PolygonPoint* points) {
  RegionPolygon* region = new RegionPolygon{0, nullptr};
  if (count > 0 && points != nullptr) {
    region->points = new PolygonPoint[count];
    std::copy(points, points + count, region->points);
    region->count = count;
  }
  return region;
}

bool PointInPolygonRegion(int x, int y, const RegionPolygon* region) {
  // One or two points enclose no area; the crossing rule alone could still count a point between them.
  if (region == nullptr || region->count < 3 || region->points == nullptr) return false;
  const PolygonPoint* p = region->points;
  bool inside = false;
  for (int i = 0, j = region->count - 1; i < region->count; j = i++) {
    if ((y < p[i].y) != (y < p[j].y)) {
      // 64-bit product: lane outlines at image scale fit 32 bits, larger coordinates must not overflow.
      const int64_t crossing = p[i].x + (static_cast<int64_t>(p[j].x) - p[i].x) * (static_cast<int64_t>(y) - p[i].y) /
                                            (static_cast<int64_t>(p[j].y) - p[i].y);
      if (x < crossing) inside = !inside;
    }
  }
  return inside;
}

void DeletePolygonRegion(RegionPolygon* region) {
  if (region == nullptr) return;
  delete[] region->points;
  delete region;
}
