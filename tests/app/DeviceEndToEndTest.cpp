// The device's own promises, kept by the built program on the demo layout: a factory reset in every form
// leaves the module defaults for the next start, "VerInfo" tells whether the shipped files are intact, a backup
// without a mask file carries the analysis's configuration and its restore is taken at the next start, the page
// cache is dropped as the capture loop runs, and a camera that gives no image is reported.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::Program;
using app_test::ReadAll;
using app_test::RunToEnd;
using app_test::WaitUntil;

using app_test::kDeviceName;
const char kHttpStart[] = "Starting HTTP service with PID=";

using Node = std::unique_ptr<IXML_Node, int (*)(IXML_Node*)>;

Node Parse(const std::string& text) { return Node(ImportXMLNode(text.c_str()), DeleteXMLNode); }

std::string Attribute(IXML_Node* node, const char* name) {
  const char* value = node != nullptr ? node->GetAttributeStringRef(name) : nullptr;
  return value != nullptr ? value : "";
}

class DeviceEndToEnd : public app_test::DemoRootTest {
 protected:
  std::string Package() const { return root_ + "/usr/local/packages/curbwarden"; }
  std::string ConfigFolder() const { return Package() + "/localdata/Config"; }
  std::string MaskFolder() const { return Package() + "/localdata/" + kDeviceName; }
  std::string Head() const { return "<VNX source=\"e2e\" dest=\"" + kDeviceName + "\">"; }

  // Connects with bounded retries while the program starts.
  bool Connect(VnxClient* client, Program* program) {
    return WaitUntil(60, [&] { return !program->Running() || client->Connect("127.0.0.1", port_); }) &&
           program->Running();
  }
  // The next message whose first element has that name, within the deadline; null otherwise.
  Node Next(VnxClient* client, const std::string& kind, int seconds) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string text;
    while (std::chrono::steady_clock::now() < limit) {
      if (!client->Receive(&text, 200)) {
        if (client->TimedOut()) continue;
        break;
      }
      Node message = Parse(text);
      if (message && message->GetNbChilds() > 0 && kind == message->GetChild(0)->GetNameRef()) return message;
    }
    return Node(nullptr, DeleteXMLNode);
  }
  // Waits for the log line that the start-up is over (the signal handlers are in place long before).
  bool WaitStarted(Program* program) {
    return WaitUntil(60, [&] { return !program->Running() || LogText().find("Start of Application") != std::string::npos; }) &&
           program->Running();
  }
  // The HTTP port the running program bound, read from its start record; 0 when none within the bound.
  int HttpPort(Program* program) {
    std::string log;
    WaitUntil(60, [&] {
      log = LogText();
      return !program->Running() || log.find(kHttpStart) != std::string::npos;
    });
    const size_t record = log.find(kHttpStart);
    const std::string at = "at http://127.0.0.1:";
    const size_t where = record == std::string::npos ? record : log.find(at, record);
    return where == std::string::npos ? 0 : std::atoi(log.c_str() + where + at.size());
  }
  // Runs a bash command line in the base folder; its exit status, its output in *out.
  int Shell(const std::string& command, std::string* out) {
    const std::string output = base_ + "/shell.out";
    const int status = RunToEnd({"/bin/bash", "-c", command}, "", output, base_);
    *out = ReadAll(output);
    return status;
  }
  void Stop(Program* program) {
    program->Signal(SIGTERM);
    EXPECT_EQ(0, program->WaitExit(60)) << program->Output();
  }
};

// ---- Factory reset -------------------------------------------------------------------------------------------

struct ResetForm {
  const char* name;
  const char* vnx;   // a VNX command, or
  const char* http;  // an HTTP request path
};

class DeviceReset : public DeviceEndToEnd, public ::testing::WithParamInterface<ResetForm> {};

