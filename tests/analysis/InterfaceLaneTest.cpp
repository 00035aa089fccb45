#include "analysis/parking/InterfaceLane.h"

#include <gtest/gtest.h>

#include <string>

#include "Dai2TestScene.h"
#include "ModuleEventCapture.h"
#include "analysis/parking/Debris.h"
#include "foundation/IXML_Node.h"
#include "imaging/ICMasque.h"

using dai2_test::IncidentXml;
using dai2_test::LaneXml;
using dai2_test::Scene;

namespace {

std::string Attr(IXML_Node* node, const char* name) {
  const char* v = node != nullptr ? node->GetAttributeStringRef(name) : nullptr;
  return v != nullptr ? v : "<none>";
}

// The exported incident types of the moment, in lane order, joined by spaces.
std::string Types(Scene& scene) {
  XmlTree incidents = scene.Incidents();
  std::string types;
  for (int i = 0; i < incidents->GetNbChilds(); ++i)
    types += (types.empty() ? "" : " ") + Attr(incidents->GetChild(i), "type");
  return types;
}

}  // namespace

TEST(InterfaceLane, SimulatedIncidentRunsForItsDurationOnFrameTime) {
  Scene scene;
  ASSERT_NE(scene.Create(LaneXml(1, IncidentXml("ParkingViolation"))), nullptr);
  const auto grey = Scene::Flat(90);
  scene.Step(grey);
  EXPECT_EQ(Types(scene), "");

  XmlTree trigger = Scene::Measures({{"siminctype", 1, 20}, {"simlensec", 1, 10}});
  scene.Step(grey, trigger.get());
  const SystemDateTime start = scene.Now();
  EXPECT_EQ(Types(scene), "ParkingViolation");

  // A second trigger while it runs does not restart it.
  int frames = 0;
  while (Types(scene) == "ParkingViolation" && frames < 200) {
    scene.Step(grey, frames == 10 ? trigger.get() : nullptr);
    ++frames;
  }
  const int64_t shownFor = scene.Now().DiffSeconds(start);
  EXPECT_EQ(shownFor, 11) << "ends at the first frame more than 10 s after the trigger";
  EXPECT_EQ(Types(scene), "");
}

// A simulated congestion stop shows only on a lane whose congestion-stop bit is on; on another lane it shows
// nothing, not even the parking violation simulated on the same frame.
TEST(InterfaceLane, SimulatedCongestionStopNeedsTheLaneBit) {
  struct Case {
    std::string incidents;
    std::string expected;
  } cases[] = {
      {IncidentXml("ParkingViolation"), ""},
      {IncidentXml("ParkingViolation") + IncidentXml("StopC"), "STOP_CNG"},
      {IncidentXml("StopC"), "STOP_CNG"},
  };
  for (const Case& c : cases) {
    Scene scene;
    ASSERT_NE(scene.Create(LaneXml(4, c.incidents)), nullptr);
    XmlTree both = Scene::Measures({{"siminctype", 4, 3}, {"siminctype", 4, 20}, {"siminctype", 5, 3}});
    scene.Step(Scene::Flat(80), both.get());
    EXPECT_EQ(Types(scene), c.expected) << c.incidents;
  }
}

TEST(InterfaceLane, ExportsSimulatedIncidentAtItsMarkerWithA17DigitStamp) {
  Scene scene;
  ASSERT_NE(scene.Create(LaneXml(2, IncidentXml("ParkingViolation"))), nullptr);
  XmlTree trigger = Scene::Measures({{"siminctype", 2, 20}});
  const SystemDateTime when{2024, 3, 5, 7, 8, 9, 45};
  XmlTree frame = Scene::FrameNode(when);
  const auto pixels = Scene::Flat(100);
  Dai2ProcessImage(scene.Module(), pixels.data(), frame.get(), trigger.get());
  XmlTree incidents = scene.Incidents();
  ASSERT_EQ(incidents->GetNbChilds(), 1);
  IXML_Node* incident = incidents->GetChild(0);
  EXPECT_EQ(Attr(incident, "timestamp"), "20240305070809045");
  EXPECT_EQ(Attr(incident, "LaneId"), "2");
  EXPECT_EQ(Attr(incident, "pos"), "-1.000000");
  // The marker row lies half-way between the far left end (200, 280) and the near right end (460, 440); the
  // lane's axis is vertical, so the column is taken half-way between those ends too.
  EXPECT_EQ(Attr(incident, "y"), "330");
  EXPECT_EQ(Attr(incident, "x"), "360");
}

