#include <gtest/gtest.h>

#include <string>

#include "OverlayTestSupport.h"
#include "TempRoot.h"
#include "camera/OverlayPainter.h"
#include "camera/OverlayRaster.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

// Analysis and stream both 320 x 240, so analysis pixels are buffer pixels.
constexpr int kA = 320;
constexpr int kB = 240;

struct Xml {
  explicit Xml(const std::string& text) : node(ImportXMLNode(text.c_str())) {}
  ~Xml() { DeleteXMLNode(node); }
  IXML_Node* node;
};

std::string Display(const std::string& stamp, const std::string& texts) {
  return "<LiveOSD timestamp=\"" + stamp + "\">" + texts + "</LiveOSD>";
}

std::string Violation(int seconds, int x, int y) {
  return "<Text text=\"ParkingViolation " + std::to_string(seconds) + "\" x=\"" + std::to_string(x) + "\" y=\"" +
         std::to_string(y) + "\" color=\"1\" laneId=\"1\" />";
}

// A lane running up the picture from mask row 400 to 100 at mask column 240 (analysis column 120).
std::string Lane(const std::string& attributes, const std::string& name, bool flowLines = true,
                 const std::string& segments = "<S Left=\"220\" Right=\"260\" Top=\"400\" Bottom=\"400\" />"
                                               "<S Left=\"220\" Right=\"260\" Top=\"100\" Bottom=\"100\" />") {
  return "<Lane " + attributes + "><Settings><Name Value=\"" + name + "\" /></Settings>" +
         (flowLines ? "<FlowLines><Measurement DistanceDm=\"5\" SizeDm=\"5\" /></FlowLines>" : "") + "<Segments>" +
         segments + "</Segments></Lane>";
}

std::string Mask(const std::string& lanes) {
  return "<Mask><Geometry Geo_E=\"100000\" Geo_A=\"0.001\" Geo_lig0=\"-1000\" CameraHeight=\"8\" /><Lanes>" + lanes +
         "</Lanes></Mask>";
}

class OverlayPainterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.Path().empty());
    ASSERT_TRUE(OverlayImages::WriteDefaults(root_.Path()));
    ASSERT_EQ(images_.Load(root_.Path()), 15);
  }
  bool Paint(OrbitaneStream& stream, const std::string& osd, const std::string& mask, bool redraw = false) {
    Xml display(osd);
    Xml configuration(mask);
    return painter_.Paint({&stream}, display.node, kA, kB, configuration.node, redraw, images_);
  }
  TempRoot root_;
  OverlayImages images_;
  OverlayPainter painter_;
};

// The rows of index-6 pixels: the narrowest is the chevron's tip, the widest its open end.
void TipAndEnd(const OrbitaneStream& stream, int* tipRow, int* endRow) {
  const IndexPicture picture = Decode(stream);
  int narrowest = 1 << 30, widest = -1;
  *tipRow = *endRow = -1;
  for (int y = 0; y < picture.height; ++y) {
    int left = -1, right = -1;
    for (int x = 0; x < picture.width; ++x) {
      if (picture.At(x, y) != 6) continue;
      if (left < 0) left = x;
      right = x;
    }
    if (left < 0) continue;
    if (right - left < narrowest) narrowest = right - left, *tipRow = y;
    if (right - left > widest) widest = right - left, *endRow = y;
  }
}

}  // namespace

