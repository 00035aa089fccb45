#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "foundation/RegionPolygon.h"

namespace {

struct Region {
  explicit Region(const std::vector<PolygonPoint>& points)
      : region(CreatePolygonRegion(static_cast<int>(points.size()), points.data())) {}
  ~Region() { DeletePolygonRegion(region); }
  RegionPolygon* region;
};

struct Probe {
  int x;
  int y;
  bool inside;
};

void ExpectProbes(const std::vector<PolygonPoint>& points, const std::vector<Probe>& probes) {
  Region r(points);
  for (const Probe& p : probes) {
    EXPECT_EQ(PointInPolygonRegion(p.x, p.y, r.region), p.inside) << "(" << p.x << ", " << p.y << ")";
  }
}

}  // namespace

TEST(RegionPolygon, SquareInsideOutsideAndEdges) {
  ExpectProbes({{0, 0}, {10, 0}, {10, 10}, {0, 10}},
               {{5, 5, true}, {15, 5, false}, {5, -1, false}, {-1, 5, false}, {5, 11, false},
                {0, 5, true},     // left edge counts
                {10, 5, false},   // right edge does not
                {5, 0, true},     // first coordinate axis edge at the low end counts
                {5, 10, false},   // and at the high end does not
                {0, 0, true}, {10, 10, false}});
}

TEST(RegionPolygon, ConvexTriangle) {
  ExpectProbes({{0, 0}, {20, 0}, {10, 20}},
               {{10, 10, true}, {10, 1, true}, {3, 10, false}, {17, 10, false}, {10, 18, true}, {10, 21, false}});
}

TEST(RegionPolygon, ConcaveShapeLeavesItsNotchOutside) {
  // A U: two arms rising from a base, the notch between them.
  ExpectProbes({{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}},
               {{5, 20, true}, {25, 20, true}, {15, 5, true}, {15, 20, false}, {15, 29, false}, {35, 20, false},
                {15, 31, false}});
}

TEST(RegionPolygon, DegenerateRegionsContainNothing) {
  ExpectProbes({{5, 5}}, {{5, 5, false}});
  // With two points the crossings at both ends could disagree after rounding; still nothing inside.
  ExpectProbes({{0, 0}, {3, 2}}, {{1, 1, false}, {2, 1, false}, {0, 1, false}});
  ExpectProbes({}, {{0, 0, false}});
  EXPECT_FALSE(PointInPolygonRegion(0, 0, nullptr));
  RegionPolygon* none = CreatePolygonRegion(-3, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->count, 0);
  EXPECT_FALSE(PointInPolygonRegion(0, 0, none));
  DeletePolygonRegion(none);
  DeletePolygonRegion(nullptr);
}

TEST(RegionPolygon, LargeCoordinatesDoNotOverflow) {
  // (x_j - x_i) * (y - y_i) exceeds 32 bits here.
  ExpectProbes({{-100000, -100000}, {100000, -100000}, {100000, 100000}, {-100000, 100000}},
               {{0, 0, true}, {99999, 99999, true}, {100001, 0, false}});
  ExpectProbes({{0, 0}, {200000, 100000}, {0, 100000}},
               {{1000, 99000, true}, {199000, 99000, false}, {100000, 40000, false}, {50000, 40000, true}});
  // Outlines that span the whole int range: each difference takes 33 bits and the product more than 64.
  const int lo = INT_MIN;
  const int hi = INT_MAX;
  ExpectProbes({{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}},
               {{0, 0, true}, {hi - 1, hi - 1, true}, {lo, 0, true}, {hi, 0, false}});
  ExpectProbes({{lo, lo}, {hi, hi}, {lo, hi}}, {{lo + 1, hi - 1, true}, {hi - 1, lo + 1, false}});
}

TEST(RegionPolygon, KeepsItsOwnCopyOfThePoints) {
  std::vector<PolygonPoint> points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  Region r(points);
  points.assign(4, PolygonPoint{0, 0});
  EXPECT_TRUE(PointInPolygonRegion(5, 5, r.region));
}
