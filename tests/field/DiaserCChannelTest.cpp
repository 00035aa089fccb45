/*
 * Tests a counting station that keeps 16 slots, each naming one lane, a list of lanes or nothing,
 * and counts presence for them. Most tests pass request frames straight to ProcessFrame and
 * compare the answer bodies; one goes over TCP. Lanes come from a Config message, presence from
 * UpdatePresence, and the counters are read back with MA and the faults with MP. Accepted slot
 * settings end up in a file under the temporary root, from which a new station loads them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "FieldTestPeers.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "field/DiaserCChannel.h"
#include "field/DiaserFrame.h"
#include "foundation/IXML_Node.h"
#include "foundation/PackagePaths.h"
#include "messaging/SendVnxMessage.h"

namespace {

// A temporary root whose configuration folder exists, as it does on the camera.
class CountingStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parents come first because mkdir makes one level at a time; a folder that already exists is
    // accepted.
    for (const char* folder : {"/usr", "/usr/Vantrel", "/usr/Vantrel/Bin", "/usr/Vantrel/Bin/Config"})
      ASSERT_TRUE(mkdir(root_(folder).c_str(), 0755) == 0 || errno == EEXIST);
  }
  static FieldChannelParams Params() {
    FieldChannelParams params;
    params.port = 0;
    params.deviceName = "00408C1234AB";
    return params;
  }
  // Goes through ProcessFrame without a socket, so the station need not be started. An answer that
  // is not a valid frame gives a text that matches no expected body.
  static std::string Ask(DiaserCChannel& station, const std::string& body) {
    std::string answer;
    if (!ExtractDiaserBody(station.ProcessFrame(BuildDiaserFrame(body)), &answer)) return "<not a frame>";
    return answer;
  }
  static std::string SettingsFile() {
    std::ifstream in(GetDiaserConfigPath());
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  TempRoot root_;
};

// Lane 7 leaves the loop distance and loop length at their defaults, while lane 2 sets its own.
// The two length attributes differ in unit: 2 m enters the loop factor as 20, 35 dm as 35.
const char* kConfiguration =
    "<VNX><Config><Geometry CameraHeight=\"8\"/><Lanes>"
    "<Settings><VehicleLength Value=\"60\"/><VehicleHeight Value=\"14\"/></Settings>"
    "<Lane LaneId=\"7\" LaneType=\"LOOP\" LaneLengthM=\"2\"/>"
    "<Lane LaneId=\"2\" LaneType=\"LOOP\" LaneLengthDm=\"35\"><Settings><VexoLoopDistance Value=\"100\"/>"
    "<MagneticLoopLength Value=\"20\"/></Settings></Lane>"
    "</Lanes></Config></VNX>";

TEST_F(CountingStationTest, SlotSettingsAnswers) {
  DiaserCChannel station(Params());
  // The rows share one station, so their order matters. Mb writes a slot given in hexadecimal and
  // MB reads one given in decimal: Mb0A is read back by MB10, and Mb10 is out of range. The second
  // MB03 shows that the refused writes left slot 3 as it was.
  struct Case {
    const char* request;
    const char* answer;
  } cases[] = {
      {"Mb03A07", "M!"},    {"MB03", "MB03A07"},       {"Mb0AB20102", "M!"}, {"MB10", "MB0AB20102"},
      {"Mb0B*", "M!"},      {"MB11", "MB0B*"},         {"MB15", "MB15*"},    {"MB16", "*?F"},
      {"MB12", "MB12*"},    {"MB00", "MB00*"},
      {"MB99", "*?F"},      {"MB1", "*?E"},            {"MBx1", "*?E"},      {"Mb03X", "*?D"},
      {"Mb03A7", "*?E"},    {"Mb10*", "*?F"},          {"Mb0G*", "*?F"},     {"Mb03", "*?E"},
      {"Mb03*x", "*?E"},    {"Mb03B2010", "*?E"},      {"Mb03BX", "*?E"},    {"Mb03B1x1", "*?E"},
      {"Mb03A0x", "*?E"},   {"MB03", "MB03A07"},       {"MQ", "*?D"},        {"MP", "MP010C**"},
      {"*Q", "*?D"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(station, c.request), c.answer) << c.request;
  // Two characters for each slot follow MA10. Slots 3 and 10 name lanes and show 00; the rest show
  // asterisks, slot 11 too, since it was set to nothing.
  EXPECT_EQ(Ask(station, "MA"), "MA10" "******" "00" "************" "00" "**********");
  std::string identity = Ask(station, "*Z");
  EXPECT_EQ(identity.substr(12, 10), "DIAS#CCT P");
}

TEST_F(CountingStationTest, CountersBeforeAnySetting) {
  DiaserCChannel station(Params());
  EXPECT_EQ(Ask(station, "MA"), "MA10" + std::string(32, '*'));
}

TEST_F(CountingStationTest, PresenceCountsAgainstTheLoopFactor) {
  // Started as the process's station, because SendVnxMessage does not reach one that is merely
  // constructed.
  StartDiaserCServerThread(Params());
  DiaserCChannel& station = *RunningDiaserCChannel();
  EXPECT_EQ(station.State().GetLanesText(), "0");
  SendVnxMessage(kConfiguration);
  // The configuration's lanes are counted, yet the counting station keeps no lanes text of them.
  EXPECT_TRUE(station.State().HasLane(7) && station.State().HasLane(2));
  EXPECT_EQ(station.State().GetLanesText(), "0");
  // Lane 7: ((200 x 14) / 8 + (60 + 20)) / (10 + 60) = 6.142857, so 16 per update; 250 is reached by the 16th.
  EXPECT_NEAR(station.State().LoopFactor(0), 430.0f / 70.0f, 1e-5);
  // Lane 2: ((100 x 14) / 8 + (60 + 35)) / (20 + 60) = 3.375.
  EXPECT_NEAR(station.State().LoopFactor(1), 270.0f / 80.0f, 1e-5);
  EXPECT_EQ(Ask(station, "Mb03A07"), "M!");
  EXPECT_EQ(Ask(station, "Mb0AB20702"), "M!");
  // The digit after B is the number of lanes that must follow, so 1 with two lanes is refused. The
  // same lane may be listed twice, as the next request does.
  EXPECT_EQ(Ask(station, "Mb0BB10707"), "*?E");
  EXPECT_EQ(Ask(station, "Mb0BB20707"), "M!");
  // Presence characters follow the order of the lanes in the configuration, not their ids, so "10"
  // means lane 7 present and lane 2 absent. Fifteen updates of 16 make 240, short of 250; the next
  // makes 256.
  for (int i = 0; i < 15; ++i) station.State().UpdatePresence("", "10", 0);
  // Slot n's counter starts at character 4 + 2n of the answer, here slot 3.
  EXPECT_EQ(Ask(station, "MA").substr(4 + 3 * 2, 2), "00");
  station.State().UpdatePresence("", "10", 0);
  EXPECT_EQ(Ask(station, "MA").substr(4 + 3 * 2, 2), "01");
  // Lane 7 ends its presence: one count for slot 10, two for slot 11 that lists it twice; staying 0 adds none.
  station.State().UpdatePresence("", "00", 0);
  station.State().UpdatePresence("", "00", 0);
  std::string counters = Ask(station, "MA");
  // Covers slots 10 and 11. Slot 10 also lists lane 2, which was never present and adds nothing.
  EXPECT_EQ(counters.substr(4 + 10 * 2, 4), "0102");
  // A faulty update changes no lane; the fault list names the bits and the present detectors.
  station.State().UpdatePresence("0100000010", "11", 5);
  // The same text as before also shows that reading the counters does not clear them.
  EXPECT_EQ(Ask(station, "MA"), counters);
  // After MP come the number of entries, 04, and then four entries of four characters.
  EXPECT_EQ(Ask(station, "MP"), "MP040C**0D**04020509");
  StopDiaserCServerThread();
}

TEST_F(CountingStationTest, LaneWithoutLoopFactorCountsNothing) {
  DiaserCChannel station(Params());
  for (const char* geometry : {"<Geometry/>", ""}) {  // height 0, and no geometry at all (-1 with a 0 divisor below)
    // The loop length of -60 cancels the vehicle length of 60 in the divisor of the loop factor,
    // leaving 0.
    std::string message = std::string("<VNX><Config>") + geometry +
                          "<Lanes><Lane LaneId=\"7\" LaneLengthM=\"2\"><Settings><MagneticLoopLength Value=\"-60\"/>"
                          "</Settings></Lane></Lanes></Config></VNX>";
    std::unique_ptr<IXML_Node> parsed(new IXML_Node(IXML_Node::FromText{}, message.c_str()));
    // Handed over directly, since a station that is not running gets no routed messages. Child 0
    // of the VNX root is the Config element.
    station.OnVnxMessage("Config", nullptr, parsed->GetChild(0));
    EXPECT_EQ(Ask(station, "Mb03A07"), "M!");
    // Well over the 16 updates that lane 7 needs with a valid factor, so 00 cannot come from too
    // few of them.
    for (int i = 0; i < 40; ++i) station.State().UpdatePresence("", "1", 0);
    EXPECT_EQ(Ask(station, "MA").substr(4 + 3 * 2, 2), "00") << geometry;
  }
}

TEST_F(CountingStationTest, FaultListNamesUnconfiguredSlots) {
  DiaserCChannel station(Params());
  SendVnxMessage(kConfiguration);  // not running: the station does not see it
  EXPECT_EQ(Ask(station, "Mb03A07"), "M!");
  EXPECT_EQ(Ask(station, "Mb09B0"), "M!");    // an empty list never counts as a fault
  EXPECT_EQ(Ask(station, "Mb0AB10201"), "*?E");
  EXPECT_EQ(Ask(station, "Mb0AB20201"), "M!");
  // Without an update the answer would still be MP010C**, as in SlotSettingsAnswers.
  station.State().UpdatePresence("", "", 0);
  // Two entries: 0203 for slot 3 and 0310 for slot 10, with the slot number in decimal. Slot 9 has
  // none.
  EXPECT_EQ(Ask(station, "MP"), "MP0202030310");
}

TEST_F(CountingStationTest, SettingsSurviveARestartLineForLine) {
  {
    DiaserCChannel station(Params());
    EXPECT_EQ(Ask(station, "Mb03A07"), "M!");
    EXPECT_EQ(Ask(station, "Mb0AB20102"), "M!");
    EXPECT_EQ(Ask(station, "Mb0FB0"), "M!");
  }
  const std::string saved = SettingsFile();
  // Slots never set are written with a decimal number, such as 11*, and set ones as they were
  // received, with a hexadecimal number, such as 0AB20102.
  EXPECT_EQ(saved, "00*\n01*\n02*\n03A07\n04*\n05*\n06*\n07*\n08*\n09*\n0AB20102\n11*\n12*\n13*\n14*\n0FB0\n");
  struct stat info;
  EXPECT_NE(stat(GetDiaserConfigTempPath(), &info), 0);  // no temporary left behind
  DiaserCChannel restarted(Params());
  std::istringstream lines(saved);
  std::string line;
  for (int slot = 0; slot < 16 && std::getline(lines, line); ++slot) {
    char request[16];
    snprintf(request, sizeof(request), "MB%02d", slot);
    // A line of the file is the MB answer without its first two letters, so the file itself gives
    // the expected text.
    EXPECT_EQ(Ask(restarted, request), "MB" + line) << request;
  }
  // Saving what was loaded must give the same bytes, or the file would change with each restart.
  EXPECT_TRUE(restarted.State().Save());
  EXPECT_EQ(SettingsFile(), saved);
}

TEST_F(CountingStationTest, AnswersOverTcp) {
  StartDiaserCServerThread(Params());
  DiaserCChannel* station = RunningDiaserCChannel();
  ASSERT_TRUE(WaitFor([&] { return station->BoundPort() != 0; }));
  LoopbackTcpClient client;
  ASSERT_TRUE(client.Connect(station->BoundPort()));
  // Both frames go in one write; the second answer shows that the first request had already taken
  // effect.
  ASSERT_TRUE(client.Send(BuildDiaserFrame("Mb03A07") + BuildDiaserFrame("MB03")));
  EXPECT_EQ(client.ReadBody(), "M!");
  EXPECT_EQ(client.ReadBody(), "MB03A07");
  StopDiaserCServerThread();
  // Stopping the station also closes the connection of a client that is still there.
  EXPECT_TRUE(client.WaitClosed());
}

}  // namespace
