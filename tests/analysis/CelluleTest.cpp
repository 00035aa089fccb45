#include "analysis/parking/Cellule.h"

#include <gtest/gtest.h>

#include <memory>

#include "FakeMetricGrid.h"
#include "analysis/parking/CRef.h"
#include "analysis/parking/StopTracker.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/SystemDateTime.h"
#include "TempRoot.h"

namespace {

float Grey(ICFenetre<Fixed_t>& w, int row, int col) { return FixToFloat(w.GetPixel(row, col).Raw(), 10); }

class CelluleTest : public ::testing::Test {
 protected:
  static constexpr int kRows = 8;
  static constexpr int kCols = 10;

  CelluleTest() : scopedClock_(&clock_), grid_(24, kCols) { lane_.init(24, kCols); }

  SystemDateTime Now() {
    SystemDateTime now;
    GetSystemDateTime(&now);
    return now;
  }

  // A cell of the 24 x 10 grid; its background period starts initAgoSec before now.
  std::unique_ptr<Cellule> MakeCell(int firstRow, int initPeriodSec, int initAgoSec, int updatePeriod = 1,
                                    int frameRate = 1, float nearDistance = 0.0f) {
    StopTuning stop = CellStopTuning();
    stop.updatePeriodFrames = updatePeriod;
    SystemDateTime initStart;
    Now().SubtractSeconds(initAgoSec, &initStart);
    const ImagePoint c[4] = {FakeMetricGrid::PointOf(firstRow, 0), FakeMetricGrid::PointOf(firstRow, kCols - 1),
                             FakeMetricGrid::PointOf(firstRow + 7, 0),
                             FakeMetricGrid::PointOf(firstRow + 7, kCols - 1)};
    // 7 m long (grid rows 1 m apart), 5 m wide.
    return std::make_unique<Cellule>(1, 3, stop, parking_test::History(false), 2, firstRow, 0, kRows, kCols,
                                     initPeriodSec, frameRate, c[0].row, c[0].col, c[1].row, c[1].col, c[2].row,
                                     c[2].col, c[3].row, c[3].col, 7.0f, 5.0f, "", &nearDistance, &grid_, nullptr,
                                     initStart);
  }

  // One second passes and the cell sees the drawn picture.
  void Step(Cellule* cell, bool occlusion = false) {
    clock_.Advance(1000000000LL);
    grid_.Echantillonner2DEx(nullptr, &lane_);
    cell->update(&lane_, occlusion, Now());
  }

