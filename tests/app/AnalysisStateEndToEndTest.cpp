// The analysis of the built program on the demo layout stays as the clients' last "Start" or "Stop" left it: a
// "Stop" and a "Start" sent at once leave it running, and a backup made after a "Stop" (a client's or the daily
// one) leaves it stopped. And the program's stop ends within seconds while steps of it are held on purpose, with
// every stored file whole, the archive told "OK" kept and the log's last line written.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppProcess.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/SystemDateTime.h"
#include "messaging/VnxDateTime.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::kDeviceName;
using app_test::Program;
using app_test::ReadAll;
using app_test::RunToEnd;
using app_test::WaitUntil;

std::string Head(const std::string& source) {
  return "<VNX source=\"" + source + "\" dest=\"" + kDeviceName + "\">";
}

const char* FirstAttribute(IXML_Node* message, const char* name) {
  IXML_Node* first = message != nullptr && message->GetNbChilds() > 0 ? message->GetChild(0) : nullptr;
  return first != nullptr ? first->GetAttributeStringRef(name) : nullptr;
}

bool FirstIs(IXML_Node* message, const char* kind) {
  return message->GetNbChilds() > 0 && std::string(kind) == message->GetChild(0)->GetNameRef();
}

class AnalysisStateEndToEnd : public app_test::DemoProgramTest {
 protected:
  void Start() {
    ASSERT_NO_FATAL_FAILURE(StartOnDemo());
    ASSERT_TRUE(WaitUntil(60, [&] { return !program_->Running() || client_.Connect("127.0.0.1", port_); }))
        << program_->Output();
  }
  // The answer to ReqState ("" when none came).
  std::string State() {
    if (!client_.Send(Head("state") + "<ReqState /></VNX>")) return "";
    std::unique_ptr<IXML_Node> answer = app_test::AwaitVnxMessage(
        client_,
        [](IXML_Node* m) {
          const char* dest = m->GetAttributeStringRef("dest");
          return FirstIs(m, "State") && dest != nullptr && std::string(dest) == "state";
        },
        30);
    const char* value = FirstAttribute(answer.get(), "value");
    return value != nullptr ? value : "";
  }
  // The device's time in seconds, from its answer to ReqTime (-1 when none came): it moves with the frames the
  // capture loop takes, one pass each.
  long long DeviceSeconds() {
    if (!client_.Send(Head("time") + "<ReqTime /></VNX>")) return -1;
    std::unique_ptr<IXML_Node> answer = app_test::AwaitVnxMessage(
        client_, [](IXML_Node* m) { return FirstIs(m, "Time"); }, 30);
    SystemDateTime when;
    if (!ParseVnxDateTime(FirstAttribute(answer.get(), "value"), &when)) return -1;
    return VnxDateTimeToEpochMs(when, false) / 1000;
  }
  // Until the capture loop has taken frames for the given seconds of the device's time (a pass for each).
  void LetTheLoopRun(int seconds) {
    const long long from = DeviceSeconds();
    ASSERT_GE(from, 0);
    ASSERT_TRUE(WaitUntil(60, [&] { return DeviceSeconds() >= from + seconds; })) << LogText();
  }
  // The next "BackUpNotification" of a create; null when none came within the deadline.
  std::unique_ptr<IXML_Node> NextBackup(int seconds) {
    return app_test::AwaitVnxMessage(
        client_,
        [](IXML_Node* m) {
          const char* action = FirstAttribute(m, "Action");
          return FirstIs(m, "BackUpNotification") && action != nullptr && std::string(action) == "Create";
        },
        seconds);
  }
  void AskAndSeeItStopped() {
    ASSERT_TRUE(client_.Send(Head("operator") + "<Stop /></VNX>"));
    ASSERT_TRUE(WaitUntil(60, [&] { return State() == "Not running"; })) << LogText();
  }
  // After a backup's end: the analysis is still stopped once the loop has run on, and nothing started it.
  void ExpectStillStopped(size_t logFrom) {
    ASSERT_NO_FATAL_FAILURE(LetTheLoopRun(3));
    EXPECT_EQ("Not running", State());
    EXPECT_EQ(std::string::npos, LogText().find("Image Processing Started", logFrom)) << LogText().substr(logFrom);
  }