// A value the user changed, and the live values a reset must not leave behind.
TEST_P(DeviceReset, LeavesTheModuleDefaultsForTheNextStart) {
  const ResetForm& form = GetParam();
  LayOut("consumed", 0);
  std::ofstream(ConfigFolder() + "/failsafe.cfg") << "LowFPS_Threshold=7\n";
  const std::string communication = ReadAll(ConfigFolder() + "/communication.cfg");
  {
    Program program(root_);
    ASSERT_TRUE(WaitStarted(&program)) << program.Output();
    ASSERT_NE(std::string::npos, ReadAll(ConfigFolder() + "/failsafe.xml").find("Val=\"7"));
    if (form.vnx != nullptr) {
      VnxClient client;
      ASSERT_TRUE(Connect(&client, &program)) << program.Output();
      ASSERT_TRUE(client.Send(Head() + form.vnx + "</VNX>"));
    } else {
      const int http = HttpPort(&program);
      ASSERT_GT(http, 0) << program.Output();
      std::string out;
      ASSERT_EQ(0, Shell("curl -sS http://127.0.0.1:" + std::to_string(http) + "/" + form.http, &out)) << out;
    }
    ASSERT_EQ(0, program.WaitExit(60)) << program.Output();
    EXPECT_FALSE(std::ifstream(ConfigFolder() + "/failsafe.xml").good()) << "deleted before the end";
  }
  // The next start, with the demo's ports given again as a user's key-value file.
  std::ofstream(ConfigFolder() + "/communication.cfg") << communication;
  Program program(root_);
  ASSERT_TRUE(WaitStarted(&program)) << program.Output();
  Stop(&program);
  int checked = 0;
  for (const char* module : {"failsafe", "image", "watchdog", "communication", "log", "stream", "PTZ", "axevent",
                             "datapush", "backUp", "triggers", "incident"}) {
    Node file = Parse(ReadAll(ConfigFolder() + "/" + module + ".xml"));
    if (!file) continue;
    for (int k = 0; k < file->GetNbChilds(); ++k) {
      IXML_Node* par = file->GetChild(k);
      const std::string var = Attribute(par, "Var");
      if (std::string(module) == "communication" && (var == "port" || var == "http_port" || var == "EnableVexoXML"))
        continue;
      EXPECT_EQ(Attribute(par, "Default"), Attribute(par, "Val")) << form.name << ": " << module << " " << var;
      ++checked;
    }
  }
  EXPECT_GT(checked, 20);
}

INSTANTIATE_TEST_SUITE_P(
    EveryForm, DeviceReset,
    ::testing::Values(ResetForm{"ResetVexoSettings", "<ResetVexoSettings />", nullptr},
                      ResetForm{"Default", "<Commands><Command CommandType=\"Default\" /></Commands>", nullptr},
                      ResetForm{"Restore", "<Commands><Command CommandType=\"Restore\" /></Commands>", nullptr},
                      ResetForm{"hardfactory", nullptr, "reset?type=hardfactory"},
                      ResetForm{"softfactory", nullptr, "reset?type=softfactory"}),
    [](const ::testing::TestParamInfo<ResetForm>& info) { return std::string(info.param.name); });

// ---- Version information -------------------------------------------------------------------------------------

struct ShippedFileCase {
  const char* name;
  const char* file;  // below the package folder, or null: both intact
  bool remove;       // removed rather than changed
};

class DeviceVerInfo : public DeviceEndToEnd, public ::testing::WithParamInterface<ShippedFileCase> {};

// The names of the "Missing" children of a "VerInfo" element.
std::vector<std::string> MissingNames(IXML_Node* verInfo) {
  std::vector<std::string> names;
  for (int k = 0; verInfo != nullptr && k < verInfo->GetNbChilds(); ++k) {
    IXML_Node* child = verInfo->GetChild(k);
    if (std::string(child->GetNameRef()) == "Missing") names.push_back(Attribute(child, "name"));
  }
  return names;
}

TEST_P(DeviceVerInfo, TellsWhetherTheShippedFilesAreIntact) {
  const ShippedFileCase& c = GetParam();
  LayOut("consumed", 0);
  std::vector<std::string> expected;
  if (c.file != nullptr) {
    const std::string path = Package() + "/" + c.file;
    ASSERT_TRUE(std::ifstream(path).good()) << "the demo layout holds " << c.file;
    if (c.remove) {
      ASSERT_EQ(0, std::remove(path.c_str()));
    } else {
      std::ofstream(path, std::ios::app) << "\n";
    }
    expected.push_back(std::string(c.file).substr(std::string(c.file).rfind('/') + 1));
  }
  Program program(root_);
  VnxClient client;
  ASSERT_TRUE(Connect(&client, &program)) << program.Output();
  ASSERT_TRUE(client.Send(Head() + "<ReqVerInfo /></VNX>"));
  Node answer = Next(&client, "VerInfo", 30);
  ASSERT_TRUE(answer) << program.Output();
  EXPECT_EQ(expected, MissingNames(answer->GetChild(0))) << answer->XmlToStringRef();

  const int http = HttpPort(&program);
  ASSERT_GT(http, 0) << program.Output();
  std::string out;
  ASSERT_EQ(0, Shell("curl -sS -o report.tar.gz http://127.0.0.1:" + std::to_string(http) +
                         "/dbggetbugreport && tar -xzOf report.tar.gz --wildcards '*verinfo.txt'",
                     &out))
      << out;
  Node report = Parse(out);
  ASSERT_TRUE(report) << out;
  EXPECT_EQ(expected, MissingNames(report.get())) << out;
  Stop(&program);
}

