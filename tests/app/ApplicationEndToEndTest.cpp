// The built program as a user runs it: a root laid out as the demo does, the simulated camera's frame clock
// running the scene many times faster than real time, XML-over-TCP on a free port, signals from outside, a data-push
// endpoint on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "PushEndpointSupport.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/VnxDateTime.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::Program;
using app_test::ReadAll;

using app_test::kDeviceName;

class ApplicationEndToEnd : public app_test::DemoRootTest {
 protected:
  // Connects with bounded retries while the program starts.
  bool Connect(VnxClient* client, Program* program) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit && program->Running()) {
      if (client->Connect("127.0.0.1", port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The next message whose first element has that name, within the deadline; null otherwise.
  std::unique_ptr<IXML_Node> Next(VnxClient* client, const std::string& kind, int seconds) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string text;
    while (std::chrono::steady_clock::now() < limit) {
      if (!client->Receive(&text, 200)) {
        if (client->TimedOut()) continue;
        return nullptr;
      }
      std::unique_ptr<IXML_Node> message(ImportXMLNode(text.c_str()));
      if (message && message->GetNbChilds() > 0 && kind == message->GetChild(0)->GetNameRef()) return message;
    }
    return nullptr;
  }
};

// Two stops on lane 1, with the device's clock set back 170 s while the first one's incident is open, once its
// vehicle has gone: the incident still ends at its remanence, and the second stop is reported at its threshold
// (the detector counts the seconds that pass, as the log's uptimes do). Then the program ignores SIGUSR1 and
// stops in order at SIGTERM.
TEST_F(ApplicationEndToEnd, ReportsTheSceneIncidentsThroughAClockSetBackAndStopsInOrder) {
  LayOut("20x", 0, "two_stops_lane1.scene");
  Program program(root_);
  VnxClient client;
  ASSERT_TRUE(Connect(&client, &program)) << program.Output();
  ASSERT_TRUE(client.Send("<VNX source=\"e2e\"><ReqAnaEnum /></VNX>"));
  std::unique_ptr<IXML_Node> enumeration = Next(&client, "AnaEnum", 30);
  ASSERT_TRUE(enumeration) << program.Output();
  EXPECT_STREQ(kDeviceName.c_str(), enumeration->GetChild(0)->GetAttributeStringRef("id"));

  const auto event = [](const std::unique_ptr<IXML_Node>& incident) {
    const char* value = incident->GetChild(0)->GetAttributeStringRef("Event");
    return std::string(value != nullptr ? value : "");
  };
  std::unique_ptr<IXML_Node> begin;
  while (!begin) {
    std::unique_ptr<IXML_Node> incident = Next(&client, "Incident", 120);
    ASSERT_TRUE(incident) << "no incident in time; " << program.Output();
    if (event(incident) == "begin") begin = std::move(incident);
  }
  EXPECT_STREQ("1", begin->GetChild(0)->GetAttributeStringRef("LaneId"));
  EXPECT_STREQ("ParkingViolation", begin->GetChild(0)->GetAttributeStringRef("type"));

  // The analysis lets go of the stop about 35 s after its begin and ends it 60 s after that: 60 s after the
  // begin, the clock goes back 170 s.
  const std::string head = "<VNX source=\"e2e\" dest=\"" + kDeviceName + "\">";
  const auto deviceMs = [&](const std::string& command) -> int64_t {
    if (!client.Send(head + command + "</VNX>")) return -1;
    std::unique_ptr<IXML_Node> time = Next(&client, "Time", 30);
    SystemDateTime when;
    if (!time || !ParseVnxDateTime(time->GetChild(0)->GetAttributeStringRef("value"), &when)) return -1;
    return VnxDateTimeToEpochMs(when, false);
  };
  const int64_t beginMs = deviceMs("<ReqTime />");
  ASSERT_GT(beginMs, 0);
  int64_t nowMs = beginMs;
  ASSERT_TRUE(app_test::WaitUntil(120, [&] { return (nowMs = deviceMs("<ReqTime />")) < 0 || nowMs >= beginMs + 60000; }));
  ASSERT_GT(nowMs, 0);
  const time_t setBack = static_cast<time_t>((nowMs - 170000) / 1000);
  struct tm fields;
  gmtime_r(&setBack, &fields);
  char value[32];
  std::strftime(value, sizeof value, "%Y/%m/%d %H:%M:%S", &fields);
  const int64_t setMs = deviceMs(std::string("<SetTime value=\"") + value + "\" />");
  ASSERT_GT(setMs, 0);
  EXPECT_LT(setMs, nowMs - 150000) << "the device's clock went back";

  std::unique_ptr<IXML_Node> end;
  std::unique_ptr<IXML_Node> next;
  while (!next) {
    std::unique_ptr<IXML_Node> incident = Next(&client, "Incident", 120);
    ASSERT_TRUE(incident) << "no further incident in time; " << program.Output();
    if (event(incident) == "end" && !end) end = std::move(incident);
    else if (event(incident) == "begin") next = std::move(incident);
  }
  ASSERT_TRUE(end) << "the first incident ended before the second began";
  EXPECT_STREQ("1", end->GetChild(0)->GetAttributeStringRef("LaneId"));
  EXPECT_STREQ("1", next->GetChild(0)->GetAttributeStringRef("LaneId"));

  program.Signal(SIGUSR1);
  ASSERT_TRUE(client.Send("<VNX source=\"e2e\"><ReqAnaEnum /></VNX>"));
  EXPECT_TRUE(Next(&client, "AnaEnum", 30)) << "SIGUSR1 is ignored";
  EXPECT_TRUE(program.Running());

  program.Signal(SIGTERM);
  EXPECT_EQ(0, program.WaitExit(60)) << program.Output();
  const std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find("Application gracefully terminating - signo[15].")) << log;
  EXPECT_NE(std::string::npos, log.find("End of Application")) << log;

  // The uptimes (third field) of the detector's begin and end records and of the clock's setting: the first
  // incident ends at its remanence as without the set-back (94 s after its begin; 170 s later before), the second
  // begins about 110 s after the first (never before: the first incident ran on and took the second stop in).
  const auto uptimes = [&](const std::string& text) {
    std::vector<long> found;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      const size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
      const size_t first = log.find(';', line);
      found.push_back(std::atol(log.c_str() + log.find(';', first + 1) + 1));
    }
    return found;
  };
  std::vector<long> begins = uptimes("IP_PARKING;Alarm;Start of Incident;PARKING_VIOLATION");
  std::vector<long> ends = uptimes("IP_PARKING;Alarm;Stop of Incident;PARKING_VIOLATION");
  const std::vector<long> settings = uptimes("Update Time and Date Settings");
  // The log files are named by date: a set-back over midnight would put the later records in an earlier file.
  std::sort(begins.begin(), begins.end());
  std::sort(ends.begin(), ends.end());
  ASSERT_GE(begins.size(), 2u) << log;
  ASSERT_GE(ends.size(), 1u) << log;
  ASSERT_EQ(settings.size(), 1u) << log;
  EXPECT_LT(settings[0], ends[0]) << "set back while the incident was open";
  EXPECT_LE(ends[0] - begins[0], 110) << "the first incident's end";
  EXPECT_LE(begins[1] - begins[0], 130) << "the second stop's begin";
}

