/*
 * Checks the error log from the text of a single line up to the files on disk and the end of the
 * process. A test sets registry values, creates a CErrorLog for a channel and logs through it; the
 * lines land in an Error folder below the work folder. A manual clock fixes the dates in lines and
 * file names. Trouble with the files themselves is reported as "System" records, which a log
 * capture collects. Fatal errors are watched either in a child process or through a replaced exit
 * function.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileCallsProbe.h"
#include "FileContents.h"
#include "LogSettle.h"
#include "LogTestSupport.h"
#include "TempRoot.h"
#include "foundation/CErrorLog.h"
#include "foundation/ErrorTraceList.h"
#include "foundation/FatalExit.h"
#include "foundation/FileOps.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/Registry.h"

namespace {

const int64_t kSecond = 1000000000LL;
// 2026-12-09 08:05:03 UTC.
const int64_t kDec9 = 1796803503LL * kSecond;
const char kRoot[] = "Software\\VANTREL";

class ErrorLog : public ::testing::Test {
 protected:
  // Members are built in declaration order: scoped_ takes the address of clock_ and so must follow
  // it. The Error folder is not created here, because the log has to make it.
  ErrorLog() : clock_(kDec9), scoped_(&clock_), error_(root_.Path() + "/work/Error") {
    CreateDirectoryPath(root_("/usr").c_str());
    RegistrySetString("Software\\VANTREL\\SYSTEM", "Folders", "pathWorkDir", (root_.Path() + "/work").c_str());
  }
  // Takes RecordExit out again, so that a later test does not run with it.
  ~ErrorLog() override { SetFatalExitFunction(nullptr); }

  bool Exists(const std::string& path) const {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
  }

  TempRoot root_;
  ManualTimeSource clock_;
  ScopedClock scoped_;
  std::string error_;
};

// The "System" records logged so far (a marker record shows that every earlier one has arrived).
std::vector<LogRecord> SystemReports(LogCapture& capture) {
  // Records arrive with a delay. Without the wait for this marker, a missing report could not be
  // told from a late one.
  LogEvent("CErrorLogTest.cpp", 1, "system", -1, "TestMarker", LogTypeNone, 0, "marker");
  capture.WaitFor(1, "TestMarker");
  std::vector<LogRecord> reports;
  for (const LogRecord& record : capture.Records()) {
    if (record.module == "System") reports.push_back(record);
  }
  return reports;
}

int g_exitStatus = -1;
// Returning instead of exiting lets the test go on and look at the files after a fatal error.
void RecordExit(int status) { g_exitStatus = status; }

}  // namespace

TEST(ErrorLogText, CodesAndLines) {
  const struct {
    int code;
    int found;
    const char* text;
  } codes[] = {{0, 1, "NULL"},
               {31, 1, "ERR. System"},
               {5, 1, "ERR. video back "},
               {39, 1, ""},
               {49, 1, "EVT. Deactivate Camera for Redondancy "},
               {287, 1, "ERR. System"},  // looked up by its low byte
               {200, 0, "Unknow error : 200"},
               {32, 0, "Unknow error : 32"}};
  // 287 is 256 + 31, so its low byte finds the text of code 31. An unknown code still fills the
  // buffer, with its number in the text, and returns 0.
  for (const auto& c : codes) {
    char out[257];
    EXPECT_EQ(ErrorCodeText(c.code, out), c.found) << c.code;
    EXPECT_STREQ(out, c.text) << c.code;
  }
  char line[512];
  // The result is the length: 1 for the code, 12 for its text, 9 for the message and 3 tabs make
  // 25.
  EXPECT_EQ(FormatErrorLogLine(9, 0, "disk full", line, sizeof line), 25);
  EXPECT_STREQ(line, "9\tERR. File : \t\tdisk full");
  FormatErrorLogLine(9, 5, "disk full", line, sizeof line);
  EXPECT_STREQ(line, "9\tERR. File : \t5\tdisk full");
  // The code is printed as its low byte, 31. The second number, -3, leaves its column empty just
  // as 0 does, but the tab stays so that the message keeps its column.
  FormatErrorLogLine(287, -3, "m", line, sizeof line);
  EXPECT_STREQ(line, "31\tERR. System\t\tm");
}

TEST_F(ErrorLog, TraceListStartsEmptyWithEveryEntryStampedByTheClock) {
  ErrorTraceList traces;
  // Fills the list with a non-zero pattern, so that a field Init does not set shows up below.
  std::memset(&traces, 0x5A, sizeof traces);
  traces.Init();
  EXPECT_EQ(traces.count, 0);
  for (const ErrorTrace& entry : traces.entries) {
    EXPECT_EQ(entry.time.year, 2026);
    EXPECT_EQ(entry.time.day, 9);
    EXPECT_EQ(entry.time.second, 3);
    EXPECT_EQ(entry.value, 0);
    EXPECT_STREQ(entry.text, "no trace");
  }
}

TEST_F(ErrorLog, SettingsDefaultsAreStored) {
  InitErrorLogSettings();
  int size = 0;
  // Starts as true, the opposite of the expected default, so the check cannot pass on an unread
  // value.
  bool byDay = true;
  ASSERT_TRUE(RegistryGetInt(kRoot, "SYSTEM", "maxErrorFileSizeInKb", &size));
  EXPECT_EQ(size, 500);
  ASSERT_TRUE(RegistryGetBool(kRoot, "SYSTEM", "createErrorFilesByDay", &byDay));
  EXPECT_FALSE(byDay);
}

TEST_F(ErrorLog, CappedFileTakesTheOldNameOnceOverTheCap) {
  RegistrySetInt(kRoot, "SYSTEM", "maxErrorFileSizeInKb", 10);
  CErrorLog log("Grab");
  ASSERT_EQ(log.MaxSizeKb(), 10);
  log.Log(3, 2, "first");
  std::vector<std::string> lines = ReadLines(error_ + "/Grab_NEW.err");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "09/12/2026\t08:05:03\t3\tERR. Grabber\t2\tfirst");

  // Fill NEW to exactly 10240 bytes: not over the cap yet, so the next line still goes to it.
  std::string text = ReadText(error_ + "/Grab_NEW.err");
  std::string prefix = "09/12/2026\t08:05:03\t3\tERR. Grabber\t\t";
  // The filler is what remains of 10240 bytes after the first line, this line's prefix and one
  // byte for the line end.
  std::string filler(10240 - text.size() - prefix.size() - 1, 'f');
  log.Log(3, filler.c_str());
  ASSERT_EQ(ReadText(error_ + "/Grab_NEW.err").size(), 10240u);
  EXPECT_FALSE(Exists(error_ + "/Grab_OLD.err"));
  log.Log(3, "over");  // NEW is now 10240 + this line
  EXPECT_FALSE(Exists(error_ + "/Grab_OLD.err"));
  // The size is tested before a line is written, and a file exactly at the cap is not over it. So
  // "over" still went to NEW, and this line is the first to rotate. OLD then holds three lines:
  // first, filler and over.
  log.Log(3, "rotated");
  ASSERT_TRUE(Exists(error_ + "/Grab_OLD.err"));
  EXPECT_EQ(ReadLines(error_ + "/Grab_OLD.err").size(), 3u);
  lines = ReadLines(error_ + "/Grab_NEW.err");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "09/12/2026\t08:05:03\t3\tERR. Grabber\t\trotated");
}

TEST_F(ErrorLog, AFailedRotationKeepsBothFilesAndIsReportedOnce) {
  LogCapture& capture = SettledLogCapture();
  RegistrySetInt(kRoot, "SYSTEM", "maxErrorFileSizeInKb", 10);
  CErrorLog log("Grab");
  ASSERT_EQ(0, CreateDirectoryPath(error_.c_str()));
  WriteAll(error_ + "/Grab_OLD.err", "previous\n");
  const std::string filler(10300, 'f');
  // 10300 bytes exceed the cap of 10 * 1024 = 10240, so each of the next lines tries to rotate
  // first.
  log.Log(3, filler.c_str());  // NEW is over the cap from now on
  FileCallsProbe probe;
  probe.failStep = "rename " + error_ + "/Grab_NEW.err " + error_ + "/Grab_OLD.err";
  {
    // The rename fails while this scope lasts. Both lines are then appended to the oversized NEW
    // rather than lost, which makes three lines with the filler.
    ScopedFileCalls scoped(&probe);
    log.Log(3, "kept");
    log.Log(3, "kept too");
  }
  EXPECT_EQ("previous\n", ReadText(error_ + "/Grab_OLD.err")) << "the old lines were dropped before the rename";
  EXPECT_EQ(3u, ReadLines(error_ + "/Grab_NEW.err").size());
  const std::vector<LogRecord> reports = SystemReports(capture);
  // Two failed attempts give one report, so a lasting fault does not flood the log.
  ASSERT_EQ(1u, reports.size());
  EXPECT_NE(std::string::npos, reports[0].freeText.find("Grab_NEW.err")) << reports[0].freeText;
  // The next rotation succeeds.
  log.Log(3, "rotated");
  // Once the rename works, OLD's "previous" is replaced by the three lines gathered in NEW.
  EXPECT_EQ(3u, ReadLines(error_ + "/Grab_OLD.err").size());
  EXPECT_EQ(1u, ReadLines(error_ + "/Grab_NEW.err").size());
}

TEST_F(ErrorLog, AnErrorFolderThatCannotBeMadeIsReported) {
  LogCapture& capture = SettledLogCapture();
  ASSERT_EQ(0, CreateDirectoryPath((root_.Path() + "/work").c_str()));
  // A regular file at the folder's path makes creating the folder fail for both lines, yet one
  // report is expected.
  WriteAll(error_, "a file where the folder belongs");
  CErrorLog log("Grab");
  log.Log(3, "lost");
  log.Log(3, "lost too");
  const std::vector<LogRecord> reports = SystemReports(capture);
  ASSERT_EQ(1u, reports.size());
  EXPECT_NE(std::string::npos, reports[0].freeText.find("could not be made")) << reports[0].freeText;
}

TEST_F(ErrorLog, DailyFilesGoToTheDayFolder) {
  RegistrySetBool(kRoot, "SYSTEM", "createErrorFilesByDay", true);
  CErrorLog log("FileRecMem_Write");
  // The line feed becomes a blank, as it would otherwise split the entry into two lines.
  log.Log(9, "line\nbreak");
  std::vector<std::string> lines = ReadLines(error_ + "/09122026/FileRecMem_Write_09122026.err");
  ASSERT_EQ(lines.size(), 1u);
  // The day file leaves out the date column, since its name carries the date as 09122026. The same
  // line also goes to the NEW file.
  EXPECT_EQ(lines[0], "08:05:03\t9\tERR. File : \t\tline break");
  EXPECT_EQ(ReadLines(error_ + "/FileRecMem_Write_NEW.err").size(), 1u);

  // One day of 86400 seconds leads to a new folder and file, while NEW goes on growing across
  // days.
  clock_.Advance(86400 * kSecond);
  log.Log(9, "next day");
  EXPECT_EQ(ReadLines(error_ + "/10122026/FileRecMem_Write_10122026.err").size(), 1u);
  EXPECT_EQ(ReadLines(error_ + "/FileRecMem_Write_NEW.err").size(), 2u);
}

TEST_F(ErrorLog, SwitchedOffWritesOnlyTheTechnicalChannel) {
  RegistrySetBool(kRoot, "SYSTEM", "errorLog", false);
  CErrorLog quiet("Quiet");
  quiet.Log(4, "nothing");
  EXPECT_FALSE(Exists(error_ + "/Quiet_NEW.err"));
  // The channel name TechnicalErrors is exempt from the switch.
  CErrorLog technical("TechnicalErrors");
  technical.Log(4, "kept");
  EXPECT_EQ(ReadLines(error_ + "/TechnicalErrors_NEW.err").size(), 1u);
}

TEST_F(ErrorLog, SystemErrorEndsTheProcessWithStatus33) {
  RegistrySetBool(kRoot, "SYSTEM", "errorLog", false);
  // The exit happens in a child process, so the test itself survives. With the log switched off
  // the process still ends, but no line is written.
  EXPECT_EXIT(LogFatalSystemError("out of memory"), ::testing::ExitedWithCode(33), "");
  EXPECT_FALSE(Exists(error_ + "/SystemErr_NEW.err"));
  RegistrySetBool(kRoot, "SYSTEM", "errorLog", true);
  CErrorLog log("Grab");
  // 287 counts as 31, the system error, and ends the process as well. Its line must be on disk
  // before the exit, because the parent reads the file afterwards.
  EXPECT_EXIT(log.Log(287, "as 31"), ::testing::ExitedWithCode(33), "");
  EXPECT_EQ(ReadLines(error_ + "/Grab_NEW.err").size(), 1u);

  SetFatalExitFunction(&RecordExit);
  log.LogFatal("fatal");
  EXPECT_EQ(g_exitStatus, 33);
  // LogFatal moves the object to the SystemErr channel, so its line goes there and Grab gains
  // none.
  EXPECT_EQ(log.Channel(), "SystemErr");
  EXPECT_EQ(ReadLines(error_ + "/SystemErr_NEW.err").size(), 1u);
}
