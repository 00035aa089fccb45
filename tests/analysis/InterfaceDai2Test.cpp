/*
 * Checks the parking module through its C style entry points, with a Scene that creates the
 * instance and feeds it frames. The mask decides which lanes are watched, a frame goes in through
 * Dai2ProcessImage, and incidents and measures come out as children of a node the caller supplies.
 * The return codes are tested along with the effects: 0 for a call that was refused or had nothing
 * to do, 1 for one that was carried out. Masks and frames that do not fit must leave a usable
 * instance, and null instances must be harmless.
 */
#include "analysis/parking/InterfaceDai2.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Dai2TestScene.h"
#include "ModuleEventCapture.h"
#include "analysis/parking/ConfigParameters.h"
#include "analysis/parking/Dai2Trace.h"
#include "analysis/parking/IConfigParametersXML.h"
#include "analysis/parking/InterfaceLane.h"
#include "foundation/IXML_Node.h"
#include "imaging/ICMesure.h"
#include "imaging/VN_OBJET2.h"

using dai2_test::IncidentXml;
using dai2_test::LaneXml;
using dai2_test::Scene;

// Lane 1 qualifies through ParkingViolation and lane 3 through StopC. Lane 2 has its StopF
// switched off and SlowDown is no stop, and lane 4 is a sidewalk, so both are left out in spite of
// their incident entries. The system lanes 100 and 101 are kept without incidents, which makes
// four.
TEST(InterfaceDai2, WatchesOnlyLanesWithAStopIncidentAndTheSystemLane) {
  Scene scene;
  const std::string lanes = LaneXml(1, IncidentXml("ParkingViolation")) +
                            LaneXml(2, IncidentXml("StopF", false) + IncidentXml("SlowDown")) +
                            LaneXml(3, IncidentXml("StopC"), 320, "SHOULDER", "LaneIdLeft=\"2\" LaneIdRight=\"1\"") +
                            LaneXml(4, IncidentXml("ParkingViolation"), 320, "SIDEWALK") +
                            LaneXml(100, "", 0, "SYSTEM") + LaneXml(101, "", 0, "SYSTEM");
  ASSERT_NE(scene.Create(lanes), nullptr);
  const auto& watched = scene.Module()->Lanes();
  ASSERT_EQ(watched.size(), 4u);
  EXPECT_EQ(watched[0]->LaneId(), 1);
  EXPECT_EQ(watched[1]->LaneId(), 3);
  EXPECT_EQ(watched[2]->LaneId(), 100);
  // Lane 2 is not watched, so lane 3 has no left neighbour; every lane links the first system lane.
  EXPECT_EQ(watched[1]->Left(), nullptr);
  // Neighbours are links between watched lanes, looked up by id. Lane 3 names 2 on its left and 1
  // on its right, and only the second can be found.
  EXPECT_EQ(watched[1]->Right(), watched[0].get());
  EXPECT_EQ(watched[0]->SystemLane(), watched[2].get());
  EXPECT_EQ(watched[3]->SystemLane(), watched[2].get());
}

TEST(InterfaceDai2, MaskWithoutStopsOrCalibrationExportsNothing) {
  struct Case {
    std::string mask;
  } cases[] = {
      {MaskXml(LaneXml(1, IncidentXml("SlowDown")))},
      // No "VuroV": the configuration has no lanes at all.
      {"<Mask><Geometry><VuroH1 Left=\"1\" Top=\"1\" Right=\"9\" Bottom=\"1\" Length=\"7\"/>"
       "<VuroH2 Left=\"1\" Top=\"9\" Right=\"9\" Bottom=\"9\" Length=\"7\"/></Geometry><Lanes>" +
       LaneXml(1, IncidentXml("ParkingViolation")) + "</Lanes></Mask>"},
  };
  for (const Case& c : cases) {
    Scene scene;
    XmlTree mask = ParseXml(c.mask);
    Dai2CreateParams params{scene.RootPath().c_str(), 5, 1, nullptr};
    // Created directly and not through the Scene, so the test has to call Dai2Destroy itself at
    // the end of each case.
    InterfaceDai2* module = Dai2Create(&params, mask.get(), nullptr, 320, 240);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->Lanes().empty());
    const auto pixels = Scene::Flat(50);
    XmlTree frame = Scene::FrameNode(scene.Now());
    EXPECT_EQ(Dai2ProcessImage(module, pixels.data(), frame.get(), nullptr), 0);
    XmlTree out(CreateXMLNode("Out", nullptr));
    // An export with nothing to report still returns 1 and leaves the node without children. A 0
    // would mean that the call was refused.
    EXPECT_EQ(Dai2ExportIncidents(module, out.get()), 1);
    EXPECT_EQ(Dai2ExportMeasures(module, out.get()), 1);
    EXPECT_EQ(out->GetNbChilds(), 0);
    Dai2Destroy(module);
  }
}

