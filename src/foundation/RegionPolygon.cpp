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
      // Each difference of two ints takes 33 bits, so their product needs more than 64: a client's outline
      // may hold any int. The quotient lies between the two x values and fits 64 bits again.
      using Wide = __int128;
      const int64_t crossing = static_cast<int64_t>(
          p[i].x + (static_cast<Wide>(p[j].x) - p[i].x) * (static_cast<Wide>(y) - p[i].y) /
                       (static_cast<Wide>(p[j].y) - p[i].y));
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
