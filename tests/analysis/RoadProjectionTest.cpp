/*
 * Checks how ProjectGeometry derives a road projection from two horizontal axes and one vertical
 * axis, and how MakeGeoRecord stores such values for an image size. Most tests start from one
 * valid set of axes, whose results can be worked out by hand, and then alter it. A refused
 * projection returns 0 but still sets the unit factor.
 */
#include "analysis/parking/RoadProjection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "MaskTestSupport.h"
#include "analysis/parking/Dai2Config.h"

namespace {

// H1 at row 100, 100 wide; H2 at row 300, 300 wide; both 7 long (stored 70); V from row 120 to 280, 20 long.
std::unique_ptr<Dai2Config> Axes() {
  auto config = std::make_unique<Dai2Config>();
  config->AxisCount = 3;
  // The values are top, left, bottom, right and stored length.
  config->Axes[0] = {100, 100, 100, 200, 70.0};
  config->Axes[1] = {300, 50, 300, 350, 70.0};
  config->Axes[2] = {120, 150, 280, 160, 200.0};
  return config;
}

TEST(RoadProjectionTest, ProjectsTheThreeAxes) {
  auto config = Axes();
  RoadProjection projection{};
  ASSERT_EQ(ProjectGeometry(config.get(), &projection), 1);
  // Width over stored length is 100/70 at row 100 and 300/70 at row 300. The difference, 200/70,
  // over 200 rows gives 1/70 per row, and going back 70 rows x 100/70... the ratio reaches zero at
  // row 0, the horizon.
  EXPECT_NEAR(projection.widthSlope, 1.0 / 70.0, 1e-7);
  EXPECT_NEAR(projection.horizonRow, 0.0, 1e-3);
  // |200 / (1 / (0 - 280) + 1 / (120 - 0))| = 200 / (1/120 - 1/280)
  EXPECT_NEAR(projection.distanceScale, 200.0 / (1.0 / 120.0 - 1.0 / 280.0), 0.5);
  EXPECT_EQ(projection.unitFactor, 1.0);
}

TEST(RoadProjectionTest, TheStoredMaskGivesTheSameProjection) {
  XmlTree mask = LoadXmlFixture("mask_two_lanes.xml");
  ASSERT_NE(mask, nullptr);
  auto config = std::make_unique<Dai2Config>();
  ASSERT_TRUE(ReadDai2Config(mask.get(), Dai2ReadMode::kDetectionModule, config.get(), nullptr));
  RoadProjection projection{};
  ASSERT_EQ(ProjectGeometry(config.get(), &projection), 1);
  EXPECT_NEAR(projection.widthSlope, 1.0 / 70.0, 1e-7);
}

TEST(RoadProjectionTest, RefusesAxesThatAllowNoProjection) {
  struct Case {
    const char* name;
    void (*spoil)(Dai2Config*);
  } cases[] = {
      {"two axes only", [](Dai2Config* c) { c->AxisCount = 2; }},
      {"V flat", [](Dai2Config* c) { c->Axes[2].Bottom = c->Axes[2].Top; }},
      {"H1 and H2 on the same mean row",
       [](Dai2Config* c) {
         // H2 now slopes, but its mean row is (90 + 110) / 2 = 100, the same as H1, which leaves
         // no row distance to divide by.
         c->Axes[1].Top = 90;
         c->Axes[1].Bottom = 110;
       }},
      {"zero length", [](Dai2Config* c) { c->Axes[0].Length = 0.0; }},
      {"negative length", [](Dai2Config* c) { c->Axes[1].Length = -10.0; }},
      {"zero width", [](Dai2Config* c) { c->Axes[1].Right = c->Axes[1].Left; }},
      {"same width per length", [](Dai2Config* c) { c->Axes[1].Right = c->Axes[1].Left + 100; }},
  };
  for (const Case& c : cases) {
    // Fresh axes for each case, so that one spoiled value is the only reason for the refusal.
    auto config = Axes();
    c.spoil(config.get());
    // The -1 marks show what a refusal writes: unitFactor becomes 1, while distanceScale keeps its
    // mark.
    RoadProjection projection{-1.0, -1.0, -1.0, -1.0};
    EXPECT_EQ(ProjectGeometry(config.get(), &projection), 0) << c.name;
    EXPECT_EQ(projection.unitFactor, 1.0) << c.name;
    EXPECT_EQ(projection.distanceScale, -1.0) << c.name;
  }
  RoadProjection projection{};
  EXPECT_EQ(ProjectGeometry(nullptr, &projection), 0);
}

// Axes come from client masks: rows at the ends of the int range must not overflow the mean row.
TEST(RoadProjectionTest, ExtremeAxisRowsAreSafe) {
  auto config = Axes();
  config->Axes[0].Top = config->Axes[0].Bottom = INT32_MAX;
  config->Axes[1].Top = config->Axes[1].Bottom = INT32_MIN;
  RoadProjection projection{};
  // The result is not compared, because unitFactor is 1 after success and refusal alike; the point
  // is that the call copes with a row sum such as 2 x INT32_MAX.
  ProjectGeometry(config.get(), &projection);
  EXPECT_EQ(projection.unitFactor, 1.0);
}

TEST(RoadProjectionTest, MakeGeoRecordFillsTheCalibration) {
  GeoCalibration record{};
  // Height and width become last indexes, 479 and 640; centre column 320 has 320 columns on either
  // side.
  MakeGeoRecord(480, 641, 12.5, 3000.0, 0.02, 1.0, &record);
  EXPECT_EQ(record.horizonRow, 12.5);
  EXPECT_EQ(record.distanceScale, 3000.0);
  EXPECT_EQ(record.lateralScale, 0.02);
  EXPECT_EQ(record.height, 1.0);
  EXPECT_EQ(record.centreColumn, 320u);
  EXPECT_EQ(record.lastRow, 479);
  EXPECT_EQ(record.lastColumn, 640);
}

}  // namespace