TEST_F(OverlayPainterTest, TimersShowWholeMinutesAndAFiveSecondSector) {
  struct Case {
    int seconds;
    std::string digits;
    std::vector<int> dx;
    int angle;
  };
  for (const Case& c : {Case{125, "2", {30}, 30}, Case{59, "0", {30}, 330}, Case{60, "1", {30}, 0},
                        Case{3725, "62", {25, 40}, 30}, Case{4, "0", {30}, 0}, Case{600000, "10000", {}, 0}}) {
    OrbitaneStreamVuchip5 drawn(1, kA, kB, false, 0, nullptr);
    ASSERT_TRUE(Paint(drawn, Display("20240131235959123", Violation(c.seconds, 320, 240)), "<Mask />"));
    // The same picture composed by hand: background, sector, digits, "min", about (160 - s, 120 - s).
    OrbitaneStreamVuchip5 expected(1, kA, kB, false, 0, nullptr);
    expected.SetScale(1, 1);
    const int s = 10000 / 240;
    OverlayRaster::BlitIndexed(expected, 160 - s, 120 - s, images_.Background());
    OverlayRaster::FillSector(expected, kA, kB, 160 - s, 120 - s, c.angle, images_.Disc());
    for (size_t i = 0; i < c.dx.size(); ++i) {
      OverlayRaster::BlitImage(expected, kA, kB, 160 - s, 120 - s, 20, 23, images_.Digit(c.digits[i] - '0'),
                               c.dx[i], -15);
    }
    OverlayRaster::BlitImage(expected, kA, kB, 160 - s, 120 - s, 52, 23, images_.Min(), 15, 15);
    EXPECT_EQ(drawn.Pixels(), expected.Pixels()) << c.seconds;
    const IndexPicture picture = Decode(drawn);
    EXPECT_EQ(std::count(picture.index.begin(), picture.index.end(), 13) > 0, c.angle > 0) << c.seconds;
  }
}

TEST_F(OverlayPainterTest, NegativeDurationDrawsNoTimer) {
  OrbitaneStreamVuchip5 stream(1, kA, kB, false, 0, nullptr);
  EXPECT_TRUE(Paint(stream, Display("20240131235959123", Violation(-5, 320, 240)), "<Mask />"));
  EXPECT_EQ(CountNonZero(stream), 0);
}

TEST_F(OverlayPainterTest, OnlyChangesOtherThanTheTimestampRedraw) {
  OrbitaneStreamVuchip5 stream(1, kA, kB, false, 0, nullptr);
  const std::string texts = Violation(125, 320, 240) + "<Text text=\"\" x=\"0\" y=\"0\" />";
  EXPECT_TRUE(Paint(stream, Display("20240131235959123", texts), "<Mask />"));  // new stream: lane pass
  EXPECT_FALSE(Paint(stream, Display("20240201000000456", texts), "<Mask />"));
  // A text turning to the vibration notice is a change, though it draws nothing itself.
  const std::string vibration = Violation(125, 320, 240) + "<Text text=\"V I B R A T I O N\" x=\"0\" y=\"0\" />";
  EXPECT_TRUE(Paint(stream, Display("20240201000000789", vibration), "<Mask />"));
  OrbitaneStreamVuchip5 timerOnly(1, kA, kB, false, 0, nullptr);
  OverlayPainter other;
  Xml display(Display("1", Violation(125, 320, 240)));
  Xml mask("<Mask />");
  other.Paint({&timerOnly}, display.node, kA, kB, mask.node, false, images_);
  EXPECT_EQ(stream.Pixels(), timerOnly.Pixels());
  // The redraw flag forces a lane pass and so a new picture.
  EXPECT_TRUE(Paint(stream, Display("20240201000000789", vibration), "<Mask />", true));
  // Only the root's timestamp value is blanked: a text that mentions it still counts, and so does a display
  // without the attribute, compared whole.
  EXPECT_TRUE(Paint(stream, Display("3", vibration + "<Text text=\"timestamp=&quot;1\" x=\"0\" y=\"0\" />"),
                    "<Mask />"));
  EXPECT_TRUE(Paint(stream, "<LiveOSD><Text text=\"a\" /></LiveOSD>", "<Mask />"));
  EXPECT_FALSE(Paint(stream, "<LiveOSD><Text text=\"a\" /></LiveOSD>", "<Mask />"));
  EXPECT_TRUE(Paint(stream, "<LiveOSD><Text text=\"b\" /></LiveOSD>", "<Mask />"));
  EXPECT_EQ(OverlayPainter::DisplayKey(nullptr), "");
}