// A supervisory client's backup round: the camera's status Tags, a refused restore that changes nothing, a
// backup made through the generic command and listed, then its restore, after which the program ends so that
// the restored files take effect at the next start.
TEST_F(ApplicationEndToEnd, GenericBackupCommandsCreateListAndRestoreThenTheProgramEnds) {
  LayOut("consumed");
  Program program(root_);
  VnxClient client;
  ASSERT_TRUE(Connect(&client, &program)) << program.Output();
  const std::string head = "<VNX source=\"e2e\" dest=\"" + kDeviceName + "\">";

  ASSERT_TRUE(client.Send(head + "<ReqStatus /></VNX>"));
  std::unique_ptr<IXML_Node> status = Next(&client, "Status", 30);
  ASSERT_TRUE(status) << program.Output();
  const std::string statusText = status->XmlToStringRef();
  for (const char* tag : {"ActivePtzPreset", "PtzStatus", "ViewAreaStatus"}) {
    EXPECT_NE(std::string::npos, statusText.find(tag)) << tag << " in " << statusText;
  }

  const auto notification = [&](const char* action) -> std::unique_ptr<IXML_Node> {
    while (std::unique_ptr<IXML_Node> message = Next(&client, "BackUpNotification", 60)) {
      const char* got = message->GetChild(0)->GetAttributeStringRef("Action");
      if (got != nullptr && std::string(got) == action) return message;
    }
    return nullptr;
  };
  const auto attribute = [](const std::unique_ptr<IXML_Node>& message, const char* name) {
    const char* value = message->GetChild(0)->GetAttributeStringRef(name);
    return std::string(value != nullptr ? value : "");
  };

  // Refused names, as a generic command and as a VNX command: each an ERROR for the client, and the program runs on.
  for (const std::string& request : {std::string("<Commands><Command CommandType=\"RestoreBackUp\" FileName=\"../x\" "
                                                 "/></Commands>"),
                                     std::string("<RestoreBackUp FileName=\"BACKUP_x.tar.gz\" SubFolder=\"/etc\" />")}) {
    ASSERT_TRUE(client.Send(head + request + "</VNX>"));
    std::unique_ptr<IXML_Node> refused = notification("Restore");
    ASSERT_TRUE(refused) << request << program.Output();
    EXPECT_EQ("ERROR", attribute(refused, "Status")) << request;
  }
  EXPECT_TRUE(program.Running());

  ASSERT_TRUE(client.Send(head + "<Commands><Command CommandType=\"CreateBackUp\" DescriptionBase64=\"ZTJl\" />"
                                 "</Commands></VNX>"));
  std::unique_ptr<IXML_Node> created = notification("Create");
  ASSERT_TRUE(created) << program.Output();
  EXPECT_EQ("OK", attribute(created, "Status"));
  const std::string archivePath = attribute(created, "FileName");
  const std::string archive = archivePath.substr(archivePath.rfind('/') + 1);
  ASSERT_EQ(0u, archive.rfind("BACKUP_", 0)) << archivePath;
  ASSERT_TRUE(std::ifstream(archivePath).good()) << archivePath;

  ASSERT_TRUE(client.Send(head + "<GetFileList filetype=\"BACKUP\" /></VNX>"));
  std::unique_ptr<IXML_Node> list = Next(&client, "FileList", 30);
  ASSERT_TRUE(list) << program.Output();
  const std::string listText = list->XmlToStringRef();
  EXPECT_NE(std::string::npos, listText.find(archive)) << listText;
  EXPECT_NE(std::string::npos, listText.find("ZTJl")) << "the manifest's description: " << listText;

  const std::string masks = root_ + "/usr/local/packages/curbwarden/localdata/" + kDeviceName;
  ASSERT_FALSE(std::ifstream(masks + "/masque.restore.xml").good());
  // The analysis back after the backup (a restore asked before that keeps it stopped instead).
  ASSERT_TRUE(app_test::WaitUntil(30, [&] {
    const std::string text = LogText();
    const size_t stoppedAt = text.find("Image Processing Stopped");
    return stoppedAt != std::string::npos && text.find("Image Processing Started", stoppedAt) != std::string::npos;
  })) << LogText();
  ASSERT_TRUE(client.Send(head + "<Commands><Command CommandType=\"RestoreBackUp\" FileName=\"" + archive +
                          "\" /></Commands></VNX>"));
  std::unique_ptr<IXML_Node> restored = notification("Restore");
  ASSERT_TRUE(restored) << program.Output();
  EXPECT_EQ("OK", attribute(restored, "Status"));
  EXPECT_EQ(0, program.WaitExit(60)) << program.Output();
  // The mask waits beside the active one for the next start.
  std::unique_ptr<IXML_Node> restoredMask(ImportXMLNode(ReadAll(masks + "/masque.restore.xml").c_str()));
  EXPECT_TRUE(restoredMask);
  const std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find("Status=SUCCESS")) << log;
  // Image processing stopped for the backup and started again after it, then stopped for the restore.
  const size_t stopped = log.find("Image Processing Stopped");
  const size_t started = log.find("Image Processing Started", stopped == std::string::npos ? 0 : stopped);
  ASSERT_NE(std::string::npos, stopped) << log;
  ASSERT_NE(std::string::npos, started) << log;
  EXPECT_NE(std::string::npos, log.find("Image Processing Stopped", started)) << log;
}

