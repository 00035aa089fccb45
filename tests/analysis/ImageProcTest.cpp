/*
 * Checks the running side of the host: frames go into Analyze and the effects are read back
 * through its getters, the XML it builds and the files in the data folder. Simulated measures are
 * queued on the host and used up by the next frame, and a frame also gives the host its date and
 * the occasion to validate an applied mask once enough time has passed. Further tests cover which
 * alarms the mask filters out, calls made without an analyzer, and the rules for writing the
 * tuning file.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "analysis/host/ImageProc.h"
#include "analysis/parking/ParkingTuning.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "imaging/ICListMesures.h"
#include "imaging/ICMesure.h"

namespace {

// A frame of the host's analysis size, one grey byte per pixel.
struct Frame {
  // The buffer and the attributes describe the same picture. Width times height bytes is right
  // only while nbColors is 1, so a change to one of them needs the others changed as well.
  Frame() : pixels(kHostWidth * kHostHeight, 128), info(CreateXMLNode("ImageInfo", nullptr)) {
    info->SetAttribute("nbColonnes", kHostWidth);
    info->SetAttribute("nbLignes", kHostHeight);
    info->SetAttribute("nbColors", 1);
    info->SetAttribute("reduction", 2);
    Stamp(2024, 3, 5, 7, 8, 9, 45);
  }
  // Overwrites the time attributes on the same node, so one frame can be sent again with a later
  // date without building a new one.
  void Stamp(int year, int month, int day, int hour, int minute, int second, int ms) {
    info->SetAttribute("year", year);
    info->SetAttribute("month", month);
    info->SetAttribute("day", day);
    info->SetAttribute("hour", hour);
    info->SetAttribute("minute", minute);
    info->SetAttribute("second", second);
    info->SetAttribute("mSec", ms);
  }
  std::vector<unsigned char> pixels;
  XmlTree info;
};

class ImageProcTest : public HostTest {
 protected:
  // The measure ends with this call, while tests read the host's list afterwards. What the list
  // holds must therefore not depend on this object.
  void Simulate(int lane, const char* type, float value) {
    std::unique_ptr<MesuresDll::CMesure> measure(CreateCMesure(lane, -1, type, "", 0, 0, 4, value));
    host_.AddSimulatedMeasure(measure.get());
  }
  Frame frame_;
};

// The pairs run one way, from the analyzer's name to the mask's name. Swapped names, another
// letter case and null do not match. Equal names are no match either, as "ParkingViolation" shows,
// and this decides what the alarm filter below can remove.
TEST(ImageProcIncidentTypeMapTest, PairsMatchOnlyAsListed) {
  struct Case {
    const char* analyzer;
    const char* mask;
    bool match;
  } cases[] = {
      {"STOP_F", "StopF", true},
      {"STOP_CNG", "StopC", true},
      {"DEP_VITESSE", "OverSpeed", true},
      {"LOS_VISIBILITY", "Visibility", true},
      {"PRESENCE", "Presence", true},
      {"STOP_F", "StopC", false},
      {"StopF", "STOP_F", false},
      {"stop_f", "StopF", false},
      {"ParkingViolation", "ParkingViolation", false},
      {nullptr, "StopF", false},
      {"STOP_F", nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.match, ImageProc::IncidentTypeMap(c.analyzer, c.mask))
        << (c.analyzer ? c.analyzer : "null") << " / " << (c.mask ? c.mask : "null");
  }
}

TEST_F(ImageProcTest, FilterRemovesIncidentsTheMaskDisables) {
  // Lane 2 has one incident that is not active, one that is active but inhibited, one not active
  // whose name has no pair, and one without either flag. Lane 3 has no incidents listed.
  const std::string lanes =
      "<Lane LaneId=\"2\" LaneType=\"SYSTEM\"><Incidents>"
      "<Incident IncType=\"StopF\" ActiveInc=\"False\" InhibitInc=\"False\"/>"
      "<Incident IncType=\"StopC\" ActiveInc=\"True\" InhibitInc=\"True\"/>"
      "<Incident IncType=\"ParkingViolation\" ActiveInc=\"False\"/>"
      "<Incident IncType=\"SlowDown\"/>"
      "</Incidents></Lane><Lane LaneId=\"3\" LaneType=\"SYSTEM\"/>";
  const std::string mask = HostMaskXml("A", lanes);
  WriteFileText(Path("masque.xml"), mask);
  WriteFileText(Path("masque.ok.xml"), mask);
  host_.Start(frame_.info.get(), 0);
  // The first and last entries are both to be removed, with others in between. A filter that
  // skipped a child after removing one, or stopped at the first hit, would leave a trace in the
  // result.
  XmlTree list = ParseXml(
      "<ListAlarms>"
      "<Incident type=\"STOP_F\" LaneId=\"2\"/>"
      "<Incident type=\"STOP_CNG\" LaneId=\"2\"/>"
      "<Incident type=\"STOP_F\" LaneId=\"3\"/>"
      "<Incident type=\"ParkingViolation\" LaneId=\"2\"/>"
      "<Incident type=\"SLOW_DOWN\" LaneId=\"2\"/>"
      "<Incident type=\"STOP_F\" LaneId=\"2\"/>"
      "</ListAlarms>");
  host_.FilterAlarms(list.get());
  // STOP_F goes from lane 2 but stays on lane 3, and STOP_CNG goes because it is inhibited.
  // ParkingViolation stays in spite of ActiveInc "False", because the name map has no pair for it.
  EXPECT_EQ(
      "<ListAlarms><Incident type=\"STOP_F\" LaneId=\"3\" /><Incident type=\"ParkingViolation\" LaneId=\"2\" />"
      "<Incident type=\"SLOW_DOWN\" LaneId=\"2\" /></ListAlarms>",
      std::string(list->XmlToStringRef()));
}

// The mode is worked out anew for each frame. Measures of 2 and 1 give 1, two of 2 give 0, and a
// frame without such measures also gives 0, even straight after a frame that gave 1.
TEST_F(ImageProcTest, InitModeFollowsTheFramesModeMeasures) {
  host_.Start(frame_.info.get(), 0);
  ASSERT_TRUE(host_.HasAnalyzer());
  struct Case {
    std::vector<float> values;
    int initMode;
  } cases[] = {{{2, 1}, 1}, {{2, 2}, 0}, {{1}, 1}, {{}, 0}};
  for (const Case& c : cases) {
    int lane = 1;
    // Each value goes to a lane of its own, so 2 and 1 are two separate measures and not one that
    // is overwritten.
    for (float v : c.values) Simulate(lane++, "IPMode", v);
    host_.Analyze(frame_.pixels.data(), frame_.info.get());
    EXPECT_EQ(c.initMode, host_.GetInitMode());
    // Simulated measures reach exactly one frame.
    EXPECT_EQ(nullptr, host_.GetSimulationList());
  }
  frame_.Stamp(2025, 12, 31, 23, 59, 58, 999);
  // The host takes its date from the frame's attributes, not from the clock of the machine running
  // the test.
  host_.Analyze(frame_.pixels.data(), frame_.info.get());
  EXPECT_EQ(2025, host_.GetDateTime().year);
  EXPECT_EQ(999, host_.GetDateTime().millisecond);
}

// Values are cut toward zero when written: 20.7 becomes 20 and -3.9 becomes -3, where rounding
// down would give -4. No frame is analyzed, so the simulation list still holds both measures.
TEST_F(ImageProcTest, SimulatedMeasuresBecomeListMeasuresElements) {
  Simulate(2, "siminctype", 20.7f);
  Simulate(2, "simlensec", -3.9f);
  XmlTree element(CreateXMLNode("M", nullptr));
  ImageProc::AppendMeasures(host_.GetSimulationList(), element.get());
  EXPECT_EQ(
      "<M><ListMeasures Type=\"siminctype\" SubType=\"\" LaneId=\"2\" SubLaneId=\"-1\" Value=\"20\" />"
      "<ListMeasures Type=\"simlensec\" SubType=\"\" LaneId=\"2\" SubLaneId=\"-1\" Value=\"-3\" /></M>",
      std::string(element->XmlToStringRef()));
}

TEST_F(ImageProcTest, AppliedMaskIsValidatedAfterNineSeconds) {
  ManualTimeSource clock;
  // Must be in place before the mask is applied, since the waiting time is counted from there. The
  // test then moves time by hand instead of sleeping.
  ScopedClock scoped(&clock);
  WriteFileText(Path("masque.xml"), HostMaskXml("A"));
  WriteFileText(Path("masque.ok.xml"), HostMaskXml("A"));
  host_.Start(frame_.info.get(), 0);
  // Read after Start, which has already rewritten the file with the completed mask.
  const std::string validated = FileText(Path("masque.ok.xml"));
  XmlTree mask = ParseXml(HostMaskXml("New"));
  std::string error;
  ASSERT_TRUE(host_.ApplyMask(mask.get(), frame_.info.get(), &error)) << error;
  EXPECT_TRUE(host_.HasAnalyzer());
  // Exactly nine seconds is not yet enough, so the old validated copy must still be there. The
  // limit is passed only with the next second. The LL suffix keeps the nanosecond product, nine
  // thousand million, in 64 bits.
  clock.Advance(9LL * 1000000000LL);
  host_.Analyze(frame_.pixels.data(), frame_.info.get());
  EXPECT_TRUE(host_.IsValidationPending());
  EXPECT_EQ(validated, FileText(Path("masque.ok.xml")));
  clock.Advance(1LL * 1000000000LL);
  // Time alone changes nothing. The validation is carried out by the Analyze call that finds the
  // wait over.
  host_.Analyze(frame_.pixels.data(), frame_.info.get());
  EXPECT_FALSE(host_.IsValidationPending());
  EXPECT_EQ(FileText(Path("masque.xml")), FileText(Path("masque.ok.xml")));
  EXPECT_EQ("New", MaskNameOf(ParseXml(FileText(Path("masque.ok.xml"))).get()));
}

// Before Start there is no analyzer, and the services must return without adding to the element
// they are given. BuildTuning still returns a tree, only an empty one, so its caller need not
// handle null.
TEST_F(ImageProcTest, AnalyzerServicesDoNothingWithoutAnAnalyzer) {
  XmlTree element(CreateXMLNode("ListAlarms", nullptr));
  host_.ListAlarms(element.get());
  host_.BuildOsd(element.get());
  host_.ReInit();
  host_.DestroyAnalyzer();
  host_.Analyze(frame_.pixels.data(), frame_.info.get());
  EXPECT_EQ(0, element->GetNbChilds());
  EXPECT_FALSE(host_.HasAnalyzer());
  XmlTree noTuning(host_.BuildTuning());
  EXPECT_EQ("<Tuning />", std::string(noTuning->XmlToStringRef()));
  // A second start replaces the analyzer (the first one is not leaked).
  host_.Start(frame_.info.get(), 0);
  host_.Start(frame_.info.get(), 0);
  EXPECT_TRUE(host_.HasAnalyzer());
  XmlTree tuning(host_.BuildTuning());
  IXML_Node* pars = tuning->GetChildByName("Pars");
  ASSERT_NE(nullptr, pars);
  EXPECT_STREQ("IP_Parking", pars->GetAttributeStringRef("Module"));
  // The path reported here is one of the names ApplyModuleTuning accepts, so a client can send the
  // exported element back.
  EXPECT_STREQ(host_.GetTuningPath().c_str(), pars->GetAttributeStringRef("FileName"));
  host_.DestroyAnalyzer();
  EXPECT_FALSE(host_.HasAnalyzer());
}

TEST_F(ImageProcTest, TuningIsWrittenOnlyToTheModulesOwnFile) {
  // The module writes its file with every parameter the first time it reads it.
  ParkingTuning tuning;
  // Called for its effect on the disk. The file has to exist first, or the comparison below could
  // not show that refused requests leave it alone.
  ReadParkingTuning(host_.GetHistoryPrefix().c_str(), &tuning, 1);
  const std::string own = host_.GetTuningPath();
  ASSERT_TRUE(FileExists(own)) << own;
  const std::string before = FileText(own);
  // Both Module and FileName must be given and the name must be the module's own file. The count
  // returned is the number of parameters set, so 0 means refused.
  struct Case {
    const char* what;
    std::string pars;
    int set;
  } cases[] = {
      {"no FileName", "<Pars Module=\"IP_Parking\"><Par Var=\"remanenceIncSec\" Val=\"61\"/></Pars>", 0},
      {"no Module", "<Pars FileName=\"IP_Parking.xml\"><Par Var=\"remanenceIncSec\" Val=\"61\"/></Pars>", 0},
      {"path outside",
       "<Pars Module=\"IP_Parking\" FileName=\"" + folder_ +
           "/../x.xml\"><Par Var=\"remanenceIncSec\" Val=\"61\"/></Pars>",
       0},
      {"other file",
       "<Pars Module=\"IP_Parking\" FileName=\"masque.xml\"><Par Var=\"remanenceIncSec\" Val=\"61\"/></Pars>", 0},
  };
  for (const Case& c : cases) {
    XmlTree pars = ParseXml(c.pars);
    EXPECT_EQ(c.set, host_.ApplyModuleTuning(pars.get())) << c.what;
  }
  EXPECT_EQ(before, FileText(own));
  EXPECT_FALSE(FileExists(folder_ + "/../x.xml"));

  // The names the module reports for its file: the full path and the base names.
  const std::string names[] = {own, own.substr(own.rfind('/') + 1), "IP_Parking.xml"};
  for (const std::string& name : names) {
    // The second "Par" has no "Val" and is passed over, which is why the expected count is 1 and
    // not 2.
    XmlTree pars = ParseXml("<Pars Module=\"IP_Parking\" FileName=\"" + name +
                            "\"><Par Var=\"remanenceIncSec\" Val=\"61\"/><Par Var=\"remanenceIncSec\"/></Pars>");
    EXPECT_EQ(1, host_.ApplyModuleTuning(pars.get())) << name;
  }
  XmlTree stored = ParseXml(FileText(own));
  ASSERT_TRUE(stored);
  bool found = false;
  for (int i = 0; i < stored->GetNbChilds(); ++i) {
    IXML_Node* par = stored->GetChild(i);
    const char* var = par->GetAttributeStringRef("Var");
    // A "Par" without "Var" gives null and is skipped before a string is built from it. The flag
    // also fails the test when the parameter is not in the file at all.
    if (var && std::string(var) == "remanenceIncSec") found = std::string(par->GetAttributeStringRef("Val")) == "61";
  }
  EXPECT_TRUE(found);
}

}  // namespace
