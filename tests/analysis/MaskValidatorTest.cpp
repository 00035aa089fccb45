/*
 * Runs tables of mask texts through MaskValidator::Check and compares the verdict, and the error
 * text with it, against what the row expects. A row's text is built by the string helpers, parsed
 * into a tree that the loop owns, and checked against the host frame size. The first test covers
 * frame size, lane and segment counts, lane types, a parking setting and the calibration geometry.
 * The second covers lane ids, where the wording of the reason is checked too.
 */
#include <gtest/gtest.h>

#include <string>

#include "HostTestSupport.h"
#include "analysis/host/MaskValidator.h"

namespace {

// Ids run from 1 to count, so they are unique and stay within 0 to 100. A refusal of 33 lanes
// therefore comes from their number and not from an id.
std::string ManyLanes(int count) {
  std::string lanes;
  for (int i = 0; i < count; ++i) lanes += "<Lane LaneId=\"" + std::to_string(i + 1) + "\" LaneType=\"SYSTEM\"/>";
  return lanes;
}

// Segment i is a horizontal line at row 300 - 5 * i, so no two coincide. The 33rd lies at row 140
// and the 34th at row 135, still well below row 0, which leaves the count as the difference
// between the two rows at the limit.
std::string LaneWithSegments(int count) {
  std::string segments;
  for (int i = 0; i < count; ++i) segments += SegmentXml(300 - 5 * i, 120, 300 - 5 * i, 200);
  return "<Lane LaneId=\"1\" LaneType=\"LANE\"><Segments>" + segments + "</Segments></Lane>";
}

// Road lane 1 watching parking violations with the given threshold text.
std::string WithParkingThreshold(const std::string& value) {
  std::string lane = RoadLaneXml(1);
  const std::string incidents =
      "<Incidents><Incident IncType=\"ParkingViolation\"><Settings><ParkingViolation_ThresholdSec Value=\"" + value +
      "\"/></Settings></Incident></Incidents>";
  // The search from the end finds the lane's own closing tag, so the incidents become its last
  // child. Without such a tag rfind gives npos and insert throws.
  lane.insert(lane.rfind("</Lane>"), incidents);
  return lane;
}

// Takes the geometry as text so that it can be flat, or left out with an empty string, while the
// frame size stays 640 by 352.
std::string WithGeometry(const std::string& geometry, const std::string& lanes) {
  return "<Mask><Global ImgWidth=\"640\" ImgHeight=\"352\"/>" + geometry + "<Lanes>" + lanes + "</Lanes></Mask>";
}

TEST(MaskValidatorTest, AcceptsOnlyMasksTheAnalysisCanRun) {
  const std::string flatGeometry =  // both horizontal axes on one row: no projection
      "<Geometry><VuroH1 Left=\"100\" Top=\"200\" Right=\"200\" Bottom=\"200\" Length=\"7\"/>"
      "<VuroH2 Left=\"50\" Top=\"200\" Right=\"350\" Bottom=\"200\" Length=\"7\"/>"
      "<VuroV Left=\"150\" Top=\"120\" Right=\"160\" Bottom=\"280\" Length=\"20\"/></Geometry>";
  struct Case {
    const char* what;
    std::string mask;
    bool accepted;
  } cases[] = {
      {"road lane", HostMaskXml("A"), true},
      {"two road lanes and a system lane",
       HostMaskXml("A", RoadLaneXml(1, 100) + RoadLaneXml(2, 190) + "<Lane LaneId=\"100\" LaneType=\"SYSTEM\"/>"),
       true},
      {"no lanes", HostMaskXml("A", ""), true},
      {"32 lanes", HostMaskXml("A", ManyLanes(32)), true},
      {"33 segments", HostMaskXml("A", LaneWithSegments(33)), true},
      {"frame of a 640-pixel analysis", HostMaskXml("A", RoadLaneXml(1), 1280, 704), false},
      {"height only differs", HostMaskXml("A", RoadLaneXml(1), 640, 350), false},
      {"no Global", "<Mask>" + GeometryXml() + "<Lanes>" + RoadLaneXml(1) + "</Lanes></Mask>", false},
      {"33 lanes", HostMaskXml("A", ManyLanes(33)), false},
      {"34 segments", HostMaskXml("A", LaneWithSegments(34)), false},
      {"unknown lane type", HostMaskXml("A", RoadLaneXml(1, 120, "HIGHWAY")), false},
      {"parking threshold of 10 s", HostMaskXml("A", WithParkingThreshold("10")), true},
      {"parking threshold no number", HostMaskXml("A", WithParkingThreshold("10s")), false},
      {"no geometry", WithGeometry("", RoadLaneXml(1)), false},
      {"flat calibration", WithGeometry(flatGeometry, RoadLaneXml(1)), false},
      {"road lane of one segment", HostMaskXml("A", LaneWithSegments(1)), false},
      {"road lane on the horizon row",
       HostMaskXml("A", "<Lane LaneId=\"1\" LaneType=\"LANE\"><Segments>" + SegmentXml(0, 100, 0, 200) +
                            SegmentXml(0, 120, 0, 180) + "</Segments></Lane>"),
       false},
      {"road lane of one segment drawn twice",
       HostMaskXml("A", "<Lane LaneId=\"1\" LaneType=\"LANE\"><Segments>" + SegmentXml(200, 100, 200, 200) +
                            SegmentXml(200, 100, 200, 200) + "</Segments></Lane>"),
       false},
  };
  for (const Case& c : cases) {
    XmlTree mask = ParseXml(c.mask);
    // A row whose text does not parse must stop here: Check refuses a null mask, so a row
    // expecting refusal would otherwise pass for the wrong reason.
    ASSERT_TRUE(mask) << c.what;
    std::string error;
    EXPECT_EQ(c.accepted, MaskValidator::Check(mask.get(), kHostWidth, kHostHeight, &error)) << c.what;
    // The error text has to be empty exactly when the mask is accepted. It is declared inside the
    // loop, so no text is left over from the row before.
    EXPECT_EQ(c.accepted, error.empty()) << c.what << ": " << error;
  }
  std::string error;
  EXPECT_FALSE(MaskValidator::Check(nullptr, kHostWidth, kHostHeight, &error));
}

// Incidents name their lane by id: one id for two lanes, or one the clients and the user alarm cannot use, is refused
// with the lane and the id named.
TEST(MaskValidatorTest, LaneIdsAreUniqueAndFrom0To100) {
  const std::string system100 = "<Lane LaneId=\"100\" LaneType=\"SYSTEM\"/>";
  struct Case {
    const char* what;
    std::string lanes;
    // The lane number in a reason is the lane's position counted from 1, not its id. A missing
    // LaneId counts as 0, which is why two lanes without one collide. 4294967297 is 2^32 + 1 and
    // would become the valid id 1 if cut to 32 bits, so it has to be refused as out of range.
    const char* reason;  // "" when accepted
  } cases[] = {
      {"ids 0 and 99 and the system lane", RoadLaneXml(0, 100) + RoadLaneXml(99, 190) + system100, ""},
      {"two road lanes with one id", RoadLaneXml(1, 100) + RoadLaneXml(1, 190),
       "lane 2: \"LaneId\" 1 is already the id of lane 1"},
      {"a road lane with the system lane's id", system100 + RoadLaneXml(100, 190),
       "lane 2: \"LaneId\" 100 is already the id of lane 1"},
      {"two system lanes", system100 + RoadLaneXml(2, 190) + system100,
       "lane 3: \"LaneId\" 100 is already the id of lane 1"},
      {"two lanes without an id", "<Lane LaneType=\"SYSTEM\"/><Lane LaneType=\"SYSTEM\"/>",
       "lane 2: \"LaneId\" 0 is already the id of lane 1"},
      {"negative id", RoadLaneXml(2, 100) + RoadLaneXml(-1, 190), "lane 2: \"LaneId\" -1 is outside 0 to 100"},
      {"id above the system lane's", RoadLaneXml(101), "lane 1: \"LaneId\" 101 is outside 0 to 100"},
      {"huge id", RoadLaneXml(2147483647), "lane 1: \"LaneId\" 2147483647 is outside 0 to 100"},
      {"id beyond 32 bits", "<Lane LaneId=\"4294967297\" LaneType=\"SYSTEM\"/>", "out of range"},
  };
  for (const Case& c : cases) {
    XmlTree mask = ParseXml(HostMaskXml("A", c.lanes));
    ASSERT_TRUE(mask) << c.what;
    std::string error;
    // Accepted rows take a branch of their own because a search for the empty reason would succeed
    // in whatever error text came back.
    const bool accepted = *c.reason == '\0';
    EXPECT_EQ(accepted, MaskValidator::Check(mask.get(), kHostWidth, kHostHeight, &error)) << c.what;
    if (accepted) {
      EXPECT_EQ(error, "") << c.what;
    } else {
      EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
  }
}

}  // namespace
