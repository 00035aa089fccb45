/*
 * Checks the event log, which appends one delimited row per event to a CSV file named after the
 * day. An event passes through the registry settings, a counter kept on disk and the tables that
 * turn numbers into names, and a fatal code ends the process once its row is written. The tests
 * call CLogs_WriteEvent under a manual clock and read the files back as rows. Settings are read at
 * each event, so a test can change them between two calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "TempRoot.h"
#include "foundation/BufferedFile.h"
#include "foundation/CLogs.h"
#include "foundation/EventLogNames.h"
#include "foundation/FileOps.h"
#include "foundation/IniFile.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/Registry.h"

namespace {

const int64_t kSecond = 1000000000LL;
// 2026-12-09 08:05:03.007 UTC.
const int64_t kEventTime = 1796803503LL * kSecond + 7000000LL;
const char kRoot[] = "Software\\VANTREL";

// One byte less than the array is offered, so the last stays zero and the name is terminated even
// if it was cut.
std::string HostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

class EventLog : public ::testing::Test {
 protected:
  // scoped_ holds the address of clock_ and must be declared after it. Pointing pathWorkDir into
  // the temporary root sends logs and counter there.
  EventLog() : clock_(kEventTime), scoped_(&clock_), work_(root_.Path() + "/work") {
    CreateDirectoryPath(root_("/usr").c_str());
    RegistrySetString("Software\\VANTREL\\SYSTEM", "Folders", "pathWorkDir", work_.c_str());
  }
  ~EventLog() override { SetFatalExitFunction(nullptr); }

  // Stores the switch beforehand, so that the test does not go through the path for a missing
  // setting.
  void EnableLog() { RegistrySetBool(kRoot, "SYSTEM", "UseCLogs", true); }
  std::string DayFile() const { return work_ + "/Logs/2026_12_09.csv"; }
  // Row 0 is the header, so the first event is row 1. The delimiter has to match the one in force
  // when the rows were written.
  std::vector<std::vector<std::string>> Rows(char delimiter = ';') const {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : ReadLines(DayFile(), "\r\n")) {
      rows.push_back(SplitText(line, std::string(1, delimiter)));
    }
    return rows;
  }
  // Camera 4, lane 2, event type 1 and function number 100 are fixed; tests vary the code and the
  // text. The result is 1 when the row was written and 0 when the log is off.
  int Error(int code, const char* text) { return CLogs_WriteEvent("VN_Fenetre", 4, 2, 1, code, 100, "SYSTEM", text); }

  TempRoot root_;
  ManualTimeSource clock_;
  ScopedClock scoped_;
  std::string work_;
};

// The exit function is a plain function pointer and cannot reach the fixture, so it passes its
// findings through these globals.
int g_exitStatus = -1;
int g_rowsAtExit = -1;
std::string g_dayFileAtExit;

void RecordExit(int status) {
  g_exitStatus = status;
  // Counts the rows before adding its own event, which shows what was on file at the moment of the
  // exit.
  g_rowsAtExit = static_cast<int>(ReadLines(g_dayFileAtExit, "\r\n").size());
  // The event log's lock must be free by now: an exit handler may still record an event.
  CLogs_WriteEvent("Exit", -1, -1, 2, 11, 0, "SYSTEM", "exit handler");
}

}  // namespace

TEST_F(EventLog, FirstEventStoresTheSettingAndIsWritten) {
  bool stored = false;
  ASSERT_FALSE(RegistryGetBool(kRoot, "SYSTEM", "UseCLogs", &stored));
  // With no UseCLogs value, the first event stores true and is itself written, not lost to the
  // setup.
  EXPECT_EQ(Error(1, "first"), 1);
  ASSERT_TRUE(RegistryGetBool(kRoot, "SYSTEM", "UseCLogs", &stored));
  EXPECT_TRUE(stored);
  EXPECT_EQ(Rows().size(), 2u);  // header and the event
}

TEST_F(EventLog, RowHoldsTheSixteenColumns) {
  EnableLog();
  ASSERT_EQ(Error(1, "CFenetre::Init"), 1);
  std::string text = ReadText(DayFile());
  ASSERT_GE(text.size(), 2u);
  // Read from the raw text, since splitting into lines would hide the row's CR LF ending.
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  std::vector<std::vector<std::string>> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  const std::vector<std::string> header = {"VN_Key",     "DDate",    "TTime",  "MSec",          "Product", "Function",
                                           "Actor",      "Computer", "CameraId", "LaneId",      "ModuleName",
                                           "EvtType",    "EvtTypeString", "EvtCode", "EvtCodeString", "FreeText"};
  EXPECT_EQ(rows[0], header);
  // The key joins host, date, time, milliseconds and counter. Milliseconds are padded to 007 in
  // the key but stand as a plain 7 in their own column. The counter is 1, as no counter file
  // existed yet.
  const std::vector<std::string> values = {HostName() + "_20261209_080503_007_1",
                                           "2026/12/09 08:05:03",
                                           "08:05:03",
                                           "7",
                                           "UNKNOWN UNKNOWN",
                                           "AID",
                                           "SYSTEM",
                                           HostName(),
                                           "4",
                                           "2",
                                           "VN_Fenetre",
                                           "1",
                                           "Error",
                                           "1",
                                           "System Exception",
                                           "CFenetre::Init"};
  EXPECT_EQ(rows[1], values);
}

TEST_F(EventLog, CounterAdvancesAndWrapsAfter99) {
  EnableLog();
  CreateDirectoryPath((work_ + "/Temp").c_str());
  FILE* file = fopen((work_ + "/Temp/counter.cnt").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // The file holds the last number used, as four bytes with the lowest first. From 98 the next
  // events get 99, then 0, then 1.
  const unsigned char stored[4] = {98, 0, 0, 0};
  fwrite(stored, 1, sizeof stored, file);
  fclose(file);
  Error(1, "a");
  Error(1, "b");
  Error(1, "c");
  std::vector<std::vector<std::string>> rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  const char* endings[] = {"_99", "_0", "_1"};
  for (int i = 0; i < 3; ++i) {
    const std::string& key = rows[i + 1][0];
    // The underscore belongs to the comparison: without it a key ending in 10 would also match the
    // ending 0.
    std::string ending = endings[i];
    ASSERT_GE(key.size(), ending.size());
    EXPECT_EQ(key.substr(key.size() - ending.size()), ending);
  }
  std::string bytes = ReadText(work_ + "/Temp/counter.cnt");
  ASSERT_EQ(bytes.size(), 4u);
  // The last number used, 1, is back on file in the same four-byte form.
  EXPECT_EQ(bytes, std::string("\x01\x00\x00\x00", 4));
}

TEST_F(EventLog, SwitchedOffWritesNothingAndNeverExits) {
  RegistrySetBool(kRoot, "SYSTEM", "UseCLogs", false);
  EXPECT_EQ(Error(1, "quiet"), 0);
  // Code 2 ends the process when the log is on. Switched off, the call returns 0 before that, so
  // turning off the log also turns off the exit.
  EXPECT_EQ(Error(2, "fatal but off"), 0);  // the process goes on
  struct stat status;
  EXPECT_NE(stat(DayFile().c_str(), &status), 0);
}

TEST_F(EventLog, DelimiterTextsStayInsideTheirColumn) {
  EnableLog();
  Error(1, "a;b\r\nforged;row");
  RegistrySetString(kRoot, "SYSTEM", "LogDelimiter", ",");
  Error(1, "c,d;e");
  std::vector<std::string> lines = ReadLines(DayFile(), "\r\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(SplitText(lines[1], ";").size(), 16u);
  // The delimiter in the text turns into a comma, and CR and LF each into a blank, hence the two
  // blanks. The row keeps its sixteen columns and cannot start another one.
  EXPECT_EQ(SplitText(lines[1], ";")[15], "a,b  forged,row");
  EXPECT_EQ(SplitText(lines[2], ",").size(), 16u);
  // With a comma as delimiter the exchange runs the other way, comma to semicolon. The file now
  // mixes both delimiters, so each line is split with its own.
  EXPECT_EQ(SplitText(lines[2], ",")[15], "c;d;e");
}

TEST_F(EventLog, OtherDelimiterDeclaresItselfInSchemaIni) {
  EnableLog();
  Error(1, "semicolon");
  struct stat status;
  // A semicolon needs no declaration, so schema.ini is not created for it.
  EXPECT_NE(stat((work_ + "/Logs/schema.ini").c_str(), &status), 0);

  // The next day brings a new file, 2026_12_10.csv, and schema.ini describes it in a section of
  // that name.
  clock_.Advance(86400 * kSecond);
  RegistrySetString(kRoot, "SYSTEM", "LogDelimiter", ",");
  Error(1, "comma");
  std::string schema = work_ + "/Logs/schema.ini";
  char value[64] = {};
  ASSERT_TRUE(ReadProfileString("2026_12_10.csv", "Format", nullptr, value, sizeof value, schema.c_str()));
  EXPECT_STREQ(value, "Delimited(,)");
  const struct {
    const char* key;
    const char* value;
  } keys[] = {{"ColNameHeader", "True"}, {"MaxScanRows", "0"}, {"CharacterSet", "ANSI"}};
  for (const auto& k : keys) {
    ASSERT_TRUE(ReadProfileString("2026_12_10.csv", k.key, nullptr, value, sizeof value, schema.c_str()));
    EXPECT_STREQ(value, k.value);
  }
  std::vector<std::string> lines = ReadLines(work_ + "/Logs/2026_12_10.csv", "\r\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(SplitText(lines[0], ",").size(), 16u);
}

TEST_F(EventLog, NewDayFilePurgesFilesOlderThanTheRetention) {
  EnableLog();
  // The 370-day-old file tells the two limits apart: it would survive 400 days but goes at 365.
  // The text file is far older and stays, because the purge takes .csv files.
  RegistrySetInt(kRoot, "SYSTEM", "MaxLogFilesInDay", 400);  // kept to 365 days
  std::string logs = work_ + "/Logs";
  CreateDirectoryPath(logs.c_str());
  const struct {
    const char* name;
    int days;
    bool kept;
  } files[] = {{"old.csv", 370, false}, {"recent.csv", 300, true}, {"old.txt", 900, true}};
  for (const auto& f : files) {
    std::string path = logs + "/" + f.name;
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
    struct utimbuf times;
    // Ages count back from the manual clock's time, not the real one, as the purge has to judge
    // them by the same clock.
    times.actime = times.modtime = static_cast<time_t>(kEventTime / kSecond - int64_t{f.days} * 86400);
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }
  // No file for this day exists yet, so this event creates it, and that sets off the purge.
  Error(1, "new day file");
  for (const auto& f : files) {
    struct stat status;
    EXPECT_EQ(stat((logs + "/" + f.name).c_str(), &status) == 0, f.kept) << f.name;
  }
}

TEST_F(EventLog, FatalEventEndsTheProcessWithStatus33AfterItsRow) {
  EnableLog();
  // The row is written by a child process that then ends with 33; the parent finds it on disk, so
  // it was written out before the exit.
  EXPECT_EXIT(Error(2, "CFenetre::Alloc"), ::testing::ExitedWithCode(33), "");
  std::vector<std::vector<std::string>> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][13], "2");
  EXPECT_EQ(rows[1][14], "Fatal System Exception");
  EXPECT_EQ(rows[1][15], "CFenetre::Alloc");
}

TEST_F(EventLog, FatalExitRunsAfterTheRowWithTheLockReleased) {
  EnableLog();
  // Must be set before the event, because RecordExit reads this path during the call.
  g_dayFileAtExit = DayFile();
  SetFatalExitFunction(&RecordExit);
  // RecordExit returns, so the call comes back with 1. If the log still held its lock during the
  // exit, the handler's own event could block here.
  EXPECT_EQ(Error(2, "fatal"), 1);
  EXPECT_EQ(g_exitStatus, 33);
  EXPECT_EQ(g_rowsAtExit, 2);   // header and the fatal row were on file before the exit
  EXPECT_EQ(Rows().size(), 3u);  // the exit handler's own event got in too
}

TEST_F(EventLog, FirstFatalEventBeforeTheSettingExistsIsWrittenAndEndsTheProcess) {
  bool stored = false;
  ASSERT_FALSE(RegistryGetBool(kRoot, "SYSTEM", "UseCLogs", &stored));
  // An earlier test may have left 33 here, which would let the check below pass without an exit.
  g_exitStatus = -1;
  g_dayFileAtExit = DayFile();
  SetFatalExitFunction(&RecordExit);
  EXPECT_EQ(Error(2, "first fatal"), 1);
  EXPECT_EQ(g_exitStatus, 33);
  // The missing setting must not cost the fatal event its row: header and event are both there
  // when the exit runs.
  EXPECT_EQ(g_rowsAtExit, 2);
  ASSERT_TRUE(RegistryGetBool(kRoot, "SYSTEM", "UseCLogs", &stored));
  EXPECT_TRUE(stored);
}

TEST(EventLogNames, Tables) {
  EXPECT_STREQ(EventTypeName(4), "Status");
  // Numbers without an entry give a fixed text rather than null, so callers can print the result
  // directly.
  EXPECT_STREQ(EventTypeName(9), "not defined");
  EXPECT_STREQ(EventFunctionName(600), "SUP");
  EXPECT_STREQ(EventFunctionName(601), "not defined");
  EXPECT_STREQ(EventCodeText(850), "Tcp Client Connected");
  EXPECT_STREQ(EventCodeText(701), "End Of Initialization Mode");
  EXPECT_STREQ(EventCodeText(9999), "not defined");
  EXPECT_STREQ(EventLogIncidentKindName(26), "STOP");
  EXPECT_STREQ(EventLogIncidentKindName(13), "NOT_DEFINED");
  char product[32];
  EXPECT_STREQ(EventProductText(kStationLocalServer, product, sizeof product), "SER UNKNOWN");
  EXPECT_STREQ(EventProductText(kStationWorkStation, product, sizeof product), "WKS UNKNOWN");
  EXPECT_STREQ(EventProductText(kStationOther, product, sizeof product), "UNKNOWN UNKNOWN");
  // Counts the codes from 0 to 7000 that have a name, so an entry lost or added in that range
  // fails the test. Adding a code on purpose means raising the 233.
  int named = 0;
  for (int code = 0; code <= 7000; ++code) named += std::string(EventCodeText(code)) != "not defined";
  EXPECT_EQ(named, 233);
}
