/*
 * Checks how LaneAdjacency fills in each lane's left and right neighbour ids, and the helpers
 * behind that choice. Scene lays out straight vertical lanes by column range, Run rewrites
 * LaneIdLeft and LaneIdRight inside that config, and the tests read them back by position in the
 * list, with -1 meaning no neighbour. Other tests call Priority, Outline, compare and
 * WidenSegmentsPercent directly, so a wrong neighbour can be traced to the ranking, the geometry
 * or the widening. The last ones feed unusable segment counts and extreme coordinates.
 */
#include "analysis/host/LaneAdjacency.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "analysis/common/MaskFormat.h"
#include "analysis/parking/Dai2Config.h"

namespace {

// Columns are in pixels and rows are fixed by Scene, so two lanes touch when one's rightCol equals
// the other's leftCol.
struct LaneAt {
  int id;
  int type;
  int leftCol;
  int rightCol;
};

// Vertical lanes from row 300 (near) to row 100 (far), between two columns.
std::unique_ptr<Dai2Config> Scene(const std::vector<LaneAt>& lanes) {
  auto config = std::make_unique<Dai2Config>();
  config->LaneCount = static_cast<int32_t>(lanes.size());
  for (size_t i = 0; i < lanes.size(); ++i) {
    Dai2LaneConfig& lane = config->Lanes[i];
    lane.LaneId = lanes[i].id;
    lane.LaneType = static_cast<uint8_t>(lanes[i].type);
    lane.LaneIdLeft = 99;  // stale values from the file
    lane.LaneIdRight = 99;
    const int rows[] = {300, 200, 100};
    lane.Segments.count = 3;
    for (int s = 0; s < 3; ++s) {
      lane.Segments.leftRow[s] = rows[s];
      lane.Segments.rightRow[s] = rows[s];
      lane.Segments.leftCol[s] = lanes[i].leftCol;
      lane.Segments.rightCol[s] = lanes[i].rightCol;
    }
  }
  return config;
}

// Lane 30 touches shoulder 20 at column 130, while lane 10 ends 30 columns further left at 100.
// Its left neighbour must still be 10, so being nearer does not settle the choice when the types
// rank differently.
TEST(LaneAdjacencyTest, HigherPriorityLaneReplacesANearerShoulder) {
  auto scene = Scene({{10, kLaneTypeLane, 0, 100},
                      {20, kLaneTypeShoulder, 100, 130},
                      {30, kLaneTypeLane, 130, 230},
                      {40, kLaneTypeLane, 230, 330}});
  ASSERT_EQ(LaneAdjacency::Run(scene.get()), 1);
  const Dai2LaneConfig& l1 = scene->Lanes[2];
  EXPECT_EQ(l1.LaneIdLeft, 10);
  EXPECT_EQ(l1.LaneIdRight, 40);
  // The shoulder itself sees both lanes beside it.
  EXPECT_EQ(scene->Lanes[1].LaneIdLeft, 10);
  EXPECT_EQ(scene->Lanes[1].LaneIdRight, 30);
  // The outermost lanes have nobody on that side. Scene preset both ids to 99, so reading -1
  // proves that Run overwrites old values even where it finds no neighbour.
  EXPECT_EQ(scene->Lanes[0].LaneIdLeft, -1);
  EXPECT_EQ(scene->Lanes[3].LaneIdRight, -1);
}

// The middle lane is left out in both directions: it gets no neighbours, and lanes 1 and 3 link to
// each other across its 100 columns.
TEST(LaneAdjacencyTest, NonTrafficLanesHaveAndAreNoNeighbours) {
  for (int type : {kLaneTypeLighting, kLaneTypeDisplay, kLaneTypeSystem}) {
    auto scene = Scene({{1, kLaneTypeLane, 0, 100}, {2, type, 100, 200}, {3, kLaneTypeLane, 200, 300}});
    ASSERT_EQ(LaneAdjacency::Run(scene.get()), 1);
    EXPECT_EQ(scene->Lanes[1].LaneIdLeft, -1) << type;
    EXPECT_EQ(scene->Lanes[1].LaneIdRight, -1) << type;
    // Its neighbours look past it.
    EXPECT_EQ(scene->Lanes[0].LaneIdRight, 3) << type;
    EXPECT_EQ(scene->Lanes[2].LaneIdLeft, 1) << type;
  }
}

// Lane 30 is a pedestrian lane, and PriorityTable shows its pairing with a traffic lane ranks 0.
// Lane 10 therefore cannot displace shoulder 20, which touches lane 30 at column 130, unlike in
// the first test.
TEST(LaneAdjacencyTest, LaneWithoutPreferencesKeepsTheFirstMet) {
  auto scene = Scene({{10, kLaneTypeLane, 0, 100},
                      {20, kLaneTypeShoulder, 100, 130},
                      {30, kLaneTypePedestrian, 130, 230}});
  ASSERT_EQ(LaneAdjacency::Run(scene.get()), 1);
  EXPECT_EQ(scene->Lanes[2].LaneIdLeft, 20);
  EXPECT_EQ(scene->Lanes[2].LaneIdRight, -1);
}

TEST(LaneAdjacencyTest, DistantLanesAreDecidedOnlyByLargeWidenings) {
  auto scene = Scene({{1, kLaneTypeLane, 0, 100}, {2, kLaneTypeLane, 200, 300}});
  Dai2LaneConfig& a = scene->Lanes[0];
  Dai2LaneConfig& b = scene->Lanes[1];
  RegionPolygon* outlineA = LaneAdjacency::Outline(a.Segments);
  RegionPolygon* outlineB = LaneAdjacency::Outline(b.Segments);
  ASSERT_NE(outlineA, nullptr);
  ASSERT_NE(outlineB, nullptr);
  // The lanes are centred on columns 50 and 250, each 50 wide to either side, with a gap from 100
  // to 200. On the scale of WidenSegmentsPercent, 200 takes lane 1 out to column 150, still short
  // of lane 2, while 400 takes it to 250, past lane 2's near edge.
  const struct {
    int percent;
    LaneAdjacency::Decision bSeenFromA;
  } cases[] = {{0, LaneAdjacency::kNone}, {100, LaneAdjacency::kNone}, {200, LaneAdjacency::kNone},
               {400, LaneAdjacency::kRight}, {500, LaneAdjacency::kRight}};
  for (const auto& c : cases) {
    EXPECT_EQ(LaneAdjacency::compare(outlineA, outlineB, a.Segments, a, b.Segments, b, c.percent), c.bSeenFromA)
        << c.percent;
  }
  // Swapping the arguments must mirror the answer: the decision says where the second lane lies as
  // seen from the first.
  EXPECT_EQ(LaneAdjacency::compare(outlineB, outlineA, b.Segments, b, a.Segments, a, 400), LaneAdjacency::kLeft);
  // The caller owns the polygons that Outline returns and has to free them.
  DeletePolygonRegion(outlineA);
  DeletePolygonRegion(outlineB);

  // Run must link the same pair without being given a percentage. a and b refer to lanes inside
  // the config, so they show its result directly.
  ASSERT_EQ(LaneAdjacency::Run(scene.get()), 1);
  EXPECT_EQ(a.LaneIdRight, 2);
  EXPECT_EQ(b.LaneIdLeft, 1);
}

TEST(LaneAdjacencyTest, ARightNeighbourIsNeverAlsoTheLeftOne) {
  // Two lanes share id 5: the one met first (on the right) blocks the same id on the left.
  auto scene = Scene({{1, kLaneTypeLane, 100, 200}, {5, kLaneTypeLane, 200, 300}, {5, kLaneTypeLane, 0, 100}});
  ASSERT_EQ(LaneAdjacency::Run(scene.get()), 1);
  EXPECT_EQ(scene->Lanes[0].LaneIdRight, 5);
  EXPECT_EQ(scene->Lanes[0].LaneIdLeft, -1);
}

TEST(LaneAdjacencyTest, LanesWithoutSegmentsAndBadCountsAreSafe) {
  auto scene = Scene({{1, kLaneTypeLane, 0, 100}, {2, kLaneTypeLane, 100, 200}, {3, kLaneTypeLane, 200, 300}});
  // A count of 0 and one beyond the arrays both make a lane unusable. Lane 1 keeps valid segments
  // but ends up with -1 on both sides, since neither other lane can be compared with it; Run still
  // reports success.
  scene->Lanes[1].Segments.count = 0;
  scene->Lanes[2].Segments.count = 1000;  // never read past the arrays
  ASSERT_EQ(LaneAdjacency::Run(scene.get()), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(scene->Lanes[i].LaneIdLeft, -1) << i;
    EXPECT_EQ(scene->Lanes[i].LaneIdRight, -1) << i;
  }
  EXPECT_EQ(LaneAdjacency::Run(nullptr), 0);
}

TEST(LaneAdjacencyTest, WidenSegmentsPercentScalesAboutTheMidpoint) {
  // The midpoint of 10 and 21 truncates to 15 and the half width to 5, which is then scaled: 50
  // percent gives 5 * 50 / 100 = 2, hence 17 and 13. 100 percent gives 20 and 10, not the original
  // 21, so widening by 100 is not an exact identity for odd widths.
  const struct {
    int percent;
    int right;
    int left;
  } cases[] = {{0, 15, 15}, {100, 20, 10}, {200, 25, 5}, {50, 17, 13}};
  for (const auto& c : cases) {
    MasqueSegments d{};
    d.count = 1;
    d.leftCol[0] = 10;
    d.rightCol[0] = 21;  // half width 11 / 2 = 5 after truncation
    d.leftRow[0] = 40;
    d.rightRow[0] = 40;
    ASSERT_EQ(WidenSegmentsPercent(&d, c.percent), 1);
    EXPECT_EQ(d.rightCol[0], c.right) << c.percent;
    EXPECT_EQ(d.leftCol[0], c.left) << c.percent;
    EXPECT_EQ(d.leftRow[0], 40);
  }
  MasqueSegments empty{};
  EXPECT_EQ(WidenSegmentsPercent(&empty, 100), 0);
}

// Rank belongs to the pair of types, not to one type: shoulder with refuge gives 2, shoulder with
// shoulder 1. The value 200 still fits the one-byte LaneType and must give 0.
TEST(LaneAdjacencyTest, PriorityTable) {
  EXPECT_EQ(LaneAdjacency::Priority(kLaneTypeLane, kLaneTypeLane), 4);
  EXPECT_EQ(LaneAdjacency::Priority(kLaneTypeShoulder, kLaneTypeShoulder), 1);
  EXPECT_EQ(LaneAdjacency::Priority(kLaneTypeShoulder, kLaneTypeRefuge), 2);
  EXPECT_EQ(LaneAdjacency::Priority(kLaneTypeRamp, kLaneTypeRamp), 3);
  EXPECT_EQ(LaneAdjacency::Priority(kLaneTypePedestrian, kLaneTypeLane), 0);
  EXPECT_EQ(LaneAdjacency::Priority(kLaneTypeLane, kLaneTypeSidewalk), 0);
  EXPECT_EQ(LaneAdjacency::Priority(200, kLaneTypeLane), 0);
}

}  // namespace

