/*
 * Reads back the XML mask made for a scene and checks that it describes the same lanes and
 * perspective that the generator draws. The fixture keeps both the scene description and the
 * parsed node tree, so each test can set the one against the other. Attr and Text fetch single
 * attributes, and FromAxes works backwards from the three calibration axes to the perspective they
 * stand for. The last test builds its own scene, with values that do not fall on whole pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "SceneTestSupport.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "scenegen/SceneGenerator.h"
#include "scenegen/SceneMask.h"

namespace {

// A missing attribute fails the test, and -9999 lets it run on without matching an expected value.
// Text that is not a number reads as 0, and decimals are cut off.
int Attr(IXML_Node* node, const char* name) {
  const char* text = node->GetAttributeStringRef(name);
  EXPECT_NE(text, nullptr) << name;
  return text ? std::atoi(text) : -9999;
}

// Unlike Attr, a missing attribute is not a failure here; it shows when the empty string is
// compared with the expected text.
std::string Text(IXML_Node* node, const char* name) {
  const char* text = node->GetAttributeStringRef(name);
  return text ? text : "";
}

// What the system makes of the three axes (lengths stored ten times): horizon row, lateral scale
// (the width slope) and distance scale.
struct Recovered {
  double horizon = 0, slope = 0, scale = 0;
};

Recovered FromAxes(IXML_Node* mask) {
  Recovered out;
  IXML_Node* geometry = mask->GetChildByName("Geometry");
  IXML_Node* h1 = geometry ? geometry->GetChildByName("VuroH1") : nullptr;
  IXML_Node* h2 = geometry ? geometry->GetChildByName("VuroH2") : nullptr;
  IXML_Node* v = geometry ? geometry->GetChildByName("VuroV") : nullptr;
  EXPECT_TRUE(h1 && h2 && v);
  // EXPECT does not leave the function, so this return keeps a missing axis from being
  // dereferenced. The result is then all zeros.
  if (!h1 || !h2 || !v) return out;
  const double y1 = (Attr(h1, "Top") + Attr(h1, "Bottom")) * 0.5;
  const double y2 = (Attr(h2, "Top") + Attr(h2, "Bottom")) * 0.5;
  const double l1 = 10.0 * Attr(h1, "Length"), l2 = 10.0 * Attr(h2, "Length"), lv = 10.0 * Attr(v, "Length");
  const double w1 = std::abs(Attr(h1, "Right") - Attr(h1, "Left"));
  const double w2 = std::abs(Attr(h2, "Right") - Attr(h2, "Left"));
  EXPECT_GT(l1, 0);
  EXPECT_GT(lv, 0);
  // The width in pixels of a fixed length grows in proportion to the rows below the horizon: w / l
  // = slope * (y - horizon). Two rows give the slope. With 4 pixels per unit at row 440 and 1 at
  // row 140 it is 3 / 300 = 0.01, and the next line puts the horizon at 440 - 4 / 0.01 = 40.
  out.slope = (w1 / l1 - w2 / l2) / (y1 - y2);
  out.horizon = y1 - w1 / (out.slope * l1);
  // Distance is scale / (row - horizon), so the axis length is the scale times the difference of
  // two inverses; the first term is negative below the horizon. With horizon 40, Top 140, Bottom
  // 440 and length 300, the sum is -0.0025 + 0.01 = 0.0075 and the scale 40000. The absolute value
  // makes the direction of the axis irrelevant.
  out.scale = std::fabs(lv / (1 / (out.horizon - Attr(v, "Bottom")) + 1 / (Attr(v, "Top") - out.horizon)));
  return out;
}

class SceneMaskTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests use mask_ without checking
  // it.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ParseScene(FourLaneScene("lane id=5 width=3 incident=StopF threshold=45\n"), &scene_, &error)) << error;
    const std::string text = SceneMask(scene_).Text();
    mask_ = ImportXMLNode(text.c_str());
    ASSERT_NE(mask_, nullptr) << text;
  }
  void TearDown() override { DeleteXMLNode(mask_); }

  // Takes the position under Lanes and not a LaneId: 0 to 4 are the scene's lanes in order, 5 is
  // the system lane. The node still belongs to mask_ and must not be deleted.
  IXML_Node* Lane(int index) { return mask_->GetChildByName("Lanes")->GetChild(index); }

  SceneDescription scene_;
  IXML_Node* mask_ = nullptr;
};

TEST_F(SceneMaskTest, ReadsBackWithTheFrameAndEveryLane) {
  IXML_Node* global = mask_->GetChildByName("Global");
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(Attr(global, "ImgWidth"), 640);
  EXPECT_EQ(Attr(global, "ImgHeight"), 480);
  EXPECT_EQ(Text(global, "Error"), "False");

  IXML_Node* lanes = mask_->GetChildByName("Lanes");
  ASSERT_NE(lanes, nullptr);
  // Five scene lanes, the system lane, then the scene settings.
  ASSERT_EQ(lanes->GetNbChilds(), 7);
  const int ids[] = {1, 2, 3, 4, 5, 100};
  const char* directions[] = {"APPROACHING", "APPROACHING", "OUTGOING", "OUTGOING", "APPROACHING", "APPROACHING"};
  for (int i = 0; i < 6; ++i) {
    IXML_Node* lane = Lane(i);
    EXPECT_STREQ(lane->GetNameRef(), "Lane");
    EXPECT_EQ(Attr(lane, "LaneId"), ids[i]);
    EXPECT_EQ(Text(lane, "LaneDirection"), directions[i]);
    EXPECT_EQ(Text(lane, "LaneType"), i < 5 ? "LANE" : "SYSTEM");
  }
  EXPECT_STREQ(lanes->GetChild(6)->GetNameRef(), "Settings");
  // Neighbours by position, under both spellings of the right one.
  EXPECT_EQ(Attr(Lane(0), "LaneIdLeft"), -1);
  // Attributes are looked up by exact name, so this spelling must stay as it is. A value of -1
  // means there is no neighbour on that side.
  EXPECT_EQ(Attr(Lane(0), "LaneIdRigth"), 2);
  EXPECT_EQ(Attr(Lane(2), "LaneIdLeft"), 2);
  EXPECT_EQ(Attr(Lane(2), "LaneIdRight"), 4);
  EXPECT_EQ(Attr(Lane(4), "LaneIdRigth"), -1);
  // The system lane covers no part of the picture, but its Segments node must still be there.
  EXPECT_EQ(Lane(5)->GetChildByName("Segments")->GetNbChilds(), 0);
}

TEST_F(SceneMaskTest, IncidentCarriesItsThresholdUnderItsOwnSettingName) {
  // Lane 0 names no incident in the scene text, so its row pins the default type and threshold.
  // Lane 4 is the one the fixture adds, with both given. The setting's name is not simply the type
  // plus a suffix: StopF gets a prefix as well.
  struct Case {
    int lane;
    const char* type;
    const char* setting;
    int value;
  } cases[] = {{0, "ParkingViolation", "ParkingViolation_ThresholdSec", 20}, {4, "StopF", "IncStopF_ThresholdSec", 45}};
  for (const Case& c : cases) {
    IXML_Node* incident = Lane(c.lane)->GetChildByName("Incidents")->GetChildByName("Incident");
    ASSERT_NE(incident, nullptr);
    EXPECT_EQ(Text(incident, "IncType"), c.type);
    EXPECT_EQ(Text(incident, "ActiveInc"), "True");
    EXPECT_EQ(Text(incident, "InhibitInc"), "False");
    IXML_Node* setting = incident->GetChildByName("Settings")->GetChildByName(c.setting);
    ASSERT_NE(setting, nullptr) << c.setting;
    EXPECT_EQ(Attr(setting, "Value"), c.value);
  }
}

TEST_F(SceneMaskTest, SegmentsRunFromNearToFarOnTheRenderedLaneBorders) {
  SceneGenerator generator(scene_);
  for (int i = 0; i < 5; ++i) {
    IXML_Node* segments = Lane(i)->GetChildByName("Segments");
    ASSERT_EQ(segments->GetNbChilds(), scene_.segments);
    // One past the last row, 479, so a first segment on the bottom row still counts as farther.
    int previousRow = 480;
    for (int s = 0; s < segments->GetNbChilds(); ++s) {
      IXML_Node* segment = segments->GetChild(s);
      const int row = Attr(segment, "Top");
      EXPECT_EQ(Attr(segment, "Bottom"), row);
      EXPECT_LT(row, previousRow) << "segment " << s << " is not farther than the one before";
      previousRow = row;
      double left = 0, right = 0;
      ASSERT_TRUE(generator.LaneBorders(scene_.lanes[i].id, row, &left, &right));
      // Borders outside the picture are cut to columns 0 to 639: a left border at -12.3 is stored
      // as 0. Rounding to whole pixels moves a border by at most 0.5, and the extra 0.01 covers
      // floating-point error.
      EXPECT_NEAR(Attr(segment, "Left"), std::clamp(left, 0.0, 639.0), 0.51);
      EXPECT_NEAR(Attr(segment, "Right"), std::clamp(right, 0.0, 639.0), 0.51);
    }
    EXPECT_LE(Attr(segments->GetChild(0), "Top"), 479);
  }
}

// The system turns the three axes into a horizon row, a distance scale and a lateral scale (lengths
// stored ten times); they must reproduce the perspective the frames were drawn with.
TEST_F(SceneMaskTest, CalibrationAxesReproduceTheRenderedPerspective) {
  const Recovered r = FromAxes(mask_);
  EXPECT_NEAR(r.horizon, scene_.horizonRow, 0.1);
  // With lengths ten times as large, the pixels per unit shrink to a tenth and the distance scale
  // grows tenfold.
  EXPECT_NEAR(r.slope, scene_.lateralScale / 10, scene_.lateralScale / 10 * 0.002);
  EXPECT_NEAR(r.scale, scene_.distanceScale * 10, scene_.distanceScale * 10 * 0.002);
}

TEST(SceneMaskOddPerspectiveTest, AxesStayAccurateWhenRowsFallBetweenWholeMetres) {
  SceneDescription scene;
  std::string error;
  ASSERT_TRUE(
      ParseScene("camera horizon=47.3 distance_scale=5123 lateral_scale=0.083\nroad near=13 far=90\n"
                 "lane width=3.6\nlane width=3.6\nlane width=3.6\n",
                 &scene, &error))
      << error;
  // The temporary text lives until the end of this statement, which is long enough for the parse.
  IXML_Node* mask = ImportXMLNode(SceneMask(scene).Text().c_str());
  ASSERT_NE(mask, nullptr);
  const Recovered r = FromAxes(mask);
  // The axes hold whole pixels and whole lengths, so odd values cannot be recovered exactly. The
  // tolerances are therefore ten times as wide as in the test above, or more.
  EXPECT_NEAR(r.horizon, 47.3, 1.5);
  EXPECT_NEAR(r.slope, 0.0083, 0.0083 * 0.02);
  EXPECT_NEAR(r.scale, 51230, 51230 * 0.02);
  DeleteXMLNode(mask);
}

}  // namespace
