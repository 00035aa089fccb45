/*
 * Renders frames from short scene texts and checks them against each other, against the statistics
 * the scene asks for and against the generator's own ground truth. Parse turns a text into a
 * SceneDescription, a test may then change its fields directly, and a SceneGenerator built from it
 * is asked for frames by number. Grey, LaneMiddle, Values, Mean and StdDev form a chain from a
 * rendered frame to one figure for a patch of road, while BoxChange compares two frames inside a
 * vehicle's box. Two pixel grids meet throughout: frames are indexed in analysis pixels, but
 * boxes, lane borders and the perspective use mask pixels, two to an analysis pixel in each
 * direction.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "SceneTestSupport.h"
#include "scenegen/SceneGenerator.h"

namespace {

// A parse failure is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value. The test therefore goes on with whatever the scene holds by then.
SceneDescription Parse(const std::string& text) {
  SceneDescription scene;
  std::string error;
  EXPECT_TRUE(ParseScene(text, &scene, &error)) << error;
  return scene;
}

// Checks the frame's size on the way, because the callers index the result by row and column
// without a check of their own.
std::vector<uint8_t> Grey(const SceneGenerator& g, int frame) {
  std::vector<uint8_t> out;
  g.RenderGrey(frame, &out);
  EXPECT_EQ(out.size(), static_cast<size_t>(kSceneFrameWidth * kSceneFrameHeight));
  return out;
}

// Analysis pixels of a lane's middle two metres, between the road's near end and twice that distance.
std::vector<size_t> LaneMiddle(const SceneGenerator& g, int laneId) {
  // laneId must name a lane of the scene: the pointer is used at once.
  const SceneLane* lane = g.Scene().FindLane(laneId);
  const double centre = lane->left + lane->width / 2;
  std::vector<size_t> out;
  for (int r = 0; r < kSceneFrameHeight; ++r) {
    // Analysis pixel r covers mask rows 2r and 2r + 1, so its middle lies at 2r + 0.5; r = 100
    // gives 200.5. Columns are treated the same way below.
    const double row = 2.0 * r + 0.5;
    // Distance grows without bound towards the horizon, so rows up to one below it are dropped
    // before DistanceOfRow is asked.
    if (row <= g.Perspective().Horizon() + 1) continue;
    const double d = g.Perspective().DistanceOfRow(row);
    if (d < g.Scene().roadNear || d > 2 * g.Scene().roadNear) continue;
    for (int c = 0; c < kSceneFrameWidth; ++c)
      if (std::fabs(g.Perspective().OffsetAt(row, 2.0 * c + 0.5) - centre) < 1.0)
        out.push_back(static_cast<size_t>(r) * kSceneFrameWidth + c);
  }
  return out;
}

// An empty list gives 0.0 / 0, which is NaN and fails the comparisons made with it, so an empty
// patch cannot pass unnoticed.
double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / v.size();
}

// Divides by the count and not by the count less one; over patches of hundreds of pixels the
// difference does not matter.
double StdDev(const std::vector<double>& v) {
  const double m = Mean(v);
  double sum = 0;
  for (double x : v) sum += (x - m) * (x - m);
  return std::sqrt(sum / v.size());
}

// The grey levels become doubles so that differences between two frames can go below zero.
std::vector<double> Values(const std::vector<uint8_t>& grey, const std::vector<size_t>& at) {
  std::vector<double> out;
  for (size_t i : at) out.push_back(grey[i]);
  return out;
}

// Mean absolute difference of two frames over the analysis pixels of a mask-frame box.
double BoxChange(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const MaskBox& box) {
  // The box is inclusive on all sides and is halved into analysis pixels: rows 10 to 13 become 5
  // to 6. It must lie within the mask frame, as the indices are not checked. The bytes are widened
  // to int before the subtraction, so a darker minus a brighter pixel does not wrap around.
  double sum = 0;
  int count = 0;
  for (int r = box.top / 2; r <= box.bottom / 2; ++r)
    for (int c = box.left / 2; c <= box.right / 2; ++c, ++count)
      sum += std::abs(a[r * kSceneFrameWidth + c] - b[r * kSceneFrameWidth + c]);
  return count ? sum / count : 0;
}

// The start is 200 ms before the new year, so frame 1 must carry through seconds, day, month and
// year at once. Frame 36001 is 7200.2 seconds after the start, which is exactly 02:00. It lies far
// beyond the scene's 50 frames, so Stamp must not be limited by the duration.
TEST(SceneGeneratorTest, StampsAdvanceOneFifthOfASecondPerFrameAcrossDayAndYear) {
  SceneGenerator g(Parse("scene start=20261231235959800 duration=10\nlane\n"));
  struct Case {
    int frame;
    const char* stamp;
  } cases[] = {{0, "20261231235959800"},
               {1, "20270101000000000"},
               {2, "20270101000000200"},
               {6, "20270101000001000"},
               {36001, "20270101020000000"}};
  for (const Case& c : cases) EXPECT_EQ(g.Stamp(c.frame), c.stamp) << c.frame;
  // Ten seconds make 50 frames although the text names no fps, so this also pins the default rate
  // of five.
  EXPECT_EQ(g.FrameCount(), 50);
}

TEST(SceneGeneratorTest, UyvyCarriesTheGreyInOddBytesAndNeutralChroma) {
  SceneGenerator g(Parse(FourLaneScene()));
  const std::vector<uint8_t> grey = Grey(g, 40);
  std::vector<uint8_t> uyvy;
  g.RenderUyvy(40, &uyvy);
  // Fatal, because the loop below indexes both buffers by the grey frame's size.
  ASSERT_EQ(uyvy.size(), 2 * grey.size());
  for (size_t i = 0; i < grey.size(); ++i) {
    // UYVY puts chroma in the even bytes and luma in the odd ones; 128 is the middle of the chroma
    // range and means no colour.
    ASSERT_EQ(uyvy[2 * i], 128) << i;
    ASSERT_EQ(uyvy[2 * i + 1], grey[i]) << i;
  }
}

TEST(SceneGeneratorTest, SameSeedGivesTheSameFramesInAnyOrderOtherSeedsDiffer) {
  const std::string text = FourLaneScene("surface noise=3\nlighting drift=0.1 period=120\n");
  SceneGenerator first(Parse(text));
  SceneGenerator second(Parse(text));
  const int frames[] = {77, 0, 150, 12};
  // One generator renders the frames in list order and the other in reverse, so a result that
  // depended on earlier calls would show up as a difference. forward[0] is frame 77.
  std::vector<std::vector<uint8_t>> forward;
  for (int f : frames) forward.push_back(Grey(first, f));
  for (int i = 3; i >= 0; --i) EXPECT_EQ(Grey(second, frames[i]), forward[i]) << frames[i];
  SceneDescription other = Parse(text);
  // The base scene sets seed 5, so 6 is a different one while everything else stays equal.
  other.seed = 6;
  EXPECT_NE(Grey(SceneGenerator(other), 77), forward[0]);
  // Noise differs between frames even with the scene standing still.
  EXPECT_NE(Grey(first, 0), Grey(first, 1));
}

// Other looks repaint the textured vehicles only: frames that show none stay the same byte for byte, and in the others
// every changed pixel lies on a textured vehicle, which then looks like another vehicle.
TEST(SceneGeneratorTest, OtherLooksRepaintOnlyTheTexturedVehicles) {
  const std::string text = FourLaneScene("surface noise=2\n");
  SceneGenerator own(Parse(text));
  SceneDescription other = Parse(text);
  other.looks = 1;
  SceneGenerator repainted(other);
  other.looks = 2;
  SceneGenerator third(other);
  // These counts are checked at the end, so that the test cannot pass merely because no sampled
  // frame reached one of its branches.
  int shown = 0, hidden = 0, standing = 0;
  for (int frame = 0; frame < own.FrameCount(); frame += 7) {
    const std::vector<uint8_t> a = Grey(own, frame);
    const std::vector<uint8_t> b = Grey(repainted, frame);
    if (!own.ShowsTexturedVehicle(frame)) {
      ++hidden;
      EXPECT_EQ(a, b) << frame;
      continue;
    }
    ++shown;
    for (const VehicleTruth& t : own.TruthAt(frame)) {
      // Standing, near enough to fill most of its box.
      if (own.Scene().vehicles[t.vehicle].look != VehicleLook::kTextured || !t.stopped) continue;
      ++standing;
      EXPECT_GT(BoxChange(a, b, t.box), 20.0) << frame;
      EXPECT_GT(BoxChange(b, Grey(third, frame), t.box), 20.0) << frame;
    }
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] == b[i]) continue;
      const int r = static_cast<int>(i) / kSceneFrameWidth, c = static_cast<int>(i) % kSceneFrameWidth;
      bool onTextured = false;
      for (const VehicleTruth& t : own.TruthAt(frame)) {
        // A pixel counts as on the vehicle when its two mask rows and columns overlap the box, not
        // just when they lie wholly inside. With a box top of 101, r = 50 still counts, since it
        // covers rows 100 and 101.
        onTextured = onTextured || (own.Scene().vehicles[t.vehicle].look == VehicleLook::kTextured &&
                                    2 * r + 1 >= t.box.top && 2 * r <= t.box.bottom && 2 * c + 1 >= t.box.left &&
                                    2 * c <= t.box.right);
      }
      ASSERT_TRUE(onTextured) << "frame " << frame << " pixel " << r << "," << c;
    }
  }
  EXPECT_GT(shown, 5);
  EXPECT_GT(hidden, 5);
  EXPECT_GT(standing, 5);
}

// Every pixel a vehicle changes lies inside its lane and inside its reported box; boxes stay within
// the lane's borders and shrink as the vehicle draws away.
TEST(SceneGeneratorTest, VehiclesStayInsideTheirLaneAndShrinkWithDistance) {
  const std::string text = FourLaneScene();
  SceneGenerator g(Parse(text));
  // One frame without vehicles can stand for the bare road at all times, because the base scene
  // sets noise to 0 and has no lighting line. Any pixel that differs from it was drawn by a
  // vehicle.
  SceneDescription empty = Parse(text);
  empty.vehicles.clear();
  const std::vector<uint8_t> road = Grey(SceneGenerator(empty), 0);
  int seen = 0;
  for (int frame = 0; frame < g.FrameCount(); frame += 7) {
    const std::vector<VehicleTruth> truth = g.TruthAt(frame);
    const std::vector<uint8_t> grey = Grey(g, frame);
    for (int r = 0; r < kSceneFrameHeight; ++r) {
      for (int c = 0; c < kSceneFrameWidth; ++c) {
        if (grey[r * kSceneFrameWidth + c] == road[r * kSceneFrameWidth + c]) continue;
        const int row = 2 * r, column = 2 * c;
        bool inside = false;
        for (const VehicleTruth& v : truth) {
          double left = 0, right = 0;
          g.LaneBorders(v.laneId, row + 0.5, &left, &right);
          // The box gets one mask pixel of slack, as an analysis pixel covers two, but the pixel's
          // middle must lie strictly between the lane borders.
          inside = inside || (row >= v.box.top - 1 && row <= v.box.bottom + 1 && column >= v.box.left - 1 &&
                              column <= v.box.right + 1 && column + 0.5 > left && column + 0.5 < right);
        }
        ASSERT_TRUE(inside) << "frame " << frame << " pixel " << r << "," << c;
      }
    }
    for (const VehicleTruth& v : truth) {
      // Lane borders slant across the picture, so either end of the box may reach further out. The
      // limit is the outer one of the borders at its top and bottom rows, rounded outwards to
      // whole pixels.
      double topLeft = 0, topRight = 0, bottomLeft = 0, bottomRight = 0;
      g.LaneBorders(v.laneId, v.box.top, &topLeft, &topRight);
      g.LaneBorders(v.laneId, v.box.bottom, &bottomLeft, &bottomRight);
      EXPECT_GE(v.box.left, std::floor(std::min(topLeft, bottomLeft))) << frame;
      EXPECT_LE(v.box.right, std::ceil(std::max(topRight, bottomRight))) << frame;
      ++seen;
    }
  }
  EXPECT_GT(seen, 20);

  // The outgoing vehicle on lane 3 draws away: its box narrows and flattens.
  int lastWidth = 1 << 30, lastHeight = 1 << 30, steps = 0;
  for (int frame = 0; frame < g.FrameCount(); frame += 5) {
    for (const VehicleTruth& v : g.TruthAt(frame)) {
      // Vehicle 1 is the second vehicle of the scene text, counted from 0. Boxes that reach the
      // last mask row are passed over: such a box is cut off by the frame and may still grow while
      // the vehicle comes into view.
      if (v.vehicle != 1 || v.box.bottom >= kSceneMaskHeight - 1 || v.distance > 100) continue;
      const int width = v.box.right - v.box.left, height = v.box.bottom - v.box.top;
      EXPECT_LE(width, lastWidth) << frame;
      EXPECT_LE(height, lastHeight) << frame;
      // The first box measured only replaces the starting value and is no step. The shift binds
      // tighter than the comparison, so lastWidth is compared with 2 to the power of 30.
      if (width < lastWidth && lastWidth != 1 << 30) ++steps;
      lastWidth = width;
      lastHeight = height;
    }
  }
  EXPECT_GT(steps, 3);
}

TEST(SceneGeneratorTest, StoppedVehicleHoldsStillBetweenItsStopAndLeaveFrames) {
  SceneGenerator g(Parse(FourLaneScene()));
  ASSERT_EQ(g.Stops().size(), 1u);
  const StopTruth stop = g.Stops()[0];
  EXPECT_EQ(stop.laneId, 2);
  EXPECT_NEAR(stop.distance, 28.0, 1e-9);
  // A stop of 20 seconds at 5 frames per second is 100 frames; one frame either way allows for
  // times that fall between frames.
  EXPECT_NEAR(stop.leaveFrame - stop.stopFrame, 20 * 5, 1);
  EXPECT_NEAR(stop.centreRow, g.Perspective().RowOfDistance(28.0), 0.5);
  // Fatal, because the checks below render ten frames before the stop and ten after the vehicle
  // leaves.
  ASSERT_GT(stop.stopFrame, 10);
  ASSERT_LT(stop.leaveFrame + 10, g.FrameCount());
  // Ground truth agrees with itself frame by frame.
  for (int frame = stop.stopFrame - 3; frame <= stop.leaveFrame + 3; ++frame) {
    bool stopped = false;
    for (const VehicleTruth& v : g.TruthAt(frame)) stopped = stopped || (v.vehicle == stop.vehicle && v.stopped);
    // The stop is a half-open range: the vehicle stands in stopFrame and is moving again in
    // leaveFrame.
    EXPECT_EQ(stopped, frame >= stop.stopFrame && frame < stop.leaveFrame) << frame;
  }
  const std::vector<uint8_t> atStop = Grey(g, stop.stopFrame);
  // An exact zero can be asked for because the base scene has no noise. leaveFrame - 1 is the last
  // frame in which the vehicle stands.
  EXPECT_EQ(BoxChange(atStop, Grey(g, stop.leaveFrame - 1), stop.box), 0.0);
  EXPECT_EQ(BoxChange(atStop, Grey(g, (stop.stopFrame + stop.leaveFrame) / 2), stop.box), 0.0);
  // Before the stop it is still arriving, after it has gone: the box changes.
  EXPECT_GT(BoxChange(atStop, Grey(g, stop.stopFrame - 10), stop.box), 5.0);
  EXPECT_GT(BoxChange(atStop, Grey(g, stop.leaveFrame + 10), stop.box), 5.0);
}

TEST(SceneGeneratorTest, VehicleAlreadyStandingAtTheStartStopsAtFrameZero) {
  // A negative enter puts the vehicle on its way before the scene begins. Its stop is then
  // reported from frame 0 and not with a negative frame number.
  SceneGenerator g(Parse("lane\nvehicle lane=1 enter=-30 speed=10 stop_at=25 stop_for=60\n"));
  ASSERT_EQ(g.Stops().size(), 1u);
  EXPECT_EQ(g.Stops()[0].stopFrame, 0);
  EXPECT_GT(g.Stops()[0].leaveFrame, 0);
  ASSERT_EQ(g.TruthAt(0).size(), 1u);
  EXPECT_TRUE(g.TruthAt(0)[0].stopped);
}

TEST(SceneGeneratorTest, SurfaceTextureAndNoiseHaveTheirStatedSpread) {
  struct Case {
    double texture;
    double noise;
  } cases[] = {{3, 0}, {9.9, 0}, {0, 2}, {4, 3}};
  for (const Case& c : cases) {
    SceneDescription scene = Parse(FourLaneScene());
    // Without vehicles the patch shows nothing but road, so its spread comes from texture and
    // noise alone.
    scene.vehicles.clear();
    scene.texture = c.texture;
    scene.noise = c.noise;
    SceneGenerator g(scene);
    const std::vector<size_t> patch = LaneMiddle(g, 1);
    // Too few pixels would make the measured spread too uncertain for the tolerances below.
    ASSERT_GT(patch.size(), 500u);
    const std::vector<double> a = Values(Grey(g, 0), patch), b = Values(Grey(g, 1), patch);
    std::vector<double> difference;
    for (size_t i = 0; i < a.size(); ++i) difference.push_back(a[i] - b[i]);
    // Independent spreads add as squares: texture 4 and noise 3 give 5, with a tolerance of 0.15 *
    // 5 + 0.5 = 1.25.
    const double total = std::sqrt(c.texture * c.texture + c.noise * c.noise);
    EXPECT_NEAR(StdDev(a), total, 0.15 * total + 0.5) << c.texture << "/" << c.noise;
    // Texture stays with the road and cancels between two frames. What remains is the difference
    // of two independent noises, whose spread is the square root of 2 times that of one, hence the
    // division.
    EXPECT_NEAR(StdDev(difference) / std::sqrt(2.0), c.noise, 0.1 * c.noise + 0.3) << c.texture << "/" << c.noise;
    // Tighter than the check above: for texture 9.9 that one would accept almost 11.9, while here
    // the spread must stay below 10.
    if (c.noise == 0) {
      EXPECT_LT(StdDev(a), 10.0);
    }
    EXPECT_NEAR(Mean(a), scene.brightness, 0.25 * total + 0.5);
  }
}

TEST(SceneGeneratorTest, LightingDriftsSlowly) {
  SceneDescription scene = Parse(FourLaneScene("lighting drift=0.1 period=600\n"));
  scene.vehicles.clear();
  SceneGenerator g(scene);
  const std::vector<size_t> patch = LaneMiddle(g, 4);
  const double start = Mean(Values(Grey(g, 0), patch));
  const double next = Mean(Values(Grey(g, 1), patch));
  // Frame 750 is second 150, a quarter of the 600 second period, where the drift reaches its peak
  // of 1 + 0.1. The frame lies beyond the 60 second scene, which rendering must allow.
  const double quarter = Mean(Values(Grey(g, 150 * 5), patch));
  EXPECT_NEAR(quarter / start, 1.1, 0.01);
  // One frame is 1/3000 of the period, so at its steepest the level moves by about 0.02 percent.
  EXPECT_LT(std::fabs(next - start), 0.2);
}

}  // namespace