  VnxClient client_;
};

// Ten times a "Stop" then a "Start" sent at once, as two messages and as one, the analysis running: each time it
// is stopped and started again, and runs (before, it stayed stopped with a level-4 "Already running").
TEST_F(AnalysisStateEndToEnd, AStopThenAStartSentAtOnceLeaveItRunning) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitUntil(60, [&] { return State() == "Running"; })) << LogText();
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const size_t from = LogText().size();
    if (round % 2 == 0) {
      ASSERT_TRUE(client_.Send(Head("operator") + "<Stop /></VNX>"));
      ASSERT_TRUE(client_.Send(Head("operator") + "<Start /></VNX>"));
    } else {
      ASSERT_TRUE(client_.Send(Head("operator") + "<Stop /><Start /></VNX>"));
    }
    ASSERT_TRUE(WaitUntil(60, [&] {
      const std::string log = LogText();
      const size_t stopped = log.find("Image Processing Stopped", from);
      return stopped != std::string::npos && log.find("Image Processing Started", stopped) != std::string::npos;
    })) << LogText().substr(from);
    EXPECT_EQ("Running", State());
  }
}

// A "Stop", then a "CreateBackUp": the backup is made at once (no wait for an image of the stopped analysis) and
// the analysis stays stopped after it (before, "Image Processing Started" followed the "OK").
TEST_F(AnalysisStateEndToEnd, ABackupAfterAStopLeavesItStopped) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(AskAndSeeItStopped());
  const size_t from = LogText().size();
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(client_.Send(Head("operator") + "<CreateBackUp /></VNX>"));
  std::unique_ptr<IXML_Node> made = NextBackup(60);
  ASSERT_TRUE(made) << LogText().substr(from);
  EXPECT_STREQ("OK", FirstAttribute(made.get(), "Status"));
  // The image wait it no longer makes took 10 s of the device's time, 2.5 s at the demo's pace; the backup alone
  // takes well under a second.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  EXPECT_EQ(std::string::npos, LogText().find("Image processing shutdown for backup generation", from));
  ASSERT_NO_FATAL_FAILURE(ExpectStillStopped(from));
  // A client's "Start" starts it.
  ASSERT_TRUE(client_.Send(Head("operator") + "<Start /></VNX>"));
  EXPECT_TRUE(WaitUntil(60, [&] { return State() == "Running"; }));
}

// The daily backup, due at 00:01 UTC after a change of the configuration the day before, made after a client's
// "Stop": the analysis stays stopped after it. The device's clock is set through the protocol to 23:59:40 on the
// day of the change (it runs four times faster than real time in the demo).
TEST_F(AnalysisStateEndToEnd, TheDailyBackupAfterAStopLeavesItStopped) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(client_.Send(Head("clock") + "<SetLocalTime value=\"2030/01/01 23:59:40.000\" /></VNX>"));
  ASSERT_TRUE(app_test::AwaitVnxMessage(client_, [](IXML_Node* m) { return FirstIs(m, "LocalTime"); }, 30));
  ASSERT_TRUE(client_.Send(Head("config") +
                           "<SetConfig><Config><Pars Module=\"backUp\">"
                           "<Par Var=\"AutoBk_Enable\" Val=\"yes\" Type=\"Bool\"/>"
                           "<Par Var=\"AutoBk_CreateTimeUTC\" Val=\"1\" Type=\"Int\"/>"
                           "<Par Var=\"AutoBk_StabilityPeriodSec\" Val=\"60\" Type=\"Int\"/>"
                           "</Pars></Config></SetConfig></VNX>"));
  ASSERT_TRUE(WaitUntil(30, [&] { return LogText().find("Number of parameters updated: [3]") != std::string::npos; }))
      << LogText();
  ASSERT_NO_FATAL_FAILURE(AskAndSeeItStopped());
  const size_t from = LogText().size();
  std::unique_ptr<IXML_Node> made = NextBackup(120);
  ASSERT_TRUE(made) << LogText().substr(from);
  EXPECT_STREQ("OK", FirstAttribute(made.get(), "Status"));
  EXPECT_NE(std::string::npos, LogText().find("Mode=AUTO", from));
  ASSERT_NO_FATAL_FAILURE(ExpectStillStopped(from));
}