TEST_F(OverlayPainterTest, ApproachingChevronPointsTheOtherWay) {
  OrbitaneStreamVuchip5 away(1, kA, kB, false, 0, nullptr);
  OrbitaneStreamVuchip5 towards(1, kA, kB, false, 0, nullptr);
  ASSERT_TRUE(Paint(away, Display("1", ""), Mask(Lane("LaneId=\"\" LaneDirection=\"LEAVING\"", ""))));
  OverlayPainter second;
  Xml display(Display("1", ""));
  Xml mask(Mask(Lane("LaneId=\"\" LaneDirection=\"APPROACHING\"", "")));
  ASSERT_TRUE(second.Paint({&towards}, display.node, kA, kB, mask.node, false, images_));
  int awayTip, awayEnd, towardsTip, towardsEnd;
  TipAndEnd(away, &awayTip, &awayEnd);
  TipAndEnd(towards, &towardsTip, &towardsEnd);
  ASSERT_GE(awayTip, 0);
  ASSERT_GE(towardsTip, 0);
  EXPECT_GT(awayEnd, awayTip);
  EXPECT_LT(towardsEnd, towardsTip);
  // Strokes carry their outline.
  const IndexPicture picture = Decode(away);
  EXPECT_GT(std::count(picture.index.begin(), picture.index.end(), 7), 0);
}

TEST_F(OverlayPainterTest, LabelsAndLanesThatDrawNoChevron) {
  struct Case {
    std::string lanes;
    std::string sameAs;  // lanes drawing the same picture; empty: nothing but the outline drawn
    bool outlined;       // whether the lanes show an outline
  };
  const std::string oneSegment = "<S Left=\"220\" Right=\"260\" Top=\"400\" Bottom=\"400\" />";
  for (const Case& c : {
           // An empty name shows the lane id.
           Case{Lane("LaneId=\"L7\"", ""), Lane("LaneId=\"X\"", "L7"), true},
           // A system lane draws nothing.
           Case{Lane("LaneId=\"L7\" LaneType=\"SYSTEM\"", "Name"), "", false},
           // Without flow lines there is neither chevron nor label, only the outline.
           Case{Lane("LaneId=\"L7\"", "Name", false), "", true},
           // One segment: equal ends, no chevron; neither name nor id: no label; no outline.
           Case{Lane("LaneId=\"\"", "", true, oneSegment), "", false},
           // Segments on the horizon row give distance -1 without any division by zero.
           Case{"<Lane LaneId=\"\"><FlowLines><Measurement DistanceDm=\"-5\" SizeDm=\"1\" /></FlowLines><Segments>"
                "<S Left=\"0\" Right=\"0\" Top=\"-1000\" Bottom=\"-1000\" /><S Left=\"0\" Right=\"0\" Top=\"-1000\" "
                "Bottom=\"-1000\" /></Segments></Lane>",
                "", false},
       }) {
    OrbitaneStreamVuchip5 stream(1, kA, kB, false, 0, nullptr);
    OverlayPainter painter;
    Xml display(Display("1", ""));
    Xml mask(Mask(c.lanes));
    ASSERT_TRUE(painter.Paint({&stream}, display.node, kA, kB, mask.node, false, images_));
    OrbitaneStreamVuchip5 outline(1, kA, kB, false, 0, nullptr);
    outline.SetScale(1, 1);
    OverlayPainter::OutlineLanes(outline, kA, kB, mask.node);
    EXPECT_EQ(CountNonZero(outline) > 0, c.outlined) << c.lanes;
    if (c.sameAs.empty()) {
      EXPECT_EQ(stream.Pixels(), outline.Pixels()) << c.lanes;
      continue;
    }
    OrbitaneStreamVuchip5 other(1, kA, kB, false, 0, nullptr);
    OverlayPainter painter2;
    Xml mask2(Mask(c.sameAs));
    ASSERT_TRUE(painter2.Paint({&other}, display.node, kA, kB, mask2.node, false, images_));
    EXPECT_GT(CountNonZero(stream), CountNonZero(outline));
    EXPECT_EQ(stream.Pixels(), other.Pixels()) << c.lanes;
  }
}

