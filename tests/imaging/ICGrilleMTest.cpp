#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "GrilleTestImages.h"
#include "SceneEventRecorder.h"
#include "SceneFixtures.h"
#include "imaging/ICFenetre.h"
#include "imaging/ICGrilleM.h"

namespace {

struct GridDeleter {
  void operator()(CGrilleM* g) const { CGRILLEM_CloseGrilleC(g); }
};
using GridPtr = std::unique_ptr<CGrilleM, GridDeleter>;

class ICGrilleMTest : public ::testing::Test {
 protected:
  GridPtr Grid(const MasqueSegments& lane, int rowSpacing, int columnSpacing, int columnCount, int useful = 0) {
    ICMasque mask(lane);
    return GridPtr(CGRILLEM_CreateGrilleC(&mask, &geo_, rowSpacing, columnSpacing, columnCount, &useful));
  }

  ICGeo geo_{scene::Calibration()};
  SceneEventRecorder events_;
};

TEST_F(ICGrilleMTest, RowsAreEquallySpacedInRoadLength) {
  GridPtr g = Grid(scene::StraightLane({400, 200}), 1, 10, 0);
  ASSERT_NE(g, nullptr);
  // Row k is the first pixel up the centre line at least k units beyond row 400 (distance 1000/(r-100)).
  const int rows[] = {400, 330, 287, 257, 236, 220, 207};
  ASSERT_EQ(g->GetNbLignes(), 7);
  // 40 units wide at spacing 10: fix(4 + 0.5) + 1 points per row.
  ASSERT_EQ(g->GetNbColonnes(), 5);
  EXPECT_EQ(g->GetPas(), 1);
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(g->GetDistanceLigne(k), static_cast<double>(k)) << k;
    EXPECT_EQ(g->GetPointMilieu(k).row, rows[k]) << k;
    EXPECT_NEAR(g->GetPointMilieu(k).col, 320, 1) << k;
    EXPECT_NEAR(g->GetPoint(k, 0).col, scene::LeftCol(rows[k]), 1) << k;
    EXPECT_NEAR(g->GetPoint(k, 4).col, scene::RightCol(rows[k]), 1) << k;
    EXPECT_EQ(g->GetPoint(k, 4).row, rows[k]);
  }
  EXPECT_EQ(g->GetPoint(0, 1), (ImagePoint{400, 290}));
  EXPECT_EQ(g->GetLigneLimite(), 6);
  EXPECT_EQ(g->GetPoint(7, 0), kNoPoint);
  EXPECT_EQ(g->GetDistanceLigne(7), 0.0);
  EXPECT_EQ(g->GetDistanceLigne(-1), 0.0);
}

TEST_F(ICGrilleMTest, ColumnCountRules) {
  struct Case {
    int columnSpacing, columnCount, useful, expected;
  };
  const Case cases[] = {
      {0, 2, 0, 3},    // a given count below 3 is raised
      {0, 7, 0, 7},    // a given count is kept
      {100, 0, 0, 3},  // a spacing wider than the lane
      {10, 0, 20, 3},  // half the width: fix(2 + 0.5) + 1
      {5, 0, 20, 5},   // fix(4 + 0.5) + 1
  };
  for (const Case& c : cases) {
    GridPtr g = Grid(scene::StraightLane({400, 200}), 1, c.columnSpacing, c.columnCount, c.useful);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetNbColonnes(), c.expected) << c.columnSpacing << "/" << c.columnCount << "/" << c.useful;
  }
  // A useful width of 20 of 40 units keeps the middle half of each row.
  GridPtr half = Grid(scene::StraightLane({400, 200}), 1, 10, 0, 20);
  EXPECT_EQ(half->GetPoint(0, 0), (ImagePoint{400, 290}));
  EXPECT_EQ(half->GetPoint(0, 2), (ImagePoint{400, 350}));

  // Neither a spacing nor a count: the constructor throws, the entry point answers null.
  ICMasque mask(scene::StraightLane({400, 200}));
  EXPECT_THROW(ICGrilleM(mask, geo_, 1, 0, 0, nullptr), ImagingError);
  events_.Clear();
  EXPECT_EQ(CGRILLEM_CreateGrilleC(&mask, &geo_, 1, 0, 0, nullptr), nullptr);
  ASSERT_EQ(events_.All().size(), 1u);
  EXPECT_EQ(events_.All()[0].code, SceneEventLog::kSystemException);
}

TEST_F(ICGrilleMTest, RowsTooCloseToTheirPredecessorAreSkipped) {
  // Near the horizon one pixel spans several units: successive targets land on the same pixel pair.
  GridPtr g = Grid(scene::StraightLane({400, 110}), 1, 10, 0);
  ASSERT_NE(g, nullptr);
  const int n = g->GetNbLignes();
  const int limit = g->GetLigneLimite();
  ASSERT_GT(limit, 0);
  ASSERT_LT(limit, n - 1);
  // The limit counts the rows built before the first skip: their distances are still 0, 1, 2, ...
  for (int k = 0; k < limit; ++k) EXPECT_EQ(g->GetDistanceLigne(k), k) << k;
  EXPECT_GT(g->GetDistanceLigne(limit), limit);
  // Past the first skip, distances keep their nominal values: they jump over the skipped rows.
  EXPECT_GT(g->GetDistanceLigne(n - 1), n - 1);
  for (int k = 1; k < n; ++k) {
    EXPECT_LT(g->GetPointMilieu(k).row, g->GetPointMilieu(k - 1).row) << k;
    EXPECT_GT(g->GetDistanceLigne(k), g->GetDistanceLigne(k - 1)) << k;
  }
}