TEST_F(ApplicationEndToEnd, AnArgumentGivesUsageAndStatus2) {
  Program program(root_, {"--help"});
  EXPECT_EQ(2, program.WaitExit(30));
  EXPECT_NE(std::string::npos, program.Output().find("usage:"));
}

TEST_F(ApplicationEndToEnd, DamagedModuleFileIsLoggedAndTheProgramRunsOn) {
  LayOut("consumed");
  std::ofstream(root_ + "/usr/local/packages/curbwarden/localdata/Config/failsafe.xml") << "<Pars Module=\"fail";
  Program program(root_);
  VnxClient client;
  ASSERT_TRUE(Connect(&client, &program)) << program.Output();
  ASSERT_TRUE(client.Send("<VNX source=\"e2e\"><ReqAnaEnum /></VNX>"));
  ASSERT_TRUE(Next(&client, "AnaEnum", 30));
  program.Signal(SIGTERM);
  EXPECT_EQ(0, program.WaitExit(60)) << program.Output();
  const std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find("failsafe.xml is not a module file of failsafe")) << log;
}

TEST_F(ApplicationEndToEnd, FailingPlatformEventHandlerEndsWithStatus1) {
  LayOut("consumed");
  std::ofstream(root_ + "/etc/vuro/platform.conf", std::ios::app) << "events.init = fail\n";
  Program program(root_);
  EXPECT_EQ(1, program.WaitExit(60)) << program.Output();
  EXPECT_NE(std::string::npos, program.Output().find("Failed to initialize event handler!"));
}