namespace {

// Coordinates come from masks that clients send: extreme values must not overflow the widening.
TEST(LaneAdjacencyTest, ExtremeCoordinatesAreSafe) {
  auto scene = Scene({{1, kLaneTypeLane, 0, 100}, {2, kLaneTypeLane, 100, 200}});
  for (int s = 0; s < 3; ++s) {
    scene->Lanes[1].Segments.leftCol[s] = INT32_MIN + 1;
    scene->Lanes[1].Segments.rightCol[s] = INT32_MAX;
    scene->Lanes[1].Segments.leftRow[s] = INT32_MAX;
    scene->Lanes[1].Segments.rightRow[s] = INT32_MIN;
  }
  ASSERT_EQ(LaneAdjacency::Run(scene.get()), 1);
  // The full int range has a width that does not fit in 32 bits, even before scaling by 5. Only
  // the direction and a minimum size are checked, so the exact limit stays open; the small case
  // after it pins ordinary scaling, where a half width of 10 becomes 50.
  MasqueSegments d{};
  d.count = 1;
  d.leftCol[0] = INT32_MIN;
  d.rightCol[0] = INT32_MAX;
  ASSERT_EQ(WidenSegmentsPercent(&d, 500), 1);
  EXPECT_GT(d.rightCol[0], 1000000);
  EXPECT_LT(d.leftCol[0], -1000000);
  d.leftCol[0] = -10;
  d.rightCol[0] = 10;
  ASSERT_EQ(WidenSegmentsPercent(&d, 500), 1);
  EXPECT_EQ(d.rightCol[0], 50);
  EXPECT_EQ(d.leftCol[0], -50);
}

}  // namespace