TEST(InterfaceDai2, OversizedMaskGivesAnInstanceThatWatchesNothingAndSaysWhy) {
  Scene scene;
  // Has to exist before the instance is created, because the event is raised during the creation.
  ModuleEventCapture events;
  std::string lanes;
  // With 33 lanes the mask is refused as a whole: no lane is watched, not even the first ones.
  for (int i = 0; i < 33; ++i) lanes += LaneXml(i + 1, IncidentXml("ParkingViolation"));
  ASSERT_NE(scene.Create(lanes), nullptr);
  EXPECT_TRUE(scene.Module()->Lanes().empty());
  ASSERT_EQ(events.All().size(), 1u);
  EXPECT_EQ(events.All()[0].module, "IP_DAI2");
  EXPECT_NE(events.All()[0].code, 2) << "a refused mask must not end the process";
}

// The image follows the frame's size: a smaller frame reallocates, a frame whose node announces more than
// the instance accepts (or brings no pixels) is refused instead of being copied past the end.
TEST(InterfaceDai2, ImageFollowsTheFrameSizeAndRefusesWhatItCannotHold) {
  Scene scene;
  ASSERT_NE(scene.Create(LaneXml(1, IncidentXml("ParkingViolation"))), nullptr);
  InterfaceDai2* module = scene.Module();
  // Two bytes for each of the 320 by 240 pixels, to agree with the 2 passed to FrameNode.
  const std::vector<unsigned char> big(320 * 240 * 2, 70);
  XmlTree first = Scene::FrameNode(scene.Now(), 320, 240, 2);
  Dai2ProcessImage(module, big.data(), first.get(), nullptr);
  ASSERT_NE(module->Image(), nullptr);
  EXPECT_EQ(ObjetWidth(module->Image()), 320);
  EXPECT_EQ(ObjetBytesPerPixel(module->Image()), 2);

  const std::vector<unsigned char> small(160 * 120, 30);
  XmlTree second = Scene::FrameNode(scene.Now(), 160, 120, 1);
  Dai2ProcessImage(module, small.data(), second.get(), nullptr);
  EXPECT_EQ(ObjetWidth(module->Image()), 160);
  EXPECT_EQ(ObjetHeight(module->Image()), 120);
  // The last byte of the smaller picture shows that the copy ran to its end with the new
  // dimensions.
  EXPECT_EQ(ObjetData(module->Image())[160 * 120 - 1], 30);

  // Too wide, a negative height, too many colours, and a fitting size without pixels. The buffer
  // holds just 160 by 120 bytes, so a frame accepted by mistake would be read past its end.
  struct Refused {
    int width, height, colours;
    bool pixels;
  } refused[] = {{100000, 240, 1, true}, {320, -5, 1, true}, {320, 240, 9, true}, {160, 120, 1, false}};
  for (const Refused& r : refused) {
    XmlTree frame = Scene::FrameNode(scene.Now(), r.width, r.height, r.colours);
    EXPECT_EQ(Dai2ProcessImage(module, r.pixels ? small.data() : nullptr, frame.get(), nullptr), 0);
    // A refused frame leaves the previous picture in place, so the width is still that of the
    // second frame.
    EXPECT_EQ(ObjetWidth(module->Image()), 160) << r.width;
  }
}