INSTANTIATE_TEST_SUITE_P(
    ShippedFiles, DeviceVerInfo,
    ::testing::Values(ShippedFileCase{"Intact", nullptr, false},
                      ShippedFileCase{"NoticeChanged", "html/legalnotice.txt", false},
                      ShippedFileCase{"BundleRemoved", "Workdir/CACerts/CABundle.pem", true}),
    [](const ::testing::TestParamInfo<ShippedFileCase>& info) { return std::string(info.param.name); });

// ---- Backup without a mask file ------------------------------------------------------------------------------

TEST_F(DeviceEndToEnd, BackupWithoutAMaskFileCarriesTheAnalysisConfigurationAndItsRestoreIsTaken) {
  LayOut("consumed", 0);
  ASSERT_EQ(0, std::remove((MaskFolder() + "/masque.xml").c_str()));
  ASSERT_EQ(0, std::remove((MaskFolder() + "/masque.ok.xml").c_str()));
  std::string archivePath;
  {
    Program program(root_);
    VnxClient client;
    ASSERT_TRUE(Connect(&client, &program)) << program.Output();
    ASSERT_TRUE(client.Send(Head() + "<Commands><Command CommandType=\"CreateBackUp\" /></Commands></VNX>"));
    Node created = Next(&client, "BackUpNotification", 60);
    ASSERT_TRUE(created) << program.Output();
    ASSERT_EQ("OK", Attribute(created->GetChild(0), "Status"));
    archivePath = Attribute(created->GetChild(0), "FileName");
    std::string mask;
    ASSERT_EQ(0, Shell("tar -xzOf '" + archivePath + "' --wildcards '*masque.xml'", &mask)) << mask;
    // The analysis's configuration is its mask element.
    Node config = Parse(mask);
    ASSERT_TRUE(config) << "not XML: '" << mask << "'";
    EXPECT_STREQ("Mask", config->GetNameRef()) << mask;

    const std::string archive = archivePath.substr(archivePath.rfind('/') + 1);
    ASSERT_TRUE(client.Send(Head() + "<Commands><Command CommandType=\"RestoreBackUp\" FileName=\"" + archive +
                            "\" /></Commands></VNX>"));
    ASSERT_EQ(0, program.WaitExit(60)) << program.Output();
  }
  ASSERT_TRUE(std::ifstream(MaskFolder() + "/masque.restore.xml").good());
  Program program(root_);
  const std::string taken = "Updated mask parameters - Source=[" + kDeviceName + "]";
  EXPECT_TRUE(WaitUntil(60, [&] { return !program.Running() || LogText().find(taken) != std::string::npos; }))
      << LogText();
  EXPECT_EQ(std::string::npos, LogText().find("Invalid mask"));
  EXPECT_FALSE(std::ifstream(MaskFolder() + "/masque.restore.xml").good());
  Stop(&program);
}

// ---- Page cache ----------------------------------------------------------------------------------------------

TEST_F(DeviceEndToEnd, CaptureLoopDropsThePageCacheEveryTenSeconds) {
  LayOut("consumed", 0);
  const std::string drop = root_ + "/proc/sys/vm/drop_caches";
  ASSERT_EQ("", ReadAll(drop));
  Program program(root_);
  EXPECT_TRUE(WaitUntil(60, [&] { return !program.Running() || ReadAll(drop) == "3\n"; })) << program.Output();
  // Written again on the next ten seconds of the frame clock.
  std::ofstream(drop, std::ios::trunc).flush();
  EXPECT_TRUE(WaitUntil(60, [&] { return !program.Running() || ReadAll(drop) == "3\n"; })) << program.Output();
  Stop(&program);
}

// ---- A camera that gives no image ----------------------------------------------------------------------------

// The Value text of the named status Tag in a status text; "(none)" when the Tag is not there.
std::string TagValue(const std::string& status, const std::string& name) {
  const size_t tag = status.find("<Name>" + name + "</Name>");
  const size_t value = tag == std::string::npos ? tag : status.find("<Value", tag);
  const size_t open = value == std::string::npos ? value : status.find('>', value);
  if (open == std::string::npos) return "(none)";
  if (status[open - 1] == '/') return "";
  return status.substr(open + 1, status.find('<', open) - open - 1);
}