  ManualTimeSource clock_;
  ScopedClock scopedClock_;
  FakeMetricGrid grid_;
  ICFenetre<Fixed_t> lane_;
};

TEST_F(CelluleTest, BackgroundFollowsSlowlyDuringInitAndSlowerAfter) {
  struct Case {
    int updatePeriod;
    int frameRate;
    int initPeriodSec;
    int elapsedSec;  // at the update
    float coefficient;
  };
  const Case cases[] = {
      {1, 1, 10, 5, 1.0f / 20}, {1, 1, 10, 10, 1.0f / 20}, {1, 1, 10, 11, 1.0f / 360},
      {2, 1, 10, 5, 2.0f / 20}, {5, 5, 10, 30, 1.0f / 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "N=" << c.updatePeriod << " fps=" << c.frameRate << " elapsed="
                                    << c.elapsedSec);
    auto cell = MakeCell(8, c.initPeriodSec, c.elapsedSec - 1, c.updatePeriod, c.frameRate);
    grid_.Fill(228);
    Step(cell.get());
    const float expected = 128.0f + c.coefficient * 100.0f;
    EXPECT_NEAR(Grey(cell->getCellMean(), 0, 0), expected, 0.3f);
    EXPECT_NEAR(Grey(cell->getCellMean(), kRows - 1, kCols - 1), expected, 0.3f);
  }
}

TEST_F(CelluleTest, ConfirmedStopIsMeasuredAgainstTheBackground) {
  auto cell = MakeCell(8, 1, 100);
  EXPECT_NEAR(cell->getCorrectedArea(), 70.0f * 58 / 60 / 10 * 5, 1e-3);
  // A vehicle on cell rows 2-5, columns 3-7; a pixel near the change level beside it.
  grid_.Fill(128);
  grid_.Draw(8 + 2, 3, 4, 5, 200);
  grid_.Draw(8 + 3, 1, 1, 1, 138);

  float surface = -1.0f;
  int rowCount = -1;
  bool shortCell = false;
  for (int i = 0; i < 4; ++i) {
    Step(cell.get());
    // Tracked from the second update on, but not measured before it is confirmed.
    EXPECT_EQ(cell->getResults(&surface, &rowCount, &shortCell), static_cast<float>(i)) << "update " << i + 1;
    EXPECT_EQ(surface, 0.0f);
  }
  Step(cell.get());  // still for more than 3 s: confirmed
  EXPECT_EQ(cell->getResults(&surface, &rowCount, &shortCell), 4.0f);
  // Spans 3 rows x 4 columns: L = 3 * 7 * 10 / 8 = 26.25, V = 26.25 * 58 / 60, surface = V / 10 * (4 * 5 / 10).
  EXPECT_NEAR(surface, 26.25f * 58 / 60 / 10 * 2, 1e-4);
  EXPECT_EQ(rowCount, 5);
  EXPECT_TRUE(shortCell);  // a linear lane: every band is as long as the first

  int r0, r1, c0, c1;
  cell->getExtent(&r0, &r1, &c0, &c1);
  EXPECT_EQ(r0, 10);
  EXPECT_EQ(r1, 13);
  EXPECT_EQ(c0, 3);
  EXPECT_EQ(c1, 7);

  // Stored upside down; the pixel 10 grey levels off stays out.
  ICFenetre<unsigned char>& mask = cell->getDiffMask();
  for (int i = 0; i < kRows; ++i) {
    for (int j = 0; j < kCols; ++j) {
      const bool inBlock = i >= 2 && i <= 5 && j >= 3 && j <= 7;
      EXPECT_EQ(mask.GetPixel(kRows - 1 - i, j), inBlock ? 200 : 0) << i << "," << j;
    }
  }

  Step(cell.get());
  EXPECT_EQ(cell->getResults(&surface, nullptr, nullptr), 5.0f);
  EXPECT_NEAR(surface, 26.25f * 58 / 60 / 10 * 2, 1e-4);  // the stop keeps its surface
}

// The update's own blend counts: the changed pixels of a confirming update are those that differ from the
// background that already holds this update's image.
TEST_F(CelluleTest, ConfirmingUpdateMeasuresAgainstItsOwnBackground) {
  // 36 s per update: the background moves by 36 / 360 of the difference at each, and a candidate started at
  // the second update is long enough at the third.
  auto cell = MakeCell(8, 1, 100, 36);
  grid_.Fill(128);
  grid_.Draw(8 + 2, 3, 4, 5, 200);
  grid_.Draw(8 + 3, 1, 1, 1, 141);  // 13 levels off; 10.53 after two blends, 9.48 after three
  for (int i = 0; i < 2; ++i) Step(cell.get());
  ASSERT_GT(141.0f - Grey(cell->getCellMean(), 3, 1), 10.0f);
  float surface = 0.0f;
  Step(cell.get());
  ASSERT_EQ(cell->getResults(&surface, nullptr, nullptr), 72.0f);  // confirmed now
  ASSERT_LE(141.0f - Grey(cell->getCellMean(), 3, 1), 10.0f);
  EXPECT_EQ(cell->getDiffMask().GetPixel(kRows - 1 - 3, 1), 0);
  int r0, r1, c0, c1;
  cell->getExtent(&r0, &r1, &c0, &c1);
  EXPECT_EQ(c0, 3);
  EXPECT_NEAR(surface, 26.25f * 58 / 60 / 10 * 2, 1e-4);
}

TEST_F(CelluleTest, ConfirmedStopWithoutChangedPixelsCountsOneSquareMetre) {
  auto cell = MakeCell(8, 1, 100);
  // Textured (present) but never more than 6 grey levels from the background.
  for (int i = 0; i < 24; i += 2) grid_.Draw(i, 0, 1, kCols, 122);
  for (int i = 1; i < 24; i += 2) grid_.Draw(i, 0, 1, kCols, 134);
  float surface = 0.0f;
  float duration = 0.0f;
  for (int i = 0; i < 5; ++i) {
    Step(cell.get());
    duration = cell->getResults(&surface, nullptr, nullptr);
  }
  ASSERT_EQ(duration, 4.0f);
  EXPECT_EQ(surface, 1.0f);
  int r0, r1, c0, c1;
  cell->getExtent(&r0, &r1, &c0, &c1);
  EXPECT_EQ(r0, 8);
  EXPECT_EQ(r1, 8);
  EXPECT_EQ(c0, 0);
  EXPECT_EQ(c1, 0);
}

TEST_F(CelluleTest, SimulatedOcclusionShowsTheTrackerStripes) {
  auto cell = MakeCell(0, 1, 100);
  grid_.Fill(128);
  Step(cell.get());
  EXPECT_EQ(cell->getTracker().getStandardDeviation(), 0);
  Step(cell.get(), true);
  EXPECT_GT(cell->getTracker().getStandardDeviation(), 100);
  // The background keeps following the real image.
  EXPECT_NEAR(Grey(cell->getCellMean(), 0, 0), 128.0f, 0.3f);
}

TEST_F(CelluleTest, ResetRestartsBackgroundAndStop) {
  auto cell = MakeCell(8, 1, 100);
  grid_.Fill(128);
  grid_.Draw(8 + 2, 3, 4, 5, 200);
  for (int i = 0; i < 5; ++i) Step(cell.get());
  float surface = 0.0f;
  ASSERT_EQ(cell->getResults(&surface, nullptr, nullptr), 4.0f);
  ASSERT_GT(Grey(cell->getCellMean(), 2, 3), 128.5f);

  cell->reset();
  EXPECT_EQ(Grey(cell->getCellMean(), 2, 3), 128.0f);
  EXPECT_EQ(cell->getDiffMask().GetPixel(kRows - 1 - 2, 3), 0);
  EXPECT_EQ(cell->getLibrary().getShapeCount(), 1);  // the library keeps what it learnt
  int r0, r1, c0, c1;
  cell->getExtent(&r0, &r1, &c0, &c1);
  EXPECT_EQ(r0, 8);
  EXPECT_EQ(c1, 0);
}

TEST_F(CelluleTest, ShortCellComparesWithTheLanesFirstBand) {
  // Rows 1 m apart at the start of the lane, then growing: d(k) = 10 k^2.
  grid_.distance = [](int k) { return 10.0 * k * k; };
  struct Case {
    int firstRow;
    bool isShort;
  };
  // First band 490; band at row 8: 2250 - 640 = 1610 <= 1960; at row 16: 5290 - 2560 = 2730 > 1960.
  for (const Case c : {Case{0, true}, Case{8, true}, Case{16, false}}) {
    EXPECT_EQ(MakeCell(c.firstRow, 1, 100)->isShortCell(), c.isShort) << c.firstRow;
  }
}

}  // namespace