TEST_F(ApplicationEndToEnd, PushesTheStatusOfAConfiguredChannelAndStopsItCleanly) {
  LayOut("consumed");
  PushEndpoint endpoint(base_ + "/requests.jsonl");
  ASSERT_GT(endpoint.Port(), 0);
  // One status channel, configured as a user drops key-value files beside the module files.
  const std::string config = root_ + "/usr/local/packages/curbwarden/localdata/Config/";
  std::ofstream(config + "datapush.cfg") << "Enable=1\nNbOfChannel=1\n";
  std::ofstream(config + "datapush_ch1.cfg") << "Type=status\nProtocol=VNCloud\nHostname=127.0.0.1\nPort="
                                             << endpoint.Port()
                                             << "\nPeriodSec=60\nEmissionPeriodSec=60\nIncludeImage=0\n"
                                                "Dataset=north\nKEY=k\n";
  Program program(root_);
  // A record is captured after one period of scene time and sent at an emission that follows.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (endpoint.Requests().empty() && program.Running() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::vector<std::string> requests = endpoint.Requests();
  ASSERT_FALSE(requests.empty()) << program.Output();
  EXPECT_NE(std::string::npos, requests[0].find("\"path\": \"/api/push/1.0/north/realtime/push/\"")) << requests[0];
  EXPECT_NE(std::string::npos, requests[0].find("\\\"EntityID\\\": \\\"" + kDeviceName + "\\\"")) << requests[0];

  program.Signal(SIGTERM);
  EXPECT_EQ(0, program.WaitExit(60)) << program.Output();
  const std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find("ProtocolType=VNCloud DataType=status Destination=127.0.0.1")) << log;
  EXPECT_NE(std::string::npos, log.find("End of Application")) << log;
}

}  // namespace
