// The built program on the demo layout answering a supervisory client over XML-over-TCP: masks whose lane ids would
// make incidents name the wrong lane, refused with the reason while the stored mask stays as it was, and a user alarm
// that reaches two real push endpoints on 127.0.0.1 as a "Record" incident (one of them takes the bytes and closes
// without an HTTP answer, and gets each record once).
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppProcess.h"
#include "PushEndpointSupport.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::Program;
using app_test::ReadAll;
using app_test::WaitUntil;

using app_test::kDeviceName;
const std::string kPackage = "/usr/local/packages/curbwarden";
const std::string kMaskFolder = kPackage + "/localdata/" + kDeviceName;
const std::string kHead = "<VNX source=\"e2e\" dest=\"" + kDeviceName + "\">";

std::string Attribute(IXML_Node* element, const char* name) {
  const char* value = element != nullptr ? element->GetAttributeStringRef(name) : nullptr;
  return value != nullptr ? value : "";
}

size_t CountOf(const std::vector<std::string>& lines, const std::string& text) {
  size_t count = 0;
  for (const std::string& line : lines) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

class ClientRequestsEndToEnd : public app_test::DemoRootTest {
 protected:
  bool Connect(Program* program) {
    return WaitUntil(30, [&] { return !program->Running() || client_.Connect("127.0.0.1", port_); }) &&
           program->Running();
  }
  // The next message that satisfies accept, within the deadline; null otherwise.
  std::unique_ptr<IXML_Node> Await(const std::function<bool(IXML_Node*)>& accept, int seconds) {
    return app_test::AwaitVnxMessage(client_, accept, seconds);
  }
  std::unique_ptr<IXML_Node> AwaitIncident(const std::string& event) {
    return Await(
        [&](IXML_Node* m) {
          IXML_Node* incident = m->GetChildByName("Incident");
          return incident != nullptr && Attribute(incident, "type") == "USER" && Attribute(incident, "Event") == event;
        },
        60);
  }
  // Record files left in the buffer folder of the channel whose folder name begins with prefix; -1 without one.
  int RecordsInBuffer(const std::string& prefix) {
    const std::string parent = root_ + kPackage + "/Workdir/DataPush";
    std::unique_ptr<DIR, int (*)(DIR*)> folders(opendir(parent.c_str()), closedir);
    if (!folders) return -1;
    while (dirent* folder = readdir(folders.get())) {
      if (std::string(folder->d_name).rfind(prefix, 0) != 0) continue;
      std::unique_ptr<DIR, int (*)(DIR*)> files(opendir((parent + "/" + folder->d_name).c_str()), closedir);
      int records = 0;
      while (dirent* file = files ? readdir(files.get()) : nullptr) {
        const std::string name = file->d_name;
        records += !name.empty() && name[0] >= '0' && name[0] <= '9' && name.find(".jpg") == std::string::npos;
      }
      return records;
    }
    return -1;
  }

  VnxClient client_;
};

// One session of a supervisory client, on one program run: masks whose lane ids would make incidents name the wrong
// lane, then a user alarm that two push channels deliver.
TEST_F(ClientRequestsEndToEnd, RefusesMasksWithUnusableLaneIdsAndPushesAUserAlarmAsARecordOnce) {
  LayOut("consumed");
  PushEndpoint cloud(base_ + "/cloud.jsonl");
  PushEndpoint plain(base_ + "/plain.jsonl");
  ASSERT_GT(cloud.Port(), 0);
  ASSERT_GT(plain.Port(), 0);
  plain.Tell("close");  // reads each request and closes without an HTTP answer
  const std::string config = root_ + kPackage + "/localdata/Config/";
  std::ofstream(config + "datapush.cfg") << "Enable=1\nNbOfChannel=2\n";
  const std::string common = "Type=incident\nHostname=127.0.0.1\nEmissionPeriodSec=60\nIncludeImage=0\n"
                             "NbOfRetry=1\nRetryDelaySec=1\n";
  std::ofstream(config + "datapush_ch1.cfg") << common << "Protocol=VNCloud\nDataset=north\nKEY=k\nPort="
                                             << cloud.Port() << "\n";
  std::ofstream(config + "datapush_ch2.cfg") << common << "Protocol=VexoHTTP\nPort=" << plain.Port() << "\n";
  Program program(root_);
  ASSERT_TRUE(Connect(&program)) << program.Output();

  // The configuration answer tells that the analysis runs on the stored mask.
  ASSERT_TRUE(client_.Send(kHead + "<ReqConfig /></VNX>"));
  ASSERT_TRUE(Await([](IXML_Node* m) { return Attribute(m, "dest") == "e2e" && m->GetChildByName("Mask"); }, 30))
      << program.Output();
  const std::string stored = ReadAll(root_ + kMaskFolder + "/masque.xml");
  const std::string demo = ReadAll(root_ + "/scene/masque.xml");
  ASSERT_NE(std::string::npos, demo.find("LaneId=\"2\""));  // lanes 1, 2 and the system lane 100
  struct Case {
    const char* secondLaneId;
    const char* reason;
  };
  for (const Case& c : {Case{"1", "lane 2: \"LaneId\" 1 is already the id of lane 1"},
                        Case{"100", "lane 3: \"LaneId\" 100 is already the id of lane 2"},
                        Case{"-1", "lane 2: \"LaneId\" -1 is outside 0 to 100"},
                        Case{"1000000", "lane 2: \"LaneId\" 1000000 is outside 0 to 100"}}) {
    SCOPED_TRACE(c.secondLaneId);
    std::string mask = demo;
    mask.replace(mask.find("LaneId=\"2\""), 10, std::string("LaneId=\"") + c.secondLaneId + "\"");
    ASSERT_TRUE(client_.Send(kHead + mask + "</VNX>"));
    std::unique_ptr<IXML_Node> answer = Await([](IXML_Node* m) { return !Attribute(m, "status").empty(); }, 30);
    ASSERT_TRUE(answer) << program.Output();
    EXPECT_EQ("Error", Attribute(answer.get(), "status"));
    EXPECT_EQ("e2e", Attribute(answer.get(), "dest"));
    const std::string logged = std::string("Invalid mask - ") + c.reason;
    EXPECT_TRUE(WaitUntil(10, [&] { return LogText().find(logged) != std::string::npos; })) << LogText();
  }
  EXPECT_EQ(stored, ReadAll(root_ + kMaskFolder + "/masque.xml"));

  ASSERT_TRUE(client_.Send(kHead + "<StartUser /></VNX>"));
  ASSERT_TRUE(AwaitIncident("begin")) << program.Output();
  ASSERT_TRUE(client_.Send(kHead + "<StopUser /></VNX>"));
  ASSERT_TRUE(AwaitIncident("end")) << program.Output();
  // Both records go out at the next emission, within a minute of scene time.
  const std::string userJson = "\\\"LaneId\\\": 100, \\\"Event\\\": \\\"";
  ASSERT_TRUE(WaitUntil(120, [&] { return CountOf(cloud.Requests(), userJson) >= 2 || !program.Running(); }));
  const std::vector<std::string> json = cloud.Requests();
  for (const char* event : {"begin", "end"}) {
    EXPECT_EQ(1u, CountOf(json, userJson + event + "\\\", \\\"IncCategory\\\": \\\"Record\\\"")) << event;
  }
  EXPECT_TRUE(WaitUntil(30, [&] { return RecordsInBuffer("Channel_VexoHTTP_incident") == 0; }))
      << "the plain endpoint's records stay for another run; " << ReadAll(base_ + "/plain.jsonl");
  const std::vector<std::string> xml = plain.Requests();
  for (const char* event : {"begin", "end"}) {
    EXPECT_EQ(1u, CountOf(xml, std::string("<LaneId>100</LaneId><Event>") + event +
                                   "</Event><IncCategory>Record</IncCategory>"))
        << event << ": " << ReadAll(base_ + "/plain.jsonl");
  }

  program.Signal(SIGTERM);
  EXPECT_EQ(0, program.WaitExit(60)) << program.Output();
  EXPECT_EQ(std::string::npos, LogText().find("Start of communication loss")) << LogText();
}

}  // namespace
