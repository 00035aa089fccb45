/*
 * Checks how the host fills out a mask tree before a client sees it. A mask text is parsed,
 * BuildCapabilities changes the tree in place, and the tests compare either the serialized text or
 * single nodes and attributes. They cover an empty mask, client content that has to be corrected,
 * default settings per lane type, a repeated call on one tree, and the neighbour attributes. The
 * fixture's host is never started here, so the results come from the tree passed in and from the
 * device name and frame size the host was set up with.
 */
#include <gtest/gtest.h>

#include <string>

#include "HostTestSupport.h"
#include "analysis/host/ImageProc.h"
#include "foundation/IXML_Node.h"

namespace {

class ImageProcCapabilitiesTest : public HostTest {
 protected:
  // Returns the text by value, because the tree that owns the serialized characters ends with this
  // call. EXPECT_TRUE does not stop the helper, so a parse failure needs its own return before the
  // tree is used.
  std::string Completed(const std::string& text) {
    XmlTree tree = ParseXml(text);
    EXPECT_TRUE(tree) << text;
    if (!tree) return std::string();
    host_.BuildCapabilities(tree.get());
    return tree->XmlToStringRef();
  }
  // Begins after the opening tag of "PossibleFunctions" and ends with its closing tag. The tests
  // put their own opening tag in front, since its attributes differ between a mask built from
  // nothing and one a client sent.
  static constexpr const char* kCapabilities =
      "<PossibleLane LaneType=\"LANE\"><PossibleIncidents><PossibleIncident IncType=\"ParkingViolation\" />"
      "</PossibleIncidents></PossibleLane>"
      "<PossibleLane LaneType=\"SYSTEM\"><PossibleIncidents><PossibleIncident IncType=\"User\" />"
      "</PossibleIncidents></PossibleLane></PossibleFunctions>";
  // Only UseShadows lacks DefaultVisible. The comparison is on exact text, so attribute order and
  // the blank before "/>" count as well.
  static constexpr const char* kSceneSettings =
      "<Settings><UseShadows Value=\"True\" MinValue=\"False\" MaxValue=\"True\" Type=\"System.Boolean\" "
      "Unit=\"None\" />"
      "<UseFailSafePresence Value=\"True\" MinValue=\"False\" MaxValue=\"True\" Type=\"System.Boolean\" "
      "Unit=\"None\" DefaultVisible=\"True\" />"
      "<FailSafePresenceTime Value=\"30\" MinValue=\"1\" MaxValue=\"180\" Type=\"System.Int32\" Unit=\"None\" "
      "DefaultVisible=\"True\" />"
      "<UseFailSafeQuality Value=\"True\" MinValue=\"False\" MaxValue=\"True\" Type=\"System.Boolean\" "
      "Unit=\"None\" DefaultVisible=\"True\" /></Settings>";
};

// With no "Global" to read, both names fall back to the device name and the size is the analysis
// size, 640 by 352. The scene settings go inside "Lanes" even when there is no lane, and they do
// not count as one: GetLaneCount stays 0.
TEST_F(ImageProcCapabilitiesTest, EmptyTreeReceivesEverything) {
  EXPECT_EQ(std::string("<Mask><Global ImgWidth=\"640\" ImgHeight=\"352\" CameraName=\"00408C123456\" "
                        "MaskName=\"00408C123456\" Error=\"False\" />"
                        "<PossibleFunctions UseAdjacendies=\"False\" CameraMoving=\"False\" STD=\"False\" "
                        "ATD=\"False\">") +
                kCapabilities + "<Lanes>" + kSceneSettings + "</Lanes></Mask>",
            Completed("<Mask/>"));
  EXPECT_EQ(0, host_.GetLaneCount());
  EXPECT_EQ(kHostDevice, host_.GetMaskName());
}

TEST_F(ImageProcCapabilitiesTest, ClientCapabilitiesAreBroughtInLine) {
  // Unknown lane types, wrong incident types, measurements, repeats and foreign elements go; the
  // attributes of "PossibleFunctions" stay as the client sent them.
  const std::string completed = Completed(
      "<Mask><Global CameraName=\"Gate\" MaskName=\"North\" ImgWidth=\"1\"/>"
      "<PossibleFunctions UseAdjacendies=\"True\" STD=\"x\">"
      "<PossibleLane LaneType=\"SHOULDER\"/>"
      "<PossibleLane LaneType=\"LANE\"><PossibleIncidents><PossibleIncident IncType=\"StopF\"/>"
      "<PossibleIncident IncType=\"ParkingViolation\"/><Other/><PossibleIncident IncType=\"ParkingViolation\"/>"
      "</PossibleIncidents><PossibleMeasurements><PossibleMeasurement MesType=\"Speed\"/></PossibleMeasurements>"
      "</PossibleLane>"
      "<Note/><PossibleLane LaneType=\"LANE\"/><PossibleLane/>"
      "</PossibleFunctions><Lanes/></Mask>");
  // Attributes the client sent keep their place and missing ones follow. ImgWidth therefore stays
  // third and only its value changes from 1 to 640, while ImgHeight and Error are appended. Of the
  // two "LANE" entries one remains, and the missing "SYSTEM" entry is added behind it.
  EXPECT_EQ(std::string("<Mask><Global CameraName=\"Gate\" MaskName=\"North\" ImgWidth=\"640\" ImgHeight=\"352\" "
                        "Error=\"False\" /><PossibleFunctions UseAdjacendies=\"True\" STD=\"x\">") +
                kCapabilities + "<Lanes>" + kSceneSettings + "</Lanes></Mask>",
            completed);
  EXPECT_EQ("North", host_.GetMaskName());
}

// Defaults fill gaps but do not replace a value the client sent, neither in a lane nor in the
// scene settings.
TEST_F(ImageProcCapabilitiesTest, LanesReceiveTheirDefaultSettings) {
  const char* mask =
      "<Mask><Lanes>"
      "<Lane LaneId=\"1\" LaneType=\"STOP\"><Settings><PresenceSensitivity Value=\"2\"/></Settings></Lane>"
      "<Lane LaneId=\"2\" LaneType=\"LANE\"/>"
      "<Lane LaneId=\"3\" LaneType=\"SYSTEM\"/>"
      "<Settings><UseShadows Value=\"False\"/></Settings>"
      "</Lanes></Mask>";
  XmlTree tree = ParseXml(mask);
  host_.BuildCapabilities(tree.get());
  EXPECT_EQ(3, host_.GetLaneCount());
  IXML_Node* lanes = tree->GetChildByName("Lanes");
  ASSERT_NE(nullptr, lanes);
  ASSERT_GE(lanes->GetNbChilds(), 2);
  IXML_Node* stop = lanes->GetChild(0)->GetChildByName("Settings");
  ASSERT_NE(nullptr, stop);
  // The one setting sent plus two defaults make three. PresenceSensitivity keeps its 2, while
  // ForceDetection and DirectionFiltering arrive with their default values.
  ASSERT_EQ(3, stop->GetNbChilds());
  EXPECT_STREQ("2", stop->GetChildByName("PresenceSensitivity")->GetAttributeStringRef("Value"));
  EXPECT_STREQ("False", stop->GetChildByName("ForceDetection")->GetAttributeStringRef("Value"));
  EXPECT_STREQ("1", stop->GetChildByName("DirectionFiltering")->GetAttributeStringRef("Value"));
  EXPECT_STREQ("System.Int32", stop->GetChildByName("DirectionFiltering")->GetAttributeStringRef("Type"));
  EXPECT_EQ(nullptr, stop->GetChildByName("ForceDetection")->GetAttributeStringRef("DefaultVisible"));
  IXML_Node* road = lanes->GetChild(1);
  EXPECT_NE(nullptr, road->GetChildByName("Incidents"));
  // A "LANE" gets an "Incidents" child and a "Settings" child that stays empty, unlike the "STOP"
  // lane with its three settings.
  EXPECT_EQ(0, road->GetChildByName("Settings")->GetNbChilds());
  IXML_Node* system = lanes->GetChild(2);
  EXPECT_EQ(nullptr, system->GetChildByName("Incidents"));
  EXPECT_NE(nullptr, system->GetChildByName("Settings"));
  IXML_Node* scene = lanes->GetChildByName("Settings");
  // Three defaults join the UseShadows that was sent, and its "False" survives although the
  // default is "True".
  EXPECT_EQ(4, scene->GetNbChilds());
  EXPECT_STREQ("False", scene->GetChildByName("UseShadows")->GetAttributeStringRef("Value"));
}

TEST_F(ImageProcCapabilitiesTest, CompletingTwiceGivesTheSameTree) {
  XmlTree tree = ParseXml(HostMaskXml("A", RoadLaneXml(1) + "<Lane LaneId=\"7\" LaneType=\"MIXED\"/>"));
  host_.BuildCapabilities(tree.get());
  // Copied into a string because the second call works on the same tree, so a pointer into it
  // could not serve as the earlier state.
  const std::string once = tree->XmlToStringRef();
  host_.BuildCapabilities(tree.get());
  EXPECT_EQ(once, std::string(tree->XmlToStringRef()));
}

TEST_F(ImageProcCapabilitiesTest, NeighboursAreComputedOnlyWhenAskedExactly) {
  // Lane 1 on the left of lane 2, touching along their borders.
  const std::string lanes = RoadLaneXml(1, 100) + RoadLaneXml(2, 180);
  // The comparison is case sensitive: "true" asks for nothing. A null stands for a mask without
  // the AutoAdj attribute.
  struct Case {
    const char* autoAdj;
    bool computed;
  } cases[] = {{"True", true}, {"true", false}, {"False", false}, {nullptr, false}};
  for (const Case& c : cases) {
    std::string text = HostMaskXml("A", lanes);
    // The 8 characters of "<Global " are replaced by the same text plus the attribute, so the rest
    // of the mask is identical in the four cases.
    if (c.autoAdj) text.replace(text.find("<Global "), 8, std::string("<Global AutoAdj=\"") + c.autoAdj + "\" ");
    XmlTree tree = ParseXml(text);
    host_.BuildCapabilities(tree.get());
    IXML_Node* first = tree->GetChildByName("Lanes")->GetChild(0);
    IXML_Node* second = tree->GetChildByName("Lanes")->GetChild(1);
    if (c.computed) {
      // "-1" is written where a lane has no neighbour on that side. The attribute name is
      // "LaneIdRigth", spelled this way in the masks the host reads and writes.
      EXPECT_STREQ("-1", first->GetAttributeStringRef("LaneIdLeft"));
      EXPECT_STREQ("2", first->GetAttributeStringRef("LaneIdRigth"));
      EXPECT_STREQ("1", second->GetAttributeStringRef("LaneIdLeft"));
      EXPECT_STREQ("-1", second->GetAttributeStringRef("LaneIdRigth"));
    } else {
      EXPECT_EQ(nullptr, first->GetAttributeStringRef("LaneIdLeft")) << c.autoAdj;
      EXPECT_EQ(nullptr, second->GetAttributeStringRef("LaneIdRigth")) << c.autoAdj;
    }
  }
}

}  // namespace
