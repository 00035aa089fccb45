/*
 * Exercises the calls through which the program logs, from the arguments given to the record that
 * comes out. Events pass the verbosity threshold, take their device values from a registered
 * context or from the call itself, and reach a capture on the process's logger. The tests wait
 * there for a number of records under a module name of their own, which keeps them apart.
 * Verbosity and context are shared by the whole process, so the fixture sets them back. The last
 * test redirects standard output to a file to count console lines.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogContext.h"
#include "foundation/LogEvent.h"
#include "foundation/Logger.h"

namespace {

// These four are registered as functions, not as values. What they return differs from the
// defaults, so a record shows which source it was filled from.
std::string TestIp() { return "192.0.2.10"; }
std::string TestName() { return "0011223344AA"; }
std::string TestProduct() { return "Curbwarden 2.0"; }
int TestCamera() { return 12; }

// Verbosity is set on both sides of a test: TearDown also runs after a failed ASSERT, so a raised
// level or a registered context does not leak into the next test.
class LogFrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessLoggerCapture().Clear();
    SetLogVerbosity(1);
  }
  void TearDown() override {
    SetLogVerbosity(1);
    LogContext::Reset();
  }
};

}  // namespace

// A record passes when its level is not above the verbosity, and the return value tells whether it
// did. Had "detail 1" or "detail 3" slipped through, it would stand before "ordinary" and upset
// the two positions checked.
TEST_F(LogFrontEnd, VerbosityThresholdFiltersRecords) {
  EXPECT_FALSE(LogEvent("LogEventTest.cpp", 4, "system", -1, "FrontVerbosity", LogTypeEvent, 0, "detail %d", 1));
  SetLogVerbosity(4);
  EXPECT_EQ(Logger::GetInstance()->GetVerbosity(), 4);
  EXPECT_TRUE(LogEvent("LogEventTest.cpp", 4, "system", -1, "FrontVerbosity", LogTypeEvent, 0, "detail %d", 2));
  SetLogVerbosity(1);
  EXPECT_FALSE(LogEvent("LogEventTest.cpp", 4, "system", -1, "FrontVerbosity", LogTypeEvent, 0, "detail %d", 3));
  EXPECT_TRUE(LogEvent("LogEventTest.cpp", 1, "system", -1, "FrontVerbosity", LogTypeEvent, 0, "ordinary"));
  std::vector<LogRecord> records = ProcessLoggerCapture().WaitFor(2, "FrontVerbosity");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].freeText, "detail 2");
  EXPECT_EQ(records[1].freeText, "ordinary");
}

// The source-file column holds the file's path inside the tree, however the build named it.
TEST_F(LogFrontEnd, TheSourceColumnIsThePathInsideTheTree) {
  LogEvent(__FILE__, 1, "system", -1, "FrontSource", LogTypeEvent, 0, "here");
  std::vector<LogRecord> records = ProcessLoggerCapture().WaitFor(1, "FrontSource");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].sourceFile, "tests/foundation/LogEventTest.cpp");

  // What precedes the tree in this build's paths (an absolute folder, or "../../" under the compiler cache).
  const std::string self = __FILE__;
  const std::string tail = "tests/foundation/LogEventTest.cpp";
  // Guards the subtraction below, which is unsigned and would wrap round for a shorter path.
  ASSERT_GE(self.size(), tail.size());
  const std::string prefix = self.substr(0, self.size() - tail.size());
  // What stands before the src or tests folder is dropped, be it relative or absolute. A name with
  // neither folder comes back unchanged, and null gives an empty string.
  struct Case {
    std::string given;
    const char* shown;
  } cases[] = {
      {prefix + "src/field/PrtChannel.cpp", "src/field/PrtChannel.cpp"},
      {prefix + "tests/tools/VnxcatTest.cpp", "tests/tools/VnxcatTest.cpp"},
      {"../../src/field/PrtChannel.cpp", "src/field/PrtChannel.cpp"},
      {"./src/core/VexoDevice.cpp", "src/core/VexoDevice.cpp"},
      {"/home/builder/ci/curbwarden/src/http/HTTPConnection.cpp", "src/http/HTTPConnection.cpp"},
      {"../../home/builder/tree/tests/app/AppFakes.h", "tests/app/AppFakes.h"},
      {"src/messaging/Comm.cpp", "src/messaging/Comm.cpp"},
      {"Sources/InterfaceDai2", "Sources/InterfaceDai2"},
      {"OEM_SDK", "OEM_SDK"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(SourcePathInTree(c.given.c_str()), c.shown) << c.given;
  EXPECT_STREQ(SourcePathInTree(nullptr), "");
}

// A given name replaces the one looked up from the code, which stays 0. An empty name does not
// count as given, so the lookup for code 0 yields "None", just as 634 yields "Unstable Mask" for
// an error.
TEST_F(LogFrontEnd, ExplicitEventNameTakesTheCodeColumn) {
  LogEventWithName("LogEventTest.cpp", 1, "system", -1, "FrontNamed", LogTypeAlarm, "Camera Move", "x");
  LogEventWithName("LogEventTest.cpp", 1, "system", -1, "FrontNamed", LogTypeAlarm, "", "y");
  LogEvent("LogEventTest.cpp", 1, "system", -1, "FrontNamed", LogTypeError, 634, "Maskname=%s", "masque1.xml");
  std::vector<LogRecord> records = ProcessLoggerCapture().WaitFor(3, "FrontNamed");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_STREQ(records[0].GetEventName(), "Camera Move");
  EXPECT_EQ(records[0].event.code, 0);
  EXPECT_STREQ(records[1].GetEventName(), "None");
  EXPECT_STREQ(records[2].GetEventName(), "Unstable Mask");
  EXPECT_STREQ(records[2].GetTypeName(), "Error");
  EXPECT_EQ(records[2].freeText, "Maskname=masque1.xml");
}

TEST_F(LogFrontEnd, DeviceValuesComeFromTheRegisteredContextOrTheDefaults) {
  // Must come before Register. The record is examined only at the end, yet still shows the
  // defaults, so the context is applied when an event is logged and not when it is read.
  LogEvent("LogEventTest.cpp", 1, "system", -1, "FrontContext", LogTypeEvent, 0, "before");
  LogContext::Register(&TestIp, &TestName, &TestProduct, &TestCamera);
  LogEvent("LogEventTest.cpp", 1, "system", 5, "FrontContext", LogTypeEvent, 0, "after");
  // This form carries its own device values, which win over the registered ones.
  LogEvent("LogEventTest.cpp", 1, "system", "10.9.9.9", "NAME", "P 1", 3, -1, "FrontContext", LogTypeEvent, 0,
           "explicit");
  std::vector<LogRecord> records = ProcessLoggerCapture().WaitFor(3, "FrontContext");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].equipment, "");
  EXPECT_EQ(records[0].computer, "");
  EXPECT_EQ(records[0].product, "Curbwarden 1.0.1-1");
  EXPECT_EQ(records[0].cameraId, 0);
  EXPECT_EQ(records[1].equipment, "192.0.2.10");
  EXPECT_EQ(records[1].computer, "0011223344AA");
  EXPECT_EQ(records[1].product, "Curbwarden 2.0");
  EXPECT_EQ(records[1].cameraId, 12);
  EXPECT_EQ(records[1].laneId, 5);
  EXPECT_EQ(records[2].equipment, "10.9.9.9");
  EXPECT_EQ(records[2].computer, "NAME");
  EXPECT_EQ(records[2].product, "P 1");
  EXPECT_EQ(records[2].cameraId, 3);
}

// What the program prints on its console for a client is one of the client's console lines: within its scope only
// what their share allows is printed (20 of a cause), each cut to a log line's size, and they never leave the
// client's log lines out; outside every scope, all.
TEST_F(LogFrontEnd, AClientsConsoleLinesAreWithinItsShareOfLines) {
  const ProductLogShares shares;
  char path[] = "/tmp/curbwarden-console-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0) << "no temporary file";
  // Empties the buffer while descriptor 1 is still the real output, so that earlier text does not
  // end up in the file.
  std::fflush(stdout);
  // Keeps the real output open under another number, to be put back after the test.
  const int saved = dup(1);
  ASSERT_GE(saved, 0);
  dup2(file, 1);
  const std::string value(3000, 'v');
  {
    const LogClientScope client("192.0.2.20");
    // 50 lines are offered and 20 may appear, each cut from over 3000 characters to 1023. The
    // events that follow must still be accepted although the console share is used up.
    for (int i = 0; i < 50; ++i) ConsolePrint("Handler.cpp", "str2=<%s>\n", value.c_str());
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(LogEvent("Handler.cpp", 1, "system", -1, "Http", LogTypeEvent, 0, "str2=<%s>\n", "logged"));
    }
  }
  // Outside the client's scope, and more than 20, to show that no share applies here.
  for (int i = 0; i < 30; ++i) ConsolePrint("Own.cpp", "own %d\n", i);
  // Has to happen before descriptor 1 is restored; lines still in the buffer would otherwise go to
  // the real output and be missing from the count.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(file);
  const std::vector<std::string> lines = ReadLines(path);
  unlink(path);
  size_t client = 0;
  size_t own = 0;
  for (const std::string& line : lines) {
    // rfind with position 0 can match only at the start of the line.
    if (line.rfind("str2=<", 0) == 0) {
      ++client;
      EXPECT_EQ(line.size(), 1023u);
    }
    own += line.rfind("own ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(client, 20u);
  EXPECT_EQ(own, 30u);
}
