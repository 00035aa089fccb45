/*
 * Checks the road geometry against values worked out by hand. A table of row and column cases runs
 * on one fixed calibration, a second test ties the squared and ground-level variants to the
 * general methods, and the last one takes a geometry through the C entry points, from creation and
 * duplication to closing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "SceneEventRecorder.h"
#include "SceneFixtures.h"
#include "imaging/ICGeo.h"

namespace {

struct GeoCase {
  const char* what;
  // A lambda without captures converts to this plain function pointer; a table entry that captured
  // something would not compile.
  double (*compute)(CGeo& geo);
  double expected;
};

// Ground distance follows 1000 / (row - 100), and a height h scales it by 1 - h / H with H = 1:
// row 200 gives 10, or 5 at height 0.5. A lateral offset follows (column - 320) / (0.01 * (row -
// 100)) with the same scaling: column 340 on row 300 gives 20 / 2 = 10, then 5.
const GeoCase kStraightRoad[] = {
    {"distance of row 200", [](CGeo& g) { return g.DistanceLigne(200, 0.0); }, 10.0},
    {"distance of row 200 at height 0.5", [](CGeo& g) { return g.DistanceLigne(200, 0.5); }, 5.0},
    {"distance of row 600", [](CGeo& g) { return g.DistanceLigne(600, 0.0); }, 2.0},
    {"length between rows 150 and 200", [](CGeo& g) { return g.LongueurEntreLignes(150, 200, 0.0); }, 10.0},
    {"length between rows 200 and 150", [](CGeo& g) { return g.LongueurEntreLignes(200, 150, 0.0); }, -10.0},
    {"lateral offset right of centre", [](CGeo& g) { return g.DecalageLateral(200, 330, 0.0); }, 10.0},
    {"lateral offset left of centre", [](CGeo& g) { return g.DecalageLateral(200, 310, 0.0); }, -10.0},
    {"lateral offset at height 0.5", [](CGeo& g) { return g.DecalageLateral(300, 340, 0.5); }, 5.0},
    {"width of 10 pixels on row 200", [](CGeo& g) { return g.LargeurLigne(200, 10, 0.0); }, 10.0},
    {"points along the centre column", [](CGeo& g) { return g.DistancePoints(200, 320, 150, 320); }, 10.0},
    {"points in the other order", [](CGeo& g) { return g.DistancePoints(150, 320, 200, 320); }, 10.0},
    // Each point's lateral offset comes from its own row: 20 at row 200, 0 at row 150, 10 apart in depth.
    {"points off the centre", [](CGeo& g) { return g.DistancePoints(200, 340, 150, 320); }, std::sqrt(500.0)},
};

TEST(ICGeo, StraightRoadDistancesAtKnownRows) {
  ICGeo geo(GeoCalibration{100.0, 1000.0, 0.01, 1.0, 320, 479, 639});
  for (const GeoCase& c : kStraightRoad) EXPECT_NEAR(c.compute(geo), c.expected, 1e-9) << c.what;
}

TEST(ICGeo, SquaredDistanceMatchesTheDistanceOnTheRoad) {
  ICGeo geo(scene::Calibration());
  EXPECT_NEAR(geo.DistancePointsCarre(200, 320, 150, 320), 100.0, 1e-9);
  EXPECT_NEAR(geo.DistancePointsCarre(200, 340, 150, 320), 500.0, 1e-9);
  EXPECT_NEAR(geo.DistanceLigneSol(300), geo.DistanceLigne(300, 0.0), 1e-12);
  EXPECT_NEAR(geo.DecalageLateralSol(300, 250), geo.DecalageLateral(300, 250, 0.0), 1e-12);
}

TEST(ICGeo, EntryPointsCopyTheRecord) {
  SceneEventRecorder events;
  ICGeo* geo = CGEO_CreateGeoC(GeoCalibration{50.0, 200.0, 0.5, 2.0, 160, 239, 319});
  ASSERT_NE(geo, nullptr);
  EXPECT_EQ(geo->GetDerniereLigne(), 239);
  EXPECT_EQ(geo->GetDerniereColonne(), 319);
  EXPECT_EQ(geo->GetHauteur(), 2.0);
  // H = 2 halves distances at height 1.
  EXPECT_NEAR(geo->DistanceLigne(150, 1.0), 1.0, 1e-12);

  ICGeo* copy = CMASQUE_DuplicateGeoC(geo);
  ASSERT_NE(copy, nullptr);
  // The copy is used after its source is closed, so it must hold its own calibration: row 150
  // still gives 200 / (150 - 50) = 2, and column 170 gives 10 / (0.5 * 100) = 0.2.
  EXPECT_EQ(CGEO_CloseGeoC(geo), 0);
  EXPECT_NEAR(copy->DistanceLigne(150, 0.0), 2.0, 1e-12);
  EXPECT_NEAR(copy->DecalageLateral(150, 170, 0.0), 0.2, 1e-12);
  EXPECT_EQ(CGEO_CloseGeoC(copy), 0);

  EXPECT_EQ(CMASQUE_DuplicateGeoC(nullptr), nullptr);
  EXPECT_EQ(CGEO_CloseGeoC(nullptr), 0);
  EXPECT_TRUE(events.All().empty());
}

}  // namespace
