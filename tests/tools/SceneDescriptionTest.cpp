/*
 * Checks how scene text becomes a SceneDescription, read from a fixture file by LoadSceneFile or
 * passed as a string to ParseScene. Both return a bool and report through an error string: the
 * tests look at the filled fields after a success and at a fragment of the message after a
 * refusal. Each successful load is asserted first, so no field of a half-read scene is examined.
 * The tests share no state, as every parse gets its own scene and error.
 */
#include <gtest/gtest.h>

#include "SceneTestSupport.h"
#include "scenegen/SceneDescription.h"

TEST(SceneDescriptionTest, FixtureReadsWithLanesSideBySideAroundTheCentre) {
  SceneDescription scene;
  std::string error;
  ASSERT_TRUE(LoadSceneFile(FixturePath("stop_lane1.scene"), &scene, &error)) << error;
  EXPECT_EQ(scene.seed, 11u);
  EXPECT_EQ(scene.fps, 5);
  // At 5 frames a second, 450 frames make a scene of 90 seconds.
  EXPECT_EQ(scene.FrameCount(), 450);
  EXPECT_EQ(scene.start.year, 2026);
  EXPECT_EQ(scene.start.hour, 8);
  EXPECT_TRUE(scene.systemLane);
  ASSERT_EQ(scene.lanes.size(), 2u);
  // Lanes are laid out from left to right with x = 0 in the middle of the road: the first covers
  // -3.5 to 0 and the second starts at 0.
  EXPECT_DOUBLE_EQ(scene.lanes[0].left, -3.5);
  EXPECT_DOUBLE_EQ(scene.lanes[1].left, 0.0);
  EXPECT_EQ(scene.lanes[1].thresholdSec, 20);
  ASSERT_EQ(scene.vehicles.size(), 2u);
  EXPECT_TRUE(scene.vehicles[0].stops);
  EXPECT_DOUBLE_EQ(scene.vehicles[0].stopAt, 30.0);
  EXPECT_DOUBLE_EQ(scene.vehicles[0].stopForSec, 40.0);
  EXPECT_FALSE(scene.vehicles[1].stops);
  EXPECT_EQ(scene.vehicles[1].look, VehicleLook::kTextured);
}

TEST(SceneDescriptionTest, FlowExpandsIntoASteadyStreamPerLane) {
  SceneDescription scene;
  std::string error;
  ASSERT_TRUE(LoadSceneFile(FixturePath("flowing_four_lanes.scene"), &scene, &error)) << error;
  ASSERT_EQ(scene.lanes.size(), 4u);
  // Entries in [from, to) every `every` seconds: 100, 133, 120 and 75 vehicles.
  int perLane[5] = {};
  for (const SceneVehicle& v : scene.vehicles) {
    // These bounds must be assertions, which leave the test at once: the lane number indexes
    // perLane, whose slots are 0 to 4 with 0 unused, so a lane 5 would write past its end.
    ASSERT_GE(v.lane, 1);
    ASSERT_LE(v.lane, 4);
    ++perLane[v.lane];
    EXPECT_FALSE(v.stops);
  }
  EXPECT_EQ(perLane[1], 100);
  EXPECT_EQ(perLane[2], 133);
  EXPECT_EQ(perLane[3], 120);
  EXPECT_EQ(perLane[4], 75);
  EXPECT_DOUBLE_EQ(scene.vehicles[1].enterSec, 6.0);
  EXPECT_EQ(scene.vehicles[0].look, VehicleLook::kDark);
  EXPECT_EQ(scene.vehicles[1].look, VehicleLook::kTextured);
  EXPECT_DOUBLE_EQ(scene.vehicles.back().length, 10.0);
}

TEST(SceneDescriptionTest, MissingFileIsAnError) {
  SceneDescription scene;
  std::string error;
  EXPECT_FALSE(LoadSceneFile(FixturePath("no-such.scene"), &scene, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}

TEST(SceneDescriptionTest, RejectsWhatItCannotRenderAndNamesTheLine) {
  const std::string lane = "lane id=1 width=3.5\n";
  // Each text is meant to break one rule, some just barely. A vehicle 1.8 wide at offset 0.9
  // reaches 0.9 + 0.9 = 1.8 from the lane's middle, past the half width of 1.75. A flow with one
  // vehicle a second at speed 4 spaces them 4 apart, less than their length of 4.5. The second
  // start stamp has its 17 digits but month 13.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "no lane"},
      {"bogus x=1\n" + lane, "line 1: unknown directive"},
      {lane + "scene fps=5 colour=red\n", "line 2: unknown key \"colour\""},
      {lane + "scene fps=abc\n", "line 2: fps is not a number"},
      {lane + "scene fps=2.5\n", "whole number"},
      {lane + "scene fps=0\n", "out of range"},
      {lane + "scene fps=5 fps=6\n", "given twice"},
      {lane + "scene start=2026031208000000\n", "17-digit stamp"},
      {lane + "scene start=20261312080000000\n", "17-digit stamp"},
      {lane + "surface texture=10\n", "texture out of range"},
      {lane + "surface noise=nan\n", "not a number"},
      {lane + "lane id=1\n", "line 2: lane id 1 given twice"},
      {"lane id=100\n", "system lane"},
      {"lane type=SYSTEM\n", "system_lane on"},
      {"lane direction=LEFTRIGHT\n", "unknown value"},
      {lane + "system_lane maybe\n", "on or off"},
      {lane + "vehicle lane=7\n", "unknown lane 7"},
      {lane + "vehicle lane=1 width=3.5\n", "narrower than its lane"},
      {lane + "vehicle lane=1 width=1.8 offset=0.9\n", "narrower than its lane"},
      {lane + "vehicle lane=1 stop_at=200\n", "outside the road"},
      {lane + "road near=5\n", "below the frame"},
      {lane + "road near=30 far=20\n", "beyond near"},
      {lane + "camera horizon 60\n", "key=value"},
      {lane + "flow lane=2\n", "unknown lane 2"},
      {lane + "flow lane=1 every=1 speed=4 length=4.5\n", "would overlap"},
      {lane + "flow lane=1 look=pink\n", "unknown value"},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so a message left by an earlier one cannot satisfy a later check.
    SceneDescription scene;
    std::string error;
    EXPECT_FALSE(ParseScene(c.text, &scene, &error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
  }
}

TEST(SceneDescriptionTest, CommentsBlankLinesAndDefaults) {
  SceneDescription scene;
  std::string error;
  ASSERT_TRUE(ParseScene("# only a lane\n\n  lane   width=3   # trailing\nsystem_lane off\n", &scene, &error)) << error;
  ASSERT_EQ(scene.lanes.size(), 1u);
  EXPECT_EQ(scene.lanes[0].id, 1);
  EXPECT_EQ(scene.lanes[0].incident, "ParkingViolation");
  // A single lane of width 3 is centred too, so its left edge is at -3 / 2 = -1.5.
  EXPECT_DOUBLE_EQ(scene.lanes[0].left, -1.5);
  EXPECT_FALSE(scene.systemLane);
  EXPECT_EQ(scene.fps, 5);
}