TEST_F(ICGrilleMTest, TheRowTableHoldsAtMost576Rows) {
  // A tall image whose rows are at most 2 pixels apart from row 1900 up: some 850 rows, more than the table holds.
  ICGeo tall(GeoCalibration{100.0, 1620000.0, 0.01, 1.0, 320, 1999, 639});
  ICMasque mask(scene::Lane({{1900, 300, 1900, 340}, {200, 318, 200, 322}}));
  int useful = 0;
  GridPtr g(CGRILLEM_CreateGrilleC(&mask, &tall, 1, 0, 3, &useful));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->GetNbLignes(), ICGrilleM::kMaxRows);
}

TEST_F(ICGrilleMTest, UnusableMasks) {
  // Midpoints level on one row while the borders run mostly along the rows: every interval is abandoned.
  const MasqueSegments level = scene::Lane({{320, 300, 280, 340}, {220, 290, 380, 370}});
  EXPECT_EQ(Grid(level, 1, 10, 0), nullptr);
  ASSERT_EQ(events_.All().size(), 1u);
  EXPECT_EQ(events_.All()[0].module, "VN_Scene");
  EXPECT_EQ(events_.All()[0].text, " Error in ICGrilleM::CalculerGrilleLig : mask unusable");
  EXPECT_EQ(events_.All()[0].code, SceneEventLog::kSystemException);

  // The same first interval followed by a usable segment: the construction goes on from segment 0.
  events_.Clear();
  GridPtr skipped = Grid(scene::Lane({{320, 300, 280, 340}, {220, 290, 380, 370}, {200, 300, 200, 340}}), 1, 10, 0);
  ASSERT_NE(skipped, nullptr);
  EXPECT_GT(skipped->GetNbLignes(), 1);
  EXPECT_TRUE(events_.All().empty());

  // One segment: a grid without rows, as the detector expects, and no event.
  GridPtr one = Grid(scene::StraightLane({400}), 1, 10, 0);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->GetNbLignes(), 0);
  EXPECT_EQ(static_cast<ICGrilleM*>(one.get())->CalculerGrilleLig(), 0);
  EXPECT_TRUE(events_.All().empty());

  // A row spacing of 0 would never move along the lane.
  EXPECT_EQ(Grid(scene::StraightLane({400, 200}), 0, 10, 0), nullptr);
  EXPECT_TRUE(events_.NoneFatal());
}

TEST_F(ICGrilleMTest, DistanceLookupAndTruncation) {
  GridPtr g = Grid(scene::StraightLane({400, 200}), 1, 10, 0);
  ASSERT_EQ(g->GetNbLignes(), 7);
  struct Lookup {
    unsigned distance;
    int row;
  };
  for (const Lookup& l : {Lookup{0, 0}, Lookup{3, 3}, Lookup{6, 6}, Lookup{7, 6}, Lookup{1000, 6}}) {
    unsigned d = l.distance;
    int row = -5;
    EXPECT_EQ(g->GetLigneDistance(&d, &row), 1);
    EXPECT_EQ(row, l.row) << l.distance;
  }
  EXPECT_EQ(g->GetLigneDistance(nullptr, nullptr), 0);

  g->TronquerDistance(6);
  EXPECT_EQ(g->GetNbLignes(), 7);
  g->TronquerDistance(3);  // rows before 3, less the last of them
  EXPECT_EQ(g->GetNbLignes(), 2);
  EXPECT_EQ(g->GetPoint(2, 0), kNoPoint);
  g->TronquerDistance(0);
  EXPECT_EQ(g->GetNbLignes(), 0);
}

TEST_F(ICGrilleMTest, SamplingIntoAFixedPointWindow) {
  GridPtr g = Grid(scene::StraightLane({400, 200}), 1, 10, 0);
  ICFenetre<Fixed_t>* w = CFENETREFRACT16_Create(g->GetNbLignes(), g->GetNbColonnes());
  // The analysis image is half the mask frame: point (r, c) reads pixel (r / 2, c / 2).
  grille_test::RecordPtr image = grille_test::GreyImage(240, 320, 2);
  ASSERT_EQ(g->Echantillonner2DEx(image.get(), w), 1);
  for (int i = 0; i < g->GetNbLignes(); ++i)
    for (int j = 0; j < g->GetNbColonnes(); ++j) {
      const ImagePoint p = g->GetPoint(i, j);
      EXPECT_EQ(w->GetPixel(i, j), Fixed_t::FromInt(grille_test::Grey(p.row / 2, p.col / 2))) << i << "," << j;
    }
  CFENETREFRACT16_Close(w);
}

}  // namespace