// A capture line the platform refuses: the program keeps trying to open the stream once a second, and the minute's
// frame-rate check still runs, so that within its minute the alarm, the status and the log say that the camera
// gives no image. Meanwhile a snapshot is refused and the live stream sends no image.
TEST_F(DeviceEndToEnd, ACaptureThatNeverOpensIsReportedWithinTheMinute) {
  LayOut("consumed", 0);
  const std::string conf = root_ + "/etc/vuro/platform.conf";
  std::string platform = ReadAll(conf);
  const std::string source = "capture.source = scenegen";
  ASSERT_NE(std::string::npos, platform.find(source)) << platform;
  platform.replace(platform.find(source), source.size(), "capture.source = scengen");
  std::ofstream(conf, std::ios::trunc) << platform;

  Program program(root_);
  VnxClient client;
  ASSERT_TRUE(Connect(&client, &program)) << program.Output();
  const int http = HttpPort(&program);
  ASSERT_GT(http, 0) << program.Output();
  const std::string url = "http://127.0.0.1:" + std::to_string(http) + "/";

  // The answer to "ReqStatus" (an alarm's update, also a "Status", holds only its own Tags).
  const auto statusAnswer = [&]() -> std::string {
    if (!client.Send(Head() + "<ReqStatus /></VNX>")) return "";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
      Node status = Next(&client, "Status", 5);
      if (status && TagValue(status->XmlToStringRef(), "Fps") != "(none)") return status->XmlToStringRef();
    }
    return "";
  };
  // Before the minute has passed: not yet reported (the first status answer makes the Tag "false").
  std::string answer = statusAnswer();
  ASSERT_FALSE(answer.empty()) << program.Output();
  EXPECT_EQ("false", TagValue(answer, "CameraInactiveError"));
  std::string out;
  ASSERT_EQ(0, Shell("curl -sS -m 30 " + url + "getsnap", &out)) << out;
  EXPECT_EQ("NOK", out);
  // The live stream: its head, then no image until the client gives up (curl's time-out, status 28).
  EXPECT_EQ(28, Shell("curl -sS -i -m 3 " + url + "getlive", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("multipart/x-mixed-replace")) << out;
  EXPECT_EQ(std::string::npos, out.find("image/jpeg")) << out;

  // The alarm goes to the named clients at the minute's check.
  Node alarm(nullptr, DeleteXMLNode);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (!alarm && std::chrono::steady_clock::now() < limit) {
    Node update = Next(&client, "Status", 5);
    if (update && TagValue(update->XmlToStringRef(), "CameraInactiveError") != "(none)") alarm = std::move(update);
  }
  ASSERT_TRUE(alarm) << program.Output();
  EXPECT_EQ("true", TagValue(alarm->XmlToStringRef(), "CameraInactiveError"));

  answer = statusAnswer();
  ASSERT_FALSE(answer.empty()) << program.Output();
  EXPECT_EQ("1", TagValue(answer, "CameraInactiveError")) << answer;
  EXPECT_EQ("0.0", TagValue(answer, "Fps")) << answer;
  EXPECT_EQ("64", TagValue(answer, "Failsafe")) << answer;
  ASSERT_EQ(0, Shell("curl -sS -m 30 " + url + "getstatus", &out)) << out;
  EXPECT_EQ("1", TagValue(out, "CameraInactiveError")) << out;
  // Within the minute on the program's own clock (its records' "UpTime", in seconds), however long a busy machine
  // took to start it.
  const std::string log = LogText();
  const size_t lowFps = log.find("Low FPS;Current FPS of 0.000000 is below Low FPS Threshold of 4.000000");
  ASSERT_NE(std::string::npos, lowFps) << log;
  const std::string record = log.substr(log.rfind('\n', lowFps) + 1);
  int uptime = -1;
  ASSERT_EQ(1, std::sscanf(record.c_str(), "%*[^;];%*[^;];%d;", &uptime)) << record.substr(0, 200);
  EXPECT_LE(uptime, 70) << record.substr(0, 200);
  // The platform's records name the refused line; the program tried again every second (its output, written out
  // at the end).
  EXPECT_NE(std::string::npos, ReadAll(root_ + "/var/log/vuro/capture.log")
                                   .find("open refused: no capture source configured; " + conf +
                                         ":1: bad value \"scengen\" for capture.source, line skipped"));
  Stop(&program);
  EXPECT_NE(std::string::npos, program.Output().find("retrying to open capture... which_camera[1]"));
}

}  // namespace