// The node passed along is valid, so each 0 comes from the missing instance, and the child count
// shows that nothing was written before the check.
TEST(InterfaceDai2, EntryPointsRefuseANullInstance) {
  XmlTree node(CreateXMLNode("X", nullptr));
  const unsigned char pixel = 0;
  EXPECT_EQ(Dai2Destroy(nullptr), 0);
  EXPECT_EQ(Dai2ProcessImage(nullptr, &pixel, node.get(), node.get()), 0);
  EXPECT_EQ(Dai2GetOverlayTexts(nullptr, node.get(), 0, nullptr), 0);
  EXPECT_EQ(Dai2ReInit(nullptr), 0);
  EXPECT_EQ(Dai2ReadMeasureList(nullptr, node.get()), 0);
  EXPECT_EQ(Dai2ExportMeasures(nullptr, node.get()), 0);
  EXPECT_EQ(Dai2ExportIncidents(nullptr, node.get()), 0);
  EXPECT_EQ(Dai2GetTuning(nullptr, node.get()), 0);
  EXPECT_EQ(Dai2IsValid(nullptr), 0);
  EXPECT_EQ(Dai2AddMeasure(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(node->GetNbChilds(), 0);
}

// The call can be repeated on one node: the second time it finds "ListOfMeasures" present, adds
// nothing and still returns 1. A null node gives 0.
TEST(InterfaceDai2, MeasureListChildIsAddedOnce) {
  Scene scene;
  ASSERT_NE(scene.Create(""), nullptr);
  XmlTree mask(CreateXMLNode("Mask", nullptr));
  EXPECT_EQ(Dai2ReadMeasureList(scene.Module(), mask.get()), 1);
  EXPECT_EQ(Dai2ReadMeasureList(scene.Module(), mask.get()), 1);
  ASSERT_EQ(mask->GetNbChilds(), 1);
  EXPECT_STREQ(mask->GetChild(0)->GetNameRef(), "ListOfMeasures");
  EXPECT_EQ(Dai2ReadMeasureList(scene.Module(), nullptr), 0);
}

TEST(InterfaceDai2, TuningExportListsTheFileParameters) {
  Scene scene;
  ASSERT_NE(scene.Create(""), nullptr);
  XmlTree node(CreateXMLNode("Config", nullptr));
  ASSERT_EQ(Dai2GetTuning(scene.Module(), node.get()), 1);
  IXML_Node* pars = node->GetChildByName("Pars");
  ASSERT_NE(pars, nullptr);
  EXPECT_STREQ(pars->GetAttributeStringRef("Module"), "IP_Parking");
  // The file name is exported with its full path, made of the root path and the module's own file
  // name.
  EXPECT_EQ(std::string(pars->GetAttributeStringRef("FileName")), scene.RootPath() + "IP_Parking.xml");
  bool sawInt = false;
  for (int i = 0; i < pars->GetNbChilds(); ++i) {
    IXML_Node* par = pars->GetChild(i);
    const std::string var = par->GetAttributeStringRef("Var");
    if (var != "remanenceIncSec") continue;
    sawInt = true;
    // A file made with defaults holds 60, and the export gives the allowed range, 1 to 360, beside
    // it.
    EXPECT_STREQ(par->GetAttributeStringRef("Val"), "60");
    EXPECT_STREQ(par->GetAttributeStringRef("Min"), "1");
    EXPECT_STREQ(par->GetAttributeStringRef("Max"), "360");
    EXPECT_STREQ(par->GetAttributeStringRef("ROnly"), "no");
  }
  // Guards the loop: if the parameter were missing, none of the checks inside would run and the
  // test would pass.
  EXPECT_TRUE(sawInt);
}

// The factory's tuning operations read the module's tuning file (made with its defaults when missing);
// the checked measure callback accepts a measure only while a frame's list exists.
TEST(InterfaceDai2, FactoryAndCheckedMeasureCallback) {
  Scene scene;
  EXPECT_STREQ(Dai2ModuleName(), "IP_Parking");
  FactoryDai2 factory;
  EXPECT_EQ(factory.Version(), 0);
  // Deleting a null interface must do nothing, like the entry points called with a null instance.
  factory.DeleteInterface(nullptr);
  IConfigParametersXML* set = factory.OpenTuning(scene.RootPath().c_str());
  ASSERT_NE(set, nullptr);
  EXPECT_GT(set->getNbParameters(), 0);
  // The set returned by OpenTuning belongs to the caller and is given back here. The file it was
  // read from stays on disk, as the next line checks.
  DeleteConfigParametersXML(set);
  EXPECT_TRUE(std::ifstream(scene.RootPath() + "IP_Parking.xml").good());
  ConfigAlarm alarms[2] = {};
  // Preset to -1, so the 0 expected below can only have been written by the call.
  int count = -1;
  EXPECT_EQ(factory.ListAlarms(scene.RootPath().c_str(), 2, &count, alarms), 0);
  EXPECT_EQ(count, 0);

  ASSERT_NE(scene.Create(""), nullptr);
  MesuresDll::CMesure* measure = CreateCMesure(7, -1, "IPMode", "Dai2", 0, 3, 4, 2.0f);
  ASSERT_NE(measure, nullptr);
  EXPECT_EQ(Dai2AddMeasureChecked(scene.Module(), nullptr, measure), 0) << "no frame yet, so no list";
  // The first frame creates the measure list. The same measure that was refused above is accepted
  // after it, while a null measure is still refused.
  scene.Step(Scene::Flat(60));
  EXPECT_EQ(Dai2AddMeasureChecked(scene.Module(), nullptr, nullptr), 0);
  EXPECT_EQ(Dai2AddMeasureChecked(scene.Module(), nullptr, measure), 1);
  // Freed before the export, so the values for lane 7 must come from the list itself and not from
  // this object.
  FreeCMesure(measure);
  XmlTree out(CreateXMLNode("Measures", nullptr));
  ASSERT_EQ(Dai2ExportMeasures(scene.Module(), out.get()), 1);
  ASSERT_EQ(out->GetNbChilds(), 1);
  EXPECT_STREQ(out->GetChild(0)->GetAttributeStringRef("LaneId"), "7");
  // The float 2.0 is exported as the whole number "2".
  EXPECT_STREQ(out->GetChild(0)->GetAttributeStringRef("Value"), "2");
}