// Each lane's outline is on every picture drawn, after a lane pass or not, under the timers: its edges and cross
// lines come out in the outline's index (a line keeps its own index in its last pixel only).
TEST_F(OverlayPainterTest, LaneOutlinesLieUnderTheTimersOfEveryPicture) {
  OrbitaneStreamVuchip5 stream(1, kA, kB, false, 0, nullptr);
  const std::string mask = Mask(Lane("LaneId=\"1\"", "North", false));
  for (int seconds : {125, 130}) {
    // The first picture follows a lane pass (a new stream), the second only a changed display.
    ASSERT_TRUE(Paint(stream, Display("1", Violation(seconds, 240, 250)), mask));
    OrbitaneStreamVuchip5 expected(1, kA, kB, false, 0, nullptr);
    expected.SetScale(1, 1);
    Xml lanes(mask);
    OverlayPainter::OutlineLanes(expected, kA, kB, lanes.node);
    OverlayPainter::DrawTimer(expected, kA, kB, 120, 125, seconds, images_);
    EXPECT_EQ(stream.Pixels(), expected.Pixels()) << seconds;
    // The left edge (mask column 220, picture column 110) above the timer, with its outline on both sides.
    const IndexPicture picture = Decode(stream);
    for (int x : {109, 110, 111}) EXPECT_EQ(picture.At(x, 60), 7) << x;
    EXPECT_EQ(picture.At(100, 60), 0);
  }
}

TEST_F(OverlayPainterTest, ScalesAndUnusableSizes) {
  struct Case {
    int width, height, rotation, a, b;
    int64_t n, d;
  };
  for (const Case& c : {Case{1920, 1080, 0, 320, 180, 272, 45}, Case{1920, 1080, 90, 320, 180, 27, 8},
                        Case{640, 360, 0, 320, 180, 184, 90}, Case{640, 480, 0, 320, 0, 1, 1}}) {
    OrbitaneStreamVuchip5 stream(1, c.width, c.height, false, c.rotation, nullptr);
    OverlayPainter::SetScale(stream, c.a, c.b);
    EXPECT_EQ(stream.ScaleNumerator() * c.d, c.n * stream.ScaleDenominator()) << c.width << "x" << c.height;
  }
  // An analysis size of 0 draws nothing at all.
  OrbitaneStreamVuchip5 stream(1, kA, kB, false, 0, nullptr);
  Xml display(Display("1", Violation(125, 320, 240)));
  EXPECT_FALSE(painter_.Paint({&stream}, display.node, 0, 0, nullptr, true, images_));
  EXPECT_FALSE(painter_.Paint({&stream}, display.node, kA, -1, nullptr, true, images_));
}

TEST_F(OverlayPainterTest, ImagesShorterThanTheirOffsetsAreAbsent) {
  FILE* file = std::fopen((root_.Path() + "/digit_3.bmp").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite("BM", 1, 2, file);
  std::fclose(file);
  std::remove((root_.Path() + "/min.bmp").c_str());
  OverlayImages images;
  EXPECT_EQ(images.Load(root_.Path()), 13);
  EXPECT_EQ(images.Digit(3), nullptr);
  EXPECT_EQ(images.Min(), nullptr);
  ASSERT_NE(images.Digit(2), nullptr);
  EXPECT_EQ(images.Digit(2)->size(), 540u);
  // The glyph's bytes lie where the file's tail puts them.
  EXPECT_NE(std::count(images.Digit(2)->begin(), images.Digit(2)->begin() + 460, 1), 0);
  EXPECT_EQ(images.Digit(10), nullptr);
}