// What a stop left is whole: every module file parses, the archive told "OK" is a complete gzip tar.
void ExpectStoredFilesWhole(const std::string& root, const std::string& archive) {
  const std::string config = root + "/usr/local/packages/curbwarden/localdata/Config";
  std::unique_ptr<FILE, int (*)(FILE*)> list(popen(("ls " + config + "/*.xml").c_str(), "r"), pclose);
  ASSERT_TRUE(list);
  char name[512];
  int files = 0;
  while (fgets(name, sizeof name, list.get())) {
    std::string path(name);
    if (!path.empty() && path.back() == '\n') path.pop_back();
    std::unique_ptr<IXML_Node> parsed(ImportXMLNode(ReadAll(path).c_str()));
    EXPECT_TRUE(parsed) << path;
    ++files;
  }
  EXPECT_GT(files, 5);
  const std::string archivePath = archive[0] == '/' ? archive : root + "/usr/local/packages/curbwarden/" + archive;
  EXPECT_EQ(0, RunToEnd({"/bin/tar", "-tzf", archivePath}, "", root + "/../tar.out")) << archivePath;
}

// Steps of the stop held for good (a test seam: a file only tests lay out, as a thread blocked in a call that never
// returns would hold them): SIGTERM ends the program within 10 s of the stop's start, the held steps named in the
// log and left; the log's last line is written, every stored file is whole and the archive told "OK" is there.
// (Before, a blocked processing thread held the stop for good: still running 100 s later.)
TEST_F(AnalysisStateEndToEnd, AStopWithStepsHeldEndsWithinTenSecondsWithItsFilesWhole) {
  LayOut("4x");
  ASSERT_EQ(0, RunToEnd({"/bin/mkdir", "-p", root_ + "/etc/curbwarden"}, "", "/dev/null"));
  {
    std::ofstream held(root_ + "/etc/curbwarden/held-stop-steps");
    held << "XML-over-TCP service\nprocessing and housekeeping threads\n";
  }
  program_ = std::make_unique<Program>(root_);
  ASSERT_TRUE(WaitUntil(60, [&] { return !program_->Running() || client_.Connect("127.0.0.1", port_); }))
      << program_->Output();
  ASSERT_TRUE(client_.Send(Head("operator") + "<CreateBackUp /></VNX>"));
  std::unique_ptr<IXML_Node> made = NextBackup(60);
  ASSERT_TRUE(made) << LogText();
  ASSERT_STREQ("OK", FirstAttribute(made.get(), "Status"));
  const std::string archive = FirstAttribute(made.get(), "FileName");

  // Timed from the signal, before the stop's start ("<end>", its first step), so the stop's own time is no more.
  const auto begun = std::chrono::steady_clock::now();
  program_->Signal(SIGTERM);
  ASSERT_TRUE(WaitUntil(60, [&] { return program_->Output().find("<end>") != std::string::npos; }))
      << program_->Output();
  const int status = program_->WaitExit(60);
  const auto spent = std::chrono::steady_clock::now() - begun;
  ASSERT_EQ(0, status) << program_->Output();
  EXPECT_LT(spent, std::chrono::seconds(10));
  std::printf("the stop with two steps held took %.2f s from the signal\n",
              std::chrono::duration<double>(spent).count());
  const std::string log = LogText();
  const std::string output = program_->Output();
  for (const char* step : {"XML-over-TCP service", "processing and housekeeping threads"}) {
    const size_t named = log.find(std::string("Stop step \"") + step + "\" has not ended within");
    EXPECT_NE(std::string::npos, named) << step;
    // The log's last line comes after it: the steps after the one left ran.
    EXPECT_NE(std::string::npos, log.find("End of Application", named == std::string::npos ? 0 : named)) << log;
    EXPECT_NE(std::string::npos, output.find(std::string("stop step \"") + step + "\" left after")) << output;
  }
  ASSERT_NO_FATAL_FAILURE(ExpectStoredFilesWhole(root_, archive));
}

}  // namespace