TEST(InterfaceLane, MarkerPointFollowsTheLaneAxis) {
  struct Case {
    MasqueSegments lane;
    int x;
    int y;
  } cases[] = {
      // Vertical axis: half-way between the far left end and the near right end.
      {{2, {400, 100}, {400, 100}, {300, 260}, {100, 140}}, 220, 250},
      // Axis from (400, 200) to (100, 220): at row 250 it stands at column 210.
      {{2, {400, 100}, {400, 100}, {300, 260}, {100, 180}}, 210, 250},
      // Slanted lane: first midpoint (400, 200), last (100, 500); at row 250 the axis is at column 350.
      {{2, {400, 100}, {400, 100}, {300, 560}, {100, 440}}, 350, 250},
      // Nearly level axis from (0, 0) to (1, 1000000): at row 1000000 its column is far beyond int; the
      // marker stays on the mask's coordinate bound.
      {{2, {1000000, -999998}, {-1000000, 1000000}, {0, 1000000}, {0, 1000000}}, kMaxMasqueCoordinate, 1000000},
  };
  for (const Case& c : cases) {
    ICMasque mask(c.lane);
    int x = -1, y = -1;
    InterfaceLane::ComputeMarkerPoint(mask, &x, &y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

TEST(InterfaceLane, ModeMeasureForEveryLaneButTheSystemLane) {
  Scene scene;
  ASSERT_NE(scene.Create(LaneXml(3, IncidentXml("ParkingViolation")) + LaneXml(100, "", 0, "SYSTEM")), nullptr);
  ASSERT_EQ(scene.Module()->Lanes().size(), 2u);
  // The default camera type tracks slowly, so the system lane has a detector of its own.
  ASSERT_NE(scene.Module()->Lanes()[1]->Detector(), nullptr);
  scene.Step(Scene::Flat(90));
  XmlTree measures(CreateXMLNode("Measures", nullptr));
  Dai2ExportMeasures(scene.Module(), measures.get());
  ASSERT_EQ(measures->GetNbChilds(), 1);
  IXML_Node* m = measures->GetChild(0);
  EXPECT_EQ(Attr(m, "Type"), "IPMode");
  EXPECT_EQ(Attr(m, "SubType"), "Dai2");
  EXPECT_EQ(Attr(m, "LaneId"), "3");
  EXPECT_EQ(Attr(m, "SubLaneId"), "-1");
  EXPECT_EQ(Attr(m, "Value"), "1") << "initialising";
}

TEST(InterfaceLane, IncidentLabelPointsAwayFromTheFrameEdges) {
  struct Case {
    int centre;
    int markerX;
    int textX;
    int textY;
  } cases[] = {
      // Marker (330, 520): right half of the 640x480 overlay frame, and below its middle row 240.
      {480, 520, 472, 314},
      // Marker (330, 200): left half.
      {160, 200, 248, 314},
  };
  for (const Case& c : cases) {
    Scene scene;
    ASSERT_NE(scene.Create(LaneXml(1, IncidentXml("ParkingViolation"), c.centre)), nullptr);
    XmlTree trigger = Scene::Measures({{"siminctype", 1, 20}});
    scene.Step(Scene::Flat(90), trigger.get());
    for (int i = 0; i < 15; ++i) scene.Step(Scene::Flat(90));
    XmlTree osd(CreateXMLNode("OSD", nullptr));
    ASSERT_EQ(Dai2GetOverlayTexts(scene.Module(), osd.get(), 0, nullptr), 1);
    IXML_Node* line = osd->GetChildByName("Line");
    IXML_Node* text = osd->GetChildByName("Text");
    ASSERT_NE(line, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Attr(text, "laneId"), "1");
    EXPECT_EQ(Attr(line->GetChild(0), "x"), std::to_string(c.markerX));
    EXPECT_EQ(Attr(line->GetChild(0), "y"), "330");
    EXPECT_EQ(Attr(text, "x"), std::to_string(c.textX));
    EXPECT_EQ(Attr(text, "y"), std::to_string(c.textY));
    EXPECT_EQ(Attr(text, "text"), "ParkingViolation 3 sec");

    // Once the incident is gone the label empties and the line leaves the frame.
    for (int i = 0; i < 400 && Types(scene) != ""; ++i) scene.Step(Scene::Flat(90));
    Dai2GetOverlayTexts(scene.Module(), osd.get(), 0, nullptr);
    EXPECT_EQ(osd->GetNbChilds(), 2) << "items are made once";
    EXPECT_EQ(Attr(text, "text"), "");
    EXPECT_EQ(Attr(line->GetChild(1), "x"), "-1");
  }
}

TEST(InterfaceLane, RestartImposesASixtySecondInitPeriod) {
  Scene scene;
  ASSERT_NE(scene.Create(LaneXml(1, IncidentXml("ParkingViolation"))), nullptr);
  const Debris* detector = scene.Module()->Lanes()[0]->Detector();
  ASSERT_NE(detector, nullptr);
  EXPECT_EQ(Dai2ReInit(scene.Module()), 1);
  EXPECT_EQ(detector->Tuning().detection.timeOutInitSec, 60);
}

// The label items live in the host's tree: when the host hands a new tree, the lane makes new items there
// instead of writing into the old, freed one.
TEST(InterfaceLane, NewOverlayTreeGetsItsOwnLabel) {
  Scene scene;
  // One segment: the lane has a detector but nothing to analyse, so only the label is drawn.
  const std::string lane = "<Lane LaneId=\"6\" LaneType=\"LANE\"><Segments>" + SegmentXml(400, 200, 400, 440) +
                           "</Segments><Incidents>" + IncidentXml("ParkingViolation") + "</Incidents></Lane>";
  ASSERT_NE(scene.Create(lane), nullptr);
  ASSERT_NE(scene.Module()->Lanes()[0]->Detector(), nullptr);
  XmlTree trigger = Scene::Measures({{"siminctype", 6, 20}});
  scene.Step(Scene::Flat(90), trigger.get());
  for (int pass = 0; pass < 3; ++pass) {
    XmlTree osd(CreateXMLNode("OSD", nullptr));
    ASSERT_EQ(Dai2GetOverlayTexts(scene.Module(), osd.get(), 0, nullptr), 1);
    ASSERT_EQ(osd->GetNbChilds(), 2) << "pass " << pass;
    EXPECT_EQ(Attr(osd->GetChildByName("Text"), "text"), "ParkingViolation 0 sec");
  }
}

namespace {

class RecordingSink : public IPStatusSink {
 public:
  int SetKey(int a, int b, const char* k) override {
    key = std::to_string(a) + "," + std::to_string(b) + "," + k;
    return 1;
  }
  int Log(const char* t, int a, int b, int c, int d, int e) override {
    log = std::string(t) + "|" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," +
          std::to_string(d) + "," + std::to_string(e);
    return 42;
  }
  std::string key, log;
};

}  // namespace

// A lane switched off in the tuning ignores frames and simulations and says so to a status sink.
TEST(InterfaceLane, DeactivatedLaneDoesNothingAndReportsItself) {
  Scene scene;
  scene.WriteTuning({{"activate", "no"}});
  ASSERT_NE(scene.Create(LaneXml(1, IncidentXml("ParkingViolation"))), nullptr);
  InterfaceLane* lane = scene.Module()->Lanes()[0].get();
  EXPECT_FALSE(lane->IsActive());
  EXPECT_EQ(lane->Detector(), nullptr);
  XmlTree trigger = Scene::Measures({{"siminctype", 1, 20}});
  scene.Step(Scene::Flat(90), trigger.get());
  EXPECT_EQ(Types(scene), "");
  XmlTree measures(CreateXMLNode("M", nullptr));
  Dai2ExportMeasures(scene.Module(), measures.get());
  EXPECT_EQ(measures->GetNbChilds(), 0);

  RecordingSink sink;
  EXPECT_EQ(lane->CheckActivation(&sink), 42);
  EXPECT_EQ(sink.key, "1,2,IP_Parking\\Log");
  EXPECT_EQ(sink.log, "IP_DAI2: not activated|0,768,7,0,2");
}

TEST(InterfaceLane, WarnsWhenTheMaximumStopIsShorterThanTheThreshold) {
  struct Case {
    int maxStop;
    size_t warnings;
  } cases[] = {{10, 1}, {20, 0}};
  for (const Case& c : cases) {
    Scene scene;
    scene.WriteTuning({}, {{"Stop-maxStopLengthSec", c.maxStop}});
    ModuleEventCapture events;
    ASSERT_NE(scene.Create(LaneXml(9, IncidentXml("ParkingViolation", true, "ParkingViolation_ThresholdSec", 20))),
              nullptr);
    ASSERT_EQ(events.All().size(), c.warnings) << c.maxStop;
    if (c.warnings == 0) continue;
    EXPECT_EQ(events.All()[0].text,
              "DLL_Interface::Interface::AlarmAndMeasureIPClass: StopF detection will not be possible because "
              "maxStopLengthSec(10) < StopF threshold (20)");
    EXPECT_EQ(events.All()[0].module, "IP_DAI2");
    EXPECT_EQ(events.All()[0].laneId, 9);
    EXPECT_EQ(events.All()[0].code, 1);
  }
}
