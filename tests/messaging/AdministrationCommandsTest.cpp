#include "messaging/AdministrationCommands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "LogSettle.h"
#include "RoutedRecorder.h"
#include "TempRoot.h"
#include "VnxTestSupport.h"
#include "WaitFor.h"
#include "core/NetworkSettings.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/DiagnosticCommandRunner.h"

namespace {

class ScriptedRunner : public IDiagnosticCommandRunner {
 public:
  ScriptedRunner() { SetDiagnosticRunner(this); }
  ~ScriptedRunner() override { SetDiagnosticRunner(nullptr); }
  bool Run(const std::vector<std::string>& arguments, const std::atomic<bool>&, std::string* output) override {
    runs.push_back(arguments);
    *output = scripted;
    return true;
  }
  std::vector<std::vector<std::string>> runs;
  std::string scripted;
};

std::string Decoded(const std::string& base64) {
  size_t length = 0;
  unsigned char* bytes = Base64::Decode(base64.c_str(), base64.size(), &length);
  std::string text(reinterpret_cast<char*>(bytes), length);
  delete[] bytes;
  return text;
}

class AdministrationCommandsTest : public ::testing::Test {
 protected:
  AdministrationCommandsTest() : commands_(&device_, &configuration_) {
    device_.networkSettings = &network_;
    configuration_.port = 20800;
  }
  // Runs the element; what was routed.
  std::vector<std::string> Run(const std::string& element) {
    IXML_Node* command = ImportXMLNode(element.c_str());
    EXPECT_NE(command, nullptr) << element;
    if (command == nullptr) return {};
    EXPECT_TRUE(commands_.Run(command->GetNameRef(), "CLIENT1", command));
    DeleteXMLNode(command);
    return routed_.Take();
  }
  // The attribute of the single reply's answer element.
  std::string AnswerAttribute(const std::string& reply, const char* name) {
    IXML_Node* message = ImportXMLNode(reply.c_str());
    if (message == nullptr || message->GetChild(0) == nullptr) return "<unreadable>";
    const char* value = message->GetChild(0)->GetAttributeStringRef(name);
    std::string copy = value != nullptr ? value : "<none>";
    DeleteXMLNode(message);
    return copy;
  }

  TempRoot root_;
  FakeVnxDevice device_;
  FakeVnxConfiguration configuration_;
  NetworkSettings network_;
  RoutedRecorder routed_;
  AdministrationCommands commands_;
};

TEST_F(AdministrationCommandsTest, AllowedCommandsRunTheirFixedVectorAndAnswerLineByLine) {
  ScriptedRunner runner;
  runner.scripted = "hello\n" + std::string(2500, 'x') + "\nlast";
  std::vector<std::string> replies = Run("<Cmd command=\" uptime \" />");
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0], std::vector<std::string>{"/usr/bin/uptime"});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("dest=\"CLIENT1\"><RetCmd "), std::string::npos);
  EXPECT_EQ(AnswerAttribute(replies[0], "nbLines"), "5");
  EXPECT_EQ(Decoded(AnswerAttribute(replies[0], "line0")), "hello");
  EXPECT_EQ(Decoded(AnswerAttribute(replies[0], "line1")), std::string(999, 'x'));
  EXPECT_EQ(Decoded(AnswerAttribute(replies[0], "line3")), std::string(502, 'x'));
  EXPECT_EQ(Decoded(AnswerAttribute(replies[0], "line4")), "last");

  runner.scripted.clear();
  replies = Run("<Cmd command=\"date\" />");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(AnswerAttribute(replies[0], "nbLines"), "0");
}

TEST_F(AdministrationCommandsTest, AnyOtherTextIsRefusedWithAnEmptyAnswerAndNothingRuns) {
  LogCapture& capture = SettledLogCapture();
  ScriptedRunner runner;
  runner.scripted = "never sent\n";
  for (const std::string& element :
       {std::string("<Cmd command=\"echo a; id\" />"), std::string("<Cmd command=\"$(id)\" />"),
        std::string("<Cmd command=\"/bin/sh -c id\" />"), std::string("<Cmd command=\"uptime; reboot\" />"),
        std::string("<Cmd command=\"rm -rf /\" />"), std::string("<Cmd command=\"\" />"), std::string("<Cmd />")}) {
    SCOPED_TRACE(element);
    // The client is answered, so that it does not wait, with no line at all.
    std::vector<std::string> replies = Run(element);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].find("dest=\"CLIENT1\"><RetCmd "), std::string::npos) << replies[0];
    EXPECT_EQ(AnswerAttribute(replies[0], "nbLines"), "0");
    EXPECT_EQ(AnswerAttribute(replies[0], "line0"), "<none>");
  }
  EXPECT_TRUE(runner.runs.empty());
  // Each line says which command was refused: its text, or the element itself when it holds none to run.
  std::vector<LogRecord> records = capture.WaitFor(7, "VexoXML");
  std::vector<std::string> refused;
  for (const LogRecord& record : records) {
    if (record.freeText.rfind("Cmd refused - ", 0) == 0) refused.push_back(record.freeText);
  }
  EXPECT_EQ(refused, (std::vector<std::string>{"Cmd refused - echo a; id", "Cmd refused - $(id)",
                                               "Cmd refused - /bin/sh -c id", "Cmd refused - uptime; reboot",
                                               "Cmd refused - rm -rf /", "Cmd refused - <Cmd command=\"\" />",
                                               "Cmd refused - <Cmd />"}));
  capture.Clear();
  Run("<Cmd cmd=\"uptime\" />");
  records = capture.WaitFor(1, "VexoXML");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].freeText, "Cmd refused - <Cmd cmd=\"uptime\" />");
}

