/*
 * Runs two CSV log writers against real files under a temporary root and reads back what they
 * leave there. One writer names its files by UTC day and index and appends to the newest; the
 * other numbers them and moves each full file up, so that number 1 is the current one. A manual
 * clock decides the day in the dated names, while the stamps inside the rows come from the records
 * themselves. A test builds its writer first, since that creates the folder, then writes records
 * or plants files by hand, and checks rows, names, rotation, purging and listing. Write and
 * ListFiles answer 1 for success and 0 for failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FileCallsProbe.h"
#include "LogSettle.h"
#include "LogTestSupport.h"
#include "TempRoot.h"
#include "foundation/LogDestinationCSV.h"
#include "foundation/LogDestinationCSV2.h"
#include "foundation/Logger.h"
#include "foundation/ManualTimeSource.h"

namespace {

// The manual clock counts nanoseconds, so times in seconds are multiplied by this before they
// reach it.
const int64_t kSecond = 1000000000LL;
// 2026-12-09 11:36:40 UTC.
const int64_t kDec9 = 1796816200LL;
// In the size limits below, sizeof kHeader counts the terminating null, which makes up for the
// line break that follows the header in a file.
const char kHeader[] =
    "DateTimeUtc;DateTimeLocal;UpTime;SourceFile;Level;Product;Actor;Equipment;Computer;CameraId;LaneId;Module;"
    "Type;Code;FreeText";

// The stamps are fixed and do not follow the clock, so a test that advances the clock still writes
// rows of 9 December. Type 2 with code 10 comes out as "Event" and "Start Of Instance" in the row.
LogRecord Record(const std::string& text, const char* module = "main") {
  return LogRecord("2026/12/09 11:36:40.123", "2026/12/09 12:36:40.123", 42, "src/app/Main.cpp", "10.1.2.3",
                   "00AABBCCDDEE", 1, "Curbwarden 1.0.1-1", "system", 7, -1, module, 2, 10, nullptr, text.c_str());
}

// "2026/12/09 11:36:40.123" as the listing gives it.
std::string IsoOf(std::string stamp) {
  // Positions 4 and 7 hold the slashes and 10 the blank, so the stamp must have at least 11
  // characters. It is passed by value, and the caller's string stays as it was.
  stamp[4] = stamp[7] = '-';
  stamp[10] = 'T';
  return stamp + "Z";
}

// Gives each test an empty root, a clock standing at kDec9 and the path of a log folder that does
// not exist yet. WriteFile cannot create that folder, because fopen makes no directories, so a
// destination has to be constructed first.
class CsvFolder : public ::testing::Test {
 protected:
  CsvFolder() : clock_(kDec9 * kSecond), scoped_(&clock_), folder_(root_.Path() + "/Logs") {}

  std::string File(const char* name) const { return folder_ + "/" + name; }
  bool Exists(const char* name) const {
    struct stat status;
    return stat(File(name).c_str(), &status) == 0;
  }
  // Sets a file's modification time to the given number of seconds before the clock.
  void Age(const char* name, int64_t seconds) {
    struct utimbuf times;
    // Taken from the manual clock, not the host's, so that ages agree with the day the writer
    // believes it is. utime keeps whole seconds.
    times.actime = times.modtime = static_cast<time_t>(clock_.RealtimeNs() / kSecond - seconds);
    ASSERT_EQ(utime(File(name).c_str(), &times), 0) << name;
  }
  // Replaces a file that is already there. A failed ASSERT in here or in Age leaves only the
  // helper; the test that called it runs on.
  void WriteFile(const char* name, const std::string& text) {
    FILE* file = fopen(File(name).c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs(text.c_str(), file);
    fclose(file);
  }

  // Members are built in this order and destroyed in reverse: folder_ needs root_, and scoped_
  // holds the address of clock_, so it has to be gone before the clock is.
  TempRoot root_;
  ManualTimeSource clock_;
  ScopedClock scoped_;
  std::string folder_;
};

}  // namespace

// The row follows the header's order, not the constructor's: product and actor come before
// equipment and computer, although Record passes them after.
TEST_F(CsvFolder, LineHasFifteenColumnsUnderTheHeader) {
  LogDestinationCSV csv(folder_.c_str(), 1 << 20, 10);
  ASSERT_EQ(csv.Write(Record("Start of Application")), 1);
  std::vector<std::string> lines = ReadLines(File("2026_12_09_01.csv"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_EQ(lines[1],
            "2026/12/09 11:36:40.123;2026/12/09 12:36:40.123;42;src/app/Main.cpp;1;Curbwarden 1.0.1-1;system;"
            "10.1.2.3;00AABBCCDDEE;7;-1;main;Event;Start Of Instance;Start of Application");
  struct stat status;
  ASSERT_EQ(stat(File("2026_12_09_01.csv").c_str(), &status), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

// A semicolon inside a field becomes a comma, and each carriage return or line feed becomes one
// blank, so five records give five rows whatever they contain.
TEST_F(CsvFolder, SeparatorsAndLineBreaksInsideFieldsCannotSplitOrForgeARow) {
  LogDestinationCSV csv(folder_.c_str(), 1 << 20, 10);
  const char* texts[] = {"a;b;c", "line\nforged;row;;;;;;;;;;;;;", "cr\r\nlf", ";", "\n"};
  for (const char* text : texts) ASSERT_EQ(csv.Write(Record(text, "mod;ule\n")), 1);
  std::vector<std::string> lines = ReadLines(File("2026_12_09_01.csv"));
  ASSERT_EQ(lines.size(), 1u + sizeof texts / sizeof texts[0]);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> fields = SplitText(lines[i], ";");
    ASSERT_EQ(fields.size(), 15u) << lines[i];
    EXPECT_EQ(fields[11], "mod,ule ");
  }
  EXPECT_EQ(SplitText(lines[1], ";")[14], "a,b,c");
  // The carriage return and the line feed are replaced one by one, hence two blanks.
  EXPECT_EQ(SplitText(lines[3], ";")[14], "cr  lf");
}

// A text of 5000 characters is cut to make a line of 2047, line break included. The break is the
// last character and the only one, so the next record starts on a row of its own.
TEST_F(CsvFolder, OverlongLineIsCutButStillEndsTheRow) {
  std::string line = LogDestinationCSV::FormatLine(Record(std::string(5000, 'y')));
  EXPECT_EQ(line.size(), 2047u);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST_F(CsvFolder, FullFileMovesOnToTheNextIndex) {
  std::string line = LogDestinationCSV::FormatLine(Record("x"));
  // Room for the header and two lines in each file.
  int32_t limit = static_cast<int32_t>(sizeof kHeader + 2 * line.size());
  LogDestinationCSV csv(folder_.c_str(), limit, 10);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(csv.Write(Record("x")), 1);
  EXPECT_EQ(ReadLines(File("2026_12_09_01.csv")).size(), 3u);
  EXPECT_EQ(ReadLines(File("2026_12_09_02.csv")).size(), 3u);
  EXPECT_EQ(ReadLines(File("2026_12_09_03.csv")).size(), 3u);
  EXPECT_EQ(ReadLines(File("2026_12_09_04.csv")).size(), 2u);
  EXPECT_FALSE(Exists("2026_12_09_05.csv"));
}

// With three files of one line each, "fourth" finds no room: the file of "first" is given up,
// "second" moves to index 1, "third" to index 2, and "fourth" starts a new index 3 with its own
// header.
TEST_F(CsvFolder, WhenEveryFileOfTheDayIsFullTheyMoveDownAndTheFirstIsLost) {
  std::string line = LogDestinationCSV::FormatLine(Record("x"));
  // Sized for the text "x", so a longer text such as "first" takes its file past the limit. A
  // fresh file must accept its first line all the same, and the record after it moves on.
  int32_t limit = static_cast<int32_t>(sizeof kHeader + line.size());  // header and one line per file
  LogDestinationCSV csv(folder_.c_str(), limit, 3);
  const char* texts[] = {"first", "second", "third", "fourth"};
  for (const char* text : texts) ASSERT_EQ(csv.Write(Record(text)), 1);
  std::vector<std::string> one = ReadLines(File("2026_12_09_01.csv"));
  std::vector<std::string> two = ReadLines(File("2026_12_09_02.csv"));
  std::vector<std::string> three = ReadLines(File("2026_12_09_03.csv"));
  ASSERT_EQ(one.size(), 2u);
  ASSERT_EQ(two.size(), 2u);
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(three[0], kHeader);
  EXPECT_EQ(SplitText(one[1], ";")[14], "second");
  EXPECT_EQ(SplitText(two[1], ";")[14], "third");
  EXPECT_EQ(SplitText(three[1], ";")[14], "fourth");
}

// The limit of 3 holds across days too. Room is made when a new day's file is begun, and the
// writer counts only files that hold a record.
TEST_F(CsvFolder, NewDayStartsAtIndexOneAndPurgesTheOldestFiles) {
  LogDestinationCSV csv(folder_.c_str(), 1 << 20, 3);
  WriteFile("2026_12_06_01.csv", std::string(kHeader) + "\n2026/12/06 10:00:00.000;x\n");
  WriteFile("2026_12_07_01.csv", std::string(kHeader) + "\n2026/12/07 10:00:00.000;x\n");
  WriteFile("2026_12_08_01.csv", std::string(kHeader) + "\n2026/12/08 10:00:00.000;x\n");
  WriteFile("2026_12_08_02.csv", std::string(kHeader) + "\n");  // header only: never listed, never purged
  Age("2026_12_06_01.csv", 3 * 86400);
  Age("2026_12_07_01.csv", 2 * 86400);
  Age("2026_12_08_01.csv", 1 * 86400);
  // Given the oldest time of all, so that a purge which counted header-only files would take this
  // one first.
  Age("2026_12_08_02.csv", 4 * 86400);
  ASSERT_EQ(csv.Write(Record("today")), 1);
  // Three listed files at a limit of 3: the oldest goes, so that the new one makes three.
  EXPECT_FALSE(Exists("2026_12_06_01.csv"));
  EXPECT_TRUE(Exists("2026_12_07_01.csv"));
  EXPECT_TRUE(Exists("2026_12_08_01.csv"));
  EXPECT_TRUE(Exists("2026_12_08_02.csv"));
  EXPECT_TRUE(Exists("2026_12_09_01.csv"));

  clock_.Advance(86400 * kSecond);  // the next UTC day
  // The record still carries the stamp of 9 December; the name 2026_12_10 comes from the clock.
  // The files of the 7th, 8th and 9th already make three, so the 7th goes.
  ASSERT_EQ(csv.Write(Record("tomorrow")), 1);
  EXPECT_TRUE(Exists("2026_12_10_01.csv"));
  EXPECT_FALSE(Exists("2026_12_07_01.csv"));
  EXPECT_TRUE(Exists("2026_12_08_01.csv"));
  EXPECT_TRUE(Exists("2026_12_09_01.csv"));
}

// Of three files one is listed: the second holds no record, and the name of the third does not fit
// the dated pattern even though its content would do.
TEST_F(CsvFolder, ListingGivesStartEndAndSize) {
  LogDestinationCSV csv(folder_.c_str(), 1 << 20, 10);
  WriteFile("2026_12_09_01.csv", std::string(kHeader) + "\n2026/12/09 11:36:40.123;rest;of;line\n");
  WriteFile("2026_12_09_02.csv", std::string(kHeader) + "\n");
  WriteFile("notes.csv", std::string(kHeader) + "\n2026/12/09 11:36:40.123;x\n");
  Age("2026_12_09_01.csv", 0);
  std::vector<LogFileInfo*> list;
  // The 1 means success and is not a count; FilesAreListedOldestFirst gets 1 for five files.
  ASSERT_EQ(csv.ListFiles(list), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->name, "2026_12_09_01.csv");
  EXPECT_EQ(list[0]->start, "2026-12-09T11:36:40.123Z");
  EXPECT_EQ(list[0]->end, "2026-12-09T11:36:40.123Z");
  EXPECT_EQ(list[0]->changeTime, kDec9);
  EXPECT_GT(list[0]->size, 0.0f);
  // The entries belong to the caller, who has to delete them.
  for (LogFileInfo* info : list) delete info;
}

// The stop is the stamp of the last whole record, on the clock of the start, whatever the file's modification time
// says: the demo's device clock runs ahead of the host's, which once made every stop come before its start. A line
// still being appended does not count; a file whose last record cannot be read falls back to the modification time.
TEST_F(CsvFolder, AFilesStopIsItsLastRecordOnTheClockOfItsStart) {
  const std::string record = ";rest;of;the;line\n";
  // With the 23 characters of a stamp in front, such a line is kMaxLineLength - 5 long, break
  // included, so it is close to the longest one that a file can hold.
  const std::string longRecord = ";" + std::string(LogDestinationCSV::kMaxLineLength - 30, 'x') + "\n";
  std::string many;
  // Counting the seconds from 10 to 49 keeps them at two digits, and so each stamp at 23
  // characters.
  for (int i = 0; i < 40; ++i) many += "2026/12/09 12:00:" + std::to_string(10 + i) + ".000" + longRecord;
  const struct {
    const char* what;
    std::string body;  // after the header
    // The expected stop. In the last case it is the modification time, one hour before the clock's
    // 11:36:40 and in whole seconds, so it even lies before the start.
    std::string end;
  } cases[] = {
      {"one record", "2026/12/09 11:36:40.123" + record, "2026-12-09T11:36:40.123Z"},
      {"records an hour apart", "2026/12/09 11:36:40.123" + record + "2026/12/09 12:36:41.500" + record,
       "2026-12-09T12:36:41.500Z"},
      {"a line being appended", "2026/12/09 11:36:40.123" + record + "2026/12/09 11:50:00.000" + record +
                                    "2026/12/09 11:51:00.000;half a li",
       "2026-12-09T11:50:00.000Z"},
      {"long lines past the tail read", many + "2026/12/09 12:01:00.250" + longRecord + "2026/12/09 12:01:01.5",
       "2026-12-09T12:01:00.250Z"},
      // The only record is cut and longer than the tail read: no record to take the stop from.
      {"no whole record in the tail", "2026/12/09 11:36:40.123;" + std::string(5000, 'y'), "2026-12-09T10:36:40.000Z"},
  };
  LogDestinationCSV csv(folder_.c_str(), 1 << 24, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Writing must come before Age, since it sets the modification time anew.
    WriteFile("2026_12_09_01.csv", std::string(kHeader) + "\n" + c.body);
    Age("2026_12_09_01.csv", 3600);  // the host's time, an hour behind the records
    std::vector<LogFileInfo*> list;
    ASSERT_EQ(csv.ListFiles(list), 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->start, IsoOf(c.body.substr(0, 23)));
    EXPECT_EQ(list[0]->end, c.end);
    for (LogFileInfo* info : list) delete info;
  }
}

// Files are listed oldest first whatever order the folder gives them in: dated files by date and index, numbered
// files from the highest number (the oldest) to "Log_001.csv".
TEST_F(CsvFolder, FilesAreListedOldestFirst) {
  const std::string body = std::string(kHeader) + "\n2026/12/09 11:36:40.123;x\n";
  LogDestinationCSV dated(folder_.c_str(), 1 << 20, 10);
  // Neither in date order nor in index order, so a listing that kept the order of creation would
  // fail as well.
  for (const char* name : {"2026_12_09_02.csv", "2026_12_08_01.csv", "2026_12_09_10.csv", "2026_12_09_01.csv",
                           "2025_01_31_03.csv"}) {
    WriteFile(name, body);
  }
  std::vector<LogFileInfo*> list;
  ASSERT_EQ(dated.ListFiles(list), 1);
  std::vector<std::string> names;
  for (LogFileInfo* info : list) {
    names.push_back(info->name);
    delete info;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"2025_01_31_03.csv", "2026_12_08_01.csv", "2026_12_09_01.csv",
                                             "2026_12_09_02.csv", "2026_12_09_10.csv"}));

  const std::string numbered = root_.Path() + "/Numbered";
  LogDestinationCSV2 csv2(numbered.c_str(), 1 << 20, 5);
  for (const char* name : {"Log_002.csv", "Log_001.csv", "Log_004.csv", "Log_003.csv"}) {
    FILE* file = fopen((numbered + "/" + name).c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs(body.c_str(), file);
    fclose(file);
  }
  // The list still holds the pointers deleted above; left in, they would be visited and deleted a
  // second time.
  list.clear();
  names.clear();
  ASSERT_EQ(csv2.ListFiles(list), 1);
  for (LogFileInfo* info : list) {
    names.push_back(info->name);
    delete info;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Log_004.csv", "Log_003.csv", "Log_002.csv", "Log_001.csv"}));
}

// A factory reset deletes the folder under the running program, then logs its own record and the reason the program
// ends: the folder cannot be listed meanwhile, and the next line begins it again, in either kind of file.
TEST_F(CsvFolder, AMissingFolderCannotBeListedAndTheNextLineBeginsItAgain) {
  LogDestinationCSV csv(folder_.c_str(), 1 << 20, 10);
  LogDestinationCSV2 numbered(folder_.c_str(), 1 << 20, 3);
  // rmdir removes only an empty folder, so this also shows that constructing the two destinations
  // leaves no file behind.
  ASSERT_EQ(rmdir(folder_.c_str()), 0);
  std::vector<LogFileInfo*> list;
  EXPECT_EQ(csv.ListFiles(list), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(csv.Write(Record("Reset Vexo Settings - Type:[default]")), 1);
  std::vector<std::string> lines = ReadLines(File("2026_12_09_01.csv"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_EQ(SplitText(lines[1], ";")[14], "Reset Vexo Settings - Type:[default]");

  // The file has to go before its folder can be removed for the second writer's turn.
  ASSERT_EQ(0, unlink(File("2026_12_09_01.csv").c_str()));
  ASSERT_EQ(0, rmdir(folder_.c_str()));
  EXPECT_EQ(numbered.Write(Record("Due to Reset")), 1);
  lines = ReadLines(File("Log_001.csv"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(SplitText(lines[1], ";")[14], "Due to Reset");
}

// The index is padded to two digits, and the whole name must match: a missing index, a third index
// digit or a character after the extension is refused, as is an empty name.
TEST_F(CsvFolder, FileNames) {
  char buffer[64];
  EXPECT_STREQ(FormatLogFileName("/l", 2026, 12, 9, 1, buffer, sizeof buffer), "/l/2026_12_09_01.csv");
  const struct {
    const char* name;
    bool log;
  } cases[] = {{"2026_12_09_01.csv", true}, {"2026_12_09.csv", false}, {"2026_12_09_01.csvx", false},
               {"2026_12_09_100.csv", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsLogFileName(c.name), c.log) << c.name;
}

// Four threads log 100 records each through one logger. Rows of different threads may mix freely,
// but those of one thread must keep their order, with nothing lost, doubled or shifted into
// another column.
TEST_F(CsvFolder, RecordsFromSeveralThreadsLandOnceInOrderEachFieldInItsColumn) {
  Logger logger;
  LogDestinationCSV csv(folder_.c_str(), 1 << 24, 10);
  logger.AddDestination(&csv);
  const int kThreads = 4;
  const int kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the threads run. It goes into the uptime and
    // camera columns, which lets the reader tell whose row it is.
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string text = std::to_string(t) + " " + std::to_string(i) + "; with separator\nand break";
        logger.AddRecord("2026/12/09 11:36:40.123", "2026/12/09 12:36:40.123", t, "T.cpp", "10.1.2.3", "DEV", 1,
                         "Curbwarden 1.0.1-1", "system", t, -1, "main", 3, 1005, nullptr, text.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Stopped after the last record is in and before the file is read; the count below needs every
  // record to have reached the file by then.
  logger.Stop();
  std::vector<std::string> lines = ReadLines(File("2026_12_09_01.csv"));
  ASSERT_EQ(lines.size(), 1u + kThreads * kEach);
  // Holds for each thread the number its next row must carry. A lost, repeated or swapped row
  // shows up as a mismatch.
  std::vector<int> next(kThreads, 0);
  for (size_t k = 1; k < lines.size(); ++k) {
    std::vector<std::string> fields = SplitText(lines[k], ";");
    ASSERT_EQ(fields.size(), 15u) << lines[k];
    int t = std::stoi(fields[2]);
    // Checked before t is used as an index into next.
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(fields[9], fields[2]);  // camera id carries the thread too
    EXPECT_EQ(fields[12], "Alarm");
    EXPECT_EQ(fields[13], "Start of Incident");
    EXPECT_EQ(fields[14], std::to_string(t) + " " + std::to_string(next[t]) + ", with separator and break");
    ++next[t];
  }
}

// Dated files rotate when "d" finds a, b and c filling all three: the first move would put b's
// file over a's, so its failure leaves "a" at index 1. Numbered files rotate once the line that
// fills the first is written, so "c" is already in Log_001.csv and stays there instead of moving
// to Log_002.csv.
TEST_F(CsvFolder, AFailedRotationStopsThereLosesNoLineAndIsReported) {
  LogCapture& capture = SettledLogCapture();
  std::string line = LogDestinationCSV::FormatLine(Record("x"));
  int32_t limit = static_cast<int32_t>(sizeof kHeader + line.size());  // header and one line per file
  struct Case {
    const char* name;
    std::unique_ptr<LogDestination> destination;
    std::vector<const char*> before;  // written normally
    const char* text;                 // written while the first rename of its rotation fails
    const char* kept;                 // the file that still holds...
    const char* keptText;             // ...this line
  };
  Case cases[] = {
      {"dated", std::make_unique<LogDestinationCSV>(folder_.c_str(), limit, 3), {"a", "b", "c"}, "d",
       "2026_12_09_01.csv", "a"},
      {"numbered", std::make_unique<LogDestinationCSV2>((folder_ + "/n").c_str(), limit, 3), {"a", "b"}, "c",
       "n/Log_001.csv", "c"},
  };
  for (Case& c : cases) {
    for (const char* text : c.before) ASSERT_EQ(c.destination->Write(Record(text)), 1) << c.name;
    FileCallsProbe probe;
    int renames = 0;
    // Counts the steps whose text begins with "rename "; the comparison adds 1 or 0.
    probe.before = [&renames](int, const std::string& step) { renames += step.compare(0, 7, "rename ") == 0; };
    probe.failAt = 1;
    {
      ScopedFileCalls scoped(&probe);
      ASSERT_EQ(c.destination->Write(Record(c.text)), 1) << c.name;
    }
    // Each move relies on the one before having freed its target. Going on after a failure would
    // rename a file over one that had not moved, and lose its lines.
    EXPECT_EQ(1, renames) << c.name << ": the rotation went on after a failed rename";
    std::vector<std::string> lines = ReadLines(File(c.kept));
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_EQ(SplitText(lines[1], ";")[14], c.keptText) << c.name;
  }
  // Logged after both rotations, so that once it arrives the reports sent before it have arrived
  // too and the count is not taken too early.
  LogEvent("LogDestinationCSVTest.cpp", 1, "system", -1, "TestMarker", LogTypeNone, 0, "marker");
  capture.WaitFor(1, "TestMarker");
  int reports = 0;
  for (const LogRecord& record : capture.Records()) reports += record.module == "System";
  // One report for each of the two failed rotations.
  EXPECT_EQ(2, reports);
}

// Each record fills Log_001.csv, which then moves up at once. After "a", "b" and "c", number 3
// holds "b", number 2 holds "c", and "a" has been pushed out.
TEST_F(CsvFolder, NumberedFilesMoveUpWhenTheFirstIsFull) {
  std::string line = LogDestinationCSV::FormatLine(Record("x"));
  int32_t limit = static_cast<int32_t>(sizeof kHeader + line.size());  // header and one line per file
  LogDestinationCSV2 csv(folder_.c_str(), limit, 3);
  const char* texts[] = {"a", "b", "c"};
  // A permissive umask shows the mode that the files are created with.
  const mode_t previousUmask = umask(0);
  // EXPECT and not ASSERT, which would leave the test before the umask is restored and affect the
  // tests that follow.
  for (const char* text : texts) EXPECT_EQ(csv.Write(Record(text)), 1);
  umask(previousUmask);
  // The new first file is empty, without even a header; that is written together with the first
  // line.
  EXPECT_EQ(ReadText(File("Log_001.csv")), "");
  for (const char* name : {"Log_001.csv", "Log_002.csv", "Log_003.csv"}) {
    struct stat status;
    ASSERT_EQ(stat(File(name).c_str(), &status), 0) << name;
    EXPECT_EQ(status.st_mode & 0777, 0644u) << name;
  }
  std::vector<std::string> two = ReadLines(File("Log_002.csv"));
  std::vector<std::string> three = ReadLines(File("Log_003.csv"));
  ASSERT_EQ(two.size(), 2u);
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(SplitText(two[1], ";")[14], "c");
  EXPECT_EQ(SplitText(three[1], ";")[14], "b");  // "a" was the oldest and is gone
  EXPECT_FALSE(Exists("Log_004.csv"));
  EXPECT_EQ(csv.GetHighestIndex(), 3);
  EXPECT_EQ(csv.IndexOfFileName("Log_002.csv"), 2);
  // Well formed, but above the limit of 3 files, so it counts as no index. The next name has two
  // digits where three are needed.
  EXPECT_EQ(csv.IndexOfFileName("Log_004.csv"), 0);
  EXPECT_EQ(csv.IndexOfFileName("Log_02.csv"), 0);
  std::vector<LogFileInfo*> list;
  ASSERT_EQ(csv.ListFiles(list), 1);
  EXPECT_EQ(list.size(), 2u);  // the empty first file is not listed
  for (LogFileInfo* info : list) delete info;
}