TEST_F(AdministrationCommandsTest, TheRunnerKillsAtTheTimeOutAndCutsLongOutput) {
  const std::string sleeper = root_.Path() + "/sleeper";
  const std::string talker = root_.Path() + "/talker";
  std::ofstream(sleeper) << "#!/bin/sh\necho started\nexec sleep 30\n";
  std::ofstream(talker) << "#!/bin/sh\ni=0\nwhile [ $i -lt 3000 ]; do echo line $i; i=$((i+1)); done\n";
  chmod(sleeper.c_str(), 0755);
  chmod(talker.c_str(), 0755);

  // Long enough for a loaded machine to start the script, far below its 30 s.
  SpawningCommandRunner quick(2000, 1000);
  const std::atomic<bool> running{false};
  std::string output;
  // Returns once the child is killed, with what it printed before.
  ASSERT_TRUE(quick.Run({sleeper}, running, &output));
  EXPECT_EQ(output, "started\n");

  output.clear();
  ASSERT_TRUE(quick.Run({talker}, running, &output));
  EXPECT_EQ(SplitCommandOutput(output).size(), 1000u);
  EXPECT_EQ(output.substr(0, 7), "line 0\n");

  // A stop ends the program at once (killed and reaped) instead of waiting for the time-out; nothing is answered.
  const std::string napper = root_.Path() + "/napper";
  const std::string napping = root_.Path() + "/napping";
  std::ofstream(napper) << "#!/bin/sh\ntouch " << napping << "\nexec sleep 30\n";
  chmod(napper.c_str(), 0755);
  SpawningCommandRunner patient(60000, 1000);
  std::atomic<bool> stopping{false};
  output.clear();
  const auto start = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    WaitFor([&] { return access(napping.c_str(), F_OK) == 0; });
    stopping = true;
  });
  EXPECT_FALSE(patient.Run({napper}, stopping, &output));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child left unreaped
}

TEST_F(AdministrationCommandsTest, EthernetSettingsAnswerAndUpdate) {
  std::vector<std::string> replies = Run("<ReqEthConfig />");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("<EthConfig IpAddress=\"192.168.123.252\" Netmask=\"255.255.255.0\" Port=\"20800\" "
                            "GateWay=\"\" MTU=\"1500\" NameServer=\"192.168.123.1\" />"),
            std::string::npos)
      << replies[0];

  // No GateWay, no MTU: both stay; the address changes and the process ends for the restart.
  EXPECT_TRUE(Run("<UpdEthConfig IpAddress=\"10.1.2.3\" Netmask=\"255.0.0.0\" Port=\"abc\" />").empty());
  EXPECT_EQ(network_.GetIpAddress(), "10.1.2.3");
  EXPECT_EQ(network_.GetMtu(), 1500);
  EXPECT_EQ(network_.GetGateway(), "");
  EXPECT_EQ(device_.endReasons, std::vector<std::string>{"UpdEthConfig"});
}

TEST_F(AdministrationCommandsTest, WatchdogSettingsAnswerTheirFixedValues) {
  std::vector<std::string> replies = Run("<ReqWatchDogConfig />");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("<WatchDogConfig eth_timeout=\"-1\" rs485_timeout=\"-1\" modbus_timeout=\"-1\" "
                            "sensor_timeout=\"300\" watchdog_timeout=\"20\" reboot_period_weekly=\"\" "
                            "reboot_period_monthly=\"\" reboot_time=\"-1\" />"),
            std::string::npos);
  EXPECT_TRUE(Run("<UpdWatchDogConfig eth_timeout=\"-1\" modbus_timeout=\"60\" />").empty());
  EXPECT_EQ(device_.endReasons, std::vector<std::string>{"UpdWatchDogConfig"});
  EXPECT_NE(Run("<ReqWatchDogConfig />")[0].find("eth_timeout=\"-1\""), std::string::npos);
}

}  // namespace
