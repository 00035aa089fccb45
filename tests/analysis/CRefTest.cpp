/*
 * Exercises a shape library on files in a temporary folder, under a clock the tests move by hand,
 * so that ages and stored dates can be checked to the second. Noise windows go into match, which
 * learns unknown ones and answers whether the window counts as a stop; time passes between calls
 * through Advance. The storage tests also read, damage or swap the index Dai2Cel.dat and the
 * windows file Dai2CelBiblio.txt, then call Load on a second library over the same folder. The
 * shape limit depends on a meminfo file under the temporary root, and stays at 10 where a test
 * writes none.
 */
#include "analysis/parking/CRef.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "ParkingTestSupport.h"
#include "TempRoot.h"
#include "foundation/FileOps.h"
#include "foundation/ManualTimeSource.h"

using namespace parking_test;

namespace {

// One window of this size takes 8 * 12 * 4 = 384 bytes in the windows file; the sizes and offsets
// 384 and 768 below follow from it, as do nbLig and nbCol in the expected index text.
constexpr int kRows = 8;
constexpr int kCols = 12;
constexpr int64_t kSecond = 1000000000LL;
constexpr int kDay = 86400;

// Looks only for the two stored files and their temporaries, and returns the names with their
// leading slash in the order of this list, so callers can compare the result with a fixed vector.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const char* name : {"/Dai2Cel.dat", "/Dai2CelBiblio.txt", "/Dai2Cel.dat.tmp", "/Dai2CelBiblio.txt.tmp"}) {
    if (access((folder + name).c_str(), F_OK) == 0) names.push_back(name);
  }
  return names;
}

// Builds the byte layout expected in the windows file: row by row, four bytes per element, lowest
// byte first. A raw value of 0x01020304 gives 04 03 02 01.
std::string RawBytes(ICFenetre<Fixed_t>* w) {
  std::string out;
  for (int i = 0; i < w->GetNbRows(); ++i)
    for (int j = 0; j < w->GetNbCols(); ++j) {
      // Unsigned, so that shifting a negative raw value brings in zero bits and the bytes do not
      // depend on the host.
      const uint32_t v = static_cast<uint32_t>(w->GetRows()[i][j].Raw());
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
    }
  return out;
}

// Exact equality of the raw values, stricter than a high correlation: a window must come back from
// the files without the loss of a single bit.
bool SameWindow(ICFenetre<Fixed_t>* a, ICFenetre<Fixed_t>* b) { return RawBytes(a) == RawBytes(b); }

}  // namespace

// Gives each test its own folder and clock. Libraries made within one test share both, which lets
// a second one load what the first one wrote.
class CRefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_.Path() + "/Dai2Cel0";
    // A fatal failure here keeps the test body from running without its folder.
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
  }

  // Does not call Load, so a test that wants the stored shapes must do so itself. With save false
  // the library works in memory; initPeriod is in seconds, the time after the start during which a
  // known but recent shape is not yet a stop.
  std::unique_ptr<CRef> Make(bool save, int initPeriod = 100) {
    const HistoryTuning history = History(save);
    return std::make_unique<CRef>(1, 3, kRows, kCols, 90, 60, initPeriod, 40, 7, folder_.c_str(), history);
  }

  void Advance(int64_t seconds) { clock_.Advance(seconds * kSecond); }

  // Ids in library order. An id stays with its shape while the position shifts when an earlier
  // shape is dropped, so evictions are checked by id.
  std::vector<int> Ids(const CRef& library) {
    std::vector<int> ids;
    for (int i = 0; i < library.getShapeCount(); ++i) ids.push_back(library.getShape(i)->forme);
    return ids;
  }

  void WriteMemInfo(const std::string& content) {
    // The result is ignored because later calls in the same test find the directory already there.
    // The path goes through root_, so the host's own /proc is not touched.
    mkdir(root_("/proc").c_str(), 0755);
    WriteAll(root_("/proc/meminfo"), content);
  }

  TempRoot root_;
  ManualTimeSource clock_{1700000000LL * kSecond};  // 2023/11/14 22:13:20 UTC
  // Declared after clock_ because it holds that clock's address; members are destroyed in reverse
  // order, so the scope ends while the clock still exists.
  ScopedClock scoped_{&clock_};
  std::string folder_;
};

// Known, unknown and recent verdicts over a scripted life of one library (init period 100 s).
TEST_F(CRefTest, VerdictsFollowKnowledgeAgeAndInitPeriod) {
  FixedWindow a = Noise(kRows, kCols, 1);
  FixedWindow b = Noise(kRows, kCols, 2);
  FixedWindow c = Noise(kRows, kCols, 3);
  FixedWindow d = Noise(kRows, kCols, 4);
  FixedWindow mid = Blend(a.get(), c.get(), 0.6);  // like a, but not close enough to stand for it
  const float midScore = a->Correlation(mid.get());
  // The script needs mid between the two limits: under 0.6 it would be unknown and a stop, over
  // 0.9 it would pass for a itself and the count would not rise to 3.
  ASSERT_GT(midScore, 0.6f);
  ASSERT_LT(midScore, 0.9f);
  ASSERT_LT(a->Correlation(b.get()), 0.6f);

  enum Action { kMatch, kReset, kSetBack };
  // The clock moves by advance before the action is carried out. stop is compared only for kMatch,
  // while shapes is checked after every step.
  struct Step {
    int advance;
    Action action;
    ICFenetre<Fixed_t>* window;
    bool stop;
    int shapes;
    const char* why;
  };
  // Running times in seconds: a is learnt at 0, b at 150, mid at 160, the reset falls at 210, c is
  // learnt at 245, the date is set back at 271 and d is learnt at that moment. The last step is at
  // 281, hence 71 s after the reset.
  const Step script[] = {
      {0, kMatch, a.get(), true, 1, "first appearance ever: learnt, a stop"},
      {5, kMatch, a.get(), false, 1, "known, within the init period"},
      {145, kMatch, a.get(), false, 1, "known and old"},
      {0, kMatch, b.get(), true, 2, "unknown"},
      {10, kMatch, b.get(), true, 2, "known but learnt 10 s ago, init period over"},
      {0, kMatch, mid.get(), false, 3, "matches an old shape loosely: known, and learnt as a shape of its own"},
      {10, kMatch, mid.get(), false, 3, "its own shape was back-dated, so it never counts as new"},
      {40, kReset, nullptr, false, 3, "reset: 60 s init period"},
      {35, kMatch, c.get(), true, 4, "unknown"},
      {5, kMatch, c.get(), false, 4, "5 s old, but within 60 s of the reset"},
      {21, kMatch, c.get(), true, 4, "61 s after the reset, shape 26 s old"},
      {0, kSetBack, nullptr, false, 4, "the device's clock set back 90 s"},
      {0, kMatch, d.get(), true, 5, "unknown"},
      {10, kMatch, d.get(), true, 5, "known but learnt 10 s ago, 71 s after the reset whatever the date says"},
  };
  auto library = Make(false, 100);
  for (const Step& step : script) {
    Advance(step.advance);
    if (step.action == kReset) {
      library->reset();
    } else if (step.action == kSetBack) {
      // Moves the date without undoing elapsed time. An init period measured by date would see 71
      // - 90 = -19 s at the last step, still inside the 60 s, and d would not be reported as a
      // stop.
      clock_.JumpRealtime(-90 * kSecond);
    } else {
      EXPECT_EQ(library->match(step.window, 1.0f), step.stop) << step.why;
    }
    EXPECT_EQ(library->getShapeCount(), step.shapes) << step.why;
  }
}

// Stop time adds up on the shape that matches best and nowhere else: 2.5 + 1.5 = 4.0 on shape 0,
// while shape 1 stays at 0 and unmatched.
TEST_F(CRefTest, MatchAccumulatesStopTimeOnTheBestShape) {
  FixedWindow a = Noise(kRows, kCols, 1);
  FixedWindow b = Noise(kRows, kCols, 2);
  auto library = Make(false);
  library->match(a.get(), 0.0f);
  library->match(b.get(), 0.0f);
  // Separates the learning date from the date of the later matches; without it the lastAccesTime
  // check below would hold even if match never refreshed it.
  Advance(3);
  library->match(a.get(), 2.5f);
  library->match(a.get(), 1.5f);
  EXPECT_FLOAT_EQ(library->getShape(0)->dtSec, 4.0f);
  EXPECT_FLOAT_EQ(library->getShape(1)->dtSec, 0.0f);
  EXPECT_TRUE(library->getShape(0)->matched);
  EXPECT_FALSE(library->getShape(1)->matched);
  SystemDateTime now;
  GetSystemDateTime(&now);
  EXPECT_EQ(library->getShape(0)->lastAccesTime.DiffSeconds(now), 0);
  // A window with 16 columns instead of 12 is turned away before any learning: the verdict is
  // false although nothing like it is known, and the count stays at 2.
  FixedWindow wider = Noise(kRows, kCols + 4, 5);
  EXPECT_FALSE(library->match(wider.get(), 1.0f)) << "another size is never learnt";
  EXPECT_EQ(library->getShapeCount(), 2);
}

// The library is full at 10 shapes (no memory figures); which one gives way to an eleventh.
// Shape i is learnt at i s, then matched (if at all) at 11 + i s.
TEST_F(CRefTest, EvictionReplacesTheRightShape) {
  struct Case {
    const char* name;
    float secondsOf[10];  // stop time added by the match of shape i; 0: no match
    bool matchFirstLast;  // one more match of shape 0 (5 s) at 20 s instead
    int64_t waitBeforeNew;
    int evicted;
  };
  // In the first case shape 0 is refreshed at 20 s, which leaves shape 1, last used at 1 s, as the
  // oldest. In the second, shape 5 has 1 s of stop time against 4 s for the others and goes
  // although shapes 0 to 4 were used earlier. In the third, eight days make shape 0 too old, and
  // age then outweighs stop time.
  const Case cases[] = {
      {"least recently used, all with equal stop time", {0}, true, 1, 1},
      {"least stop time among the least recently used", {4, 4, 4, 4, 4, 1, 4, 4, 4, 4}, false, 2, 5},
      {"the least recently used once it is older than the maximum age", {4, 4, 4, 4, 4, 1, 4, 4, 4, 4}, false,
       8 * kDay, 0},
  };
  std::vector<FixedWindow> shapes;
  for (int i = 0; i < 11; ++i) shapes.push_back(Noise(kRows, kCols, 10 + i));
  // Pairs scoring 0.6 or more would be taken as known, and the library would not fill with ten
  // separate shapes.
  for (int i = 0; i < 11; ++i)
    for (int j = 0; j < i; ++j) ASSERT_LT(shapes[i]->Correlation(shapes[j].get()), 0.6f) << i << " " << j;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto library = Make(false);
    ASSERT_EQ(library->getMaxShapes(), 10);
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(library->match(shapes[i].get(), 0.0f));
      Advance(1);
    }
    for (int i = 0; i < 10; ++i) {
      // Time moves before the match, so shape 0 is matched at 11 s and shape 9 at 20 s.
      Advance(1);
      if (c.secondsOf[i] > 0) library->match(shapes[i].get(), c.secondsOf[i]);
    }
    if (c.matchFirstLast) library->match(shapes[0].get(), 5.0f);
    Advance(c.waitBeforeNew);
    EXPECT_TRUE(library->match(shapes[10].get(), 0.0f));
    const std::vector<int> ids = Ids(*library);
    ASSERT_EQ(ids.size(), 10u);
    // The newcomer goes to the end with the next id, 10, rather than into the place of the shape
    // it replaced.
    EXPECT_EQ(ids.back(), 10);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(std::count(ids.begin(), ids.end(), i), i == c.evicted ? 0 : 1) << "shape " << i;
    }
  }
}

// Shape a was last used 7 days and 1 s ago, just over the maximum age; the match at that moment
// refreshes b, so only b, with id 1, survives.
TEST_F(CRefTest, PurgeDropsShapesUnusedForLongerThanTheMaximumAge) {
  FixedWindow a = Noise(kRows, kCols, 1);
  FixedWindow b = Noise(kRows, kCols, 2);
  auto library = Make(true);
  library->match(a.get(), 0.0f);
  library->match(b.get(), 0.0f);
  Advance(7 * kDay + 1);
  library->match(b.get(), 0.0f);  // b stays in use
  // The first kPurgeCalls calls only count; the call after the loop is the one that removes
  // shapes.
  for (int i = 0; i < CRef::kPurgeCalls; ++i) library->purge();
  EXPECT_EQ(library->getShapeCount(), 2) << "purges only every 43201st call";
  library->purge();
  ASSERT_EQ(library->getShapeCount(), 1);
  EXPECT_EQ(library->getShape(0)->forme, 1);
  // rfind with position 0 can match only at the start of the text, so this tests that the index
  // begins with the new count.
  EXPECT_EQ(ReadAll(folder_ + "/Dai2Cel.dat").rfind("nbFormes = 1\n", 0), 0u) << "saved after the purge";
}

// At 1015 s the shapes are 1015, 15 and 5 s old. A window of 16 s holds two, less one gives 1; a
// window of 15 s leaves out the shape exactly 15 s old, so the result is 0. With 5 s none is
// inside and the result stops at 0 instead of falling to -1.
TEST_F(CRefTest, CountRecentCountsShapesCreatedWithinTheWindowLessOne) {
  auto library = Make(false);
  FixedWindow first = Noise(kRows, kCols, 1);
  library->match(first.get(), 0.0f);
  Advance(1000);
  EXPECT_EQ(library->countRecent(10000), 0) << "one shape: always 0";
  FixedWindow second = Noise(kRows, kCols, 2);
  FixedWindow third = Noise(kRows, kCols, 3);
  library->match(second.get(), 0.0f);  // created at 1000
  Advance(10);
  library->match(third.get(), 0.0f);  // created at 1010
  Advance(5);                         // now 1015
  const struct {
    int seconds;
    int expected;
  } cases[] = {{2000, 2}, {16, 1}, {15, 0}, {5, 0}, {6, 0}};
  for (const auto& c : cases) EXPECT_EQ(library->countRecent(c.seconds), c.expected) << c.seconds;
}

// The shape limit follows the free memory, read again at every decision.
TEST_F(CRefTest, ShapeLimitFollowsFreeMemory) {
  const std::string plenty = "MemTotal:         100000 kB\nMemFree:           50000 kB\n";
  const std::string tight = "MemTotal:         100000 kB\nMemFree:           17000 kB\n";
  const std::string low = "MemTotal:         100000 kB\nMemFree:           10000 kB\n";
  WriteMemInfo(plenty);
  auto library = Make(false);
  EXPECT_EQ(library->getMaxShapes(), 15) << "forced at construction";
  // Plenty of free memory adds 5 per call: 15 + 17 * 5 = 100, so the last of these calls just
  // reaches the ceiling.
  for (int i = 0; i < 17; ++i) library->adjustMaxShapes(false);
  EXPECT_EQ(library->getMaxShapes(), 100);
  EXPECT_EQ(library->adjustMaxShapes(false), 100) << "never above 100";
  // With 17% free the limit goes down by 5 a call, with 10% free it drops straight to 10, and with
  // 50% free it rises by 5. It does not go below 10, which is why a tight reading at 10 changes
  // nothing.
  const struct {
    const std::string* meminfo;
    bool forced;
    int expected;
  } script[] = {{&tight, false, 95}, {&tight, false, 90}, {&low, false, 10}, {&low, false, 10},
                {&tight, false, 10}, {&plenty, false, 15}, {&tight, false, 10}};
  for (const auto& s : script) {
    WriteMemInfo(*s.meminfo);
    EXPECT_EQ(library->adjustMaxShapes(s.forced), s.expected);
  }
  unlink(root_("/proc/meminfo").c_str());
  EXPECT_EQ(library->adjustMaxShapes(false), 10) << "no figures: unchanged";
  // Eight-digit figures as a large host prints them, flush against the label.
  WriteMemInfo("MemTotal:       16318412 kB\nMemFree:         9000000 kB\nMemAvailable:   12000000 kB\n");
  EXPECT_EQ(library->adjustMaxShapes(false), 15);
}

// Pins down the file format byte for byte, then checks that a second library reads it back and
// rewrites it identically. Changing a label, its spacing or the order of lines fails here first.
TEST_F(CRefTest, SavedFilesAreExactAndLoadBack) {
  FixedWindow a = Noise(kRows, kCols, 1);
  FixedWindow b = Noise(kRows, kCols, 2);
  auto library = Make(true);
  library->match(a.get(), 0.0f);  // 2023/11/14 22:13:20
  Advance(5);
  library->match(b.get(), 0.0f);
  Advance(2);
  library->match(a.get(), 2.5f);
  // Puts the stop time and access date of the last match into the files, so shape 0 is stored with
  // 2.5 s and 22:13:27, which is 5 + 2 s after it was learnt.
  library->save();

  const std::string index = ReadAll(folder_ + "/Dai2Cel.dat");
  const std::string records =
      "nbFormes = 2\nnbLig = 8\nnbCol = 12\n pointG = (40;7)\nformeId = 2\n"
      "  forme = 0\n  dtSec = 2.500000\n"
      "  creationTime = 2023/11/14 22:13:20\n  lastAccesTime = 2023/11/14 22:13:27\n"
      "  forme = 1\n  dtSec = 0.000000\n"
      "  creationTime = 2023/11/14 22:13:25\n  lastAccesTime = 2023/11/14 22:13:25\n";
  // The hash text here only supplies the length of that line; its value is not compared. The check
  // is fatal because the scan below starts right after the records.
  ASSERT_EQ(index.size(), records.size() + std::string("crcBiblio = 01234567\n").size());
  EXPECT_EQ(index.substr(0, records.size()), records);
  unsigned hash = 0;
  EXPECT_EQ(std::sscanf(index.c_str() + records.size(), "crcBiblio = %8x\n", &hash), 1) << index;
  const std::string windows = ReadAll(folder_ + "/Dai2CelBiblio.txt");
  // Two windows of 384 bytes, in the same order as the records of the index; that order is what
  // ties a window to its record.
  ASSERT_EQ(windows.size(), 768u);
  EXPECT_EQ(windows.substr(0, 384), RawBytes(a.get()));
  EXPECT_EQ(windows.substr(384), RawBytes(b.get()));
  EXPECT_EQ(FolderEntries(folder_).size(), 2u) << "no temporary file left";

  auto loaded = Make(true);
  const int rows = kRows, cols = kCols;
  loaded->Load(&rows, &cols);
  ASSERT_EQ(loaded->getShapeCount(), 2);
  EXPECT_EQ(loaded->getNextId(), 2);
  const CRefShape* first = loaded->getShape(0);
  EXPECT_EQ(first->forme, 0);
  EXPECT_FLOAT_EQ(first->dtSec, 2.5f);
  EXPECT_EQ(first->lastAccesTime.second, 27);
  EXPECT_EQ(first->creationTime.second, 20);
  // The index has no line for the matched flag, so it starts out false after a load.
  EXPECT_FALSE(first->matched);
  EXPECT_TRUE(SameWindow(first->window.get(), a.get()));
  EXPECT_TRUE(SameWindow(loaded->getShape(1)->window.get(), b.get()));
  EXPECT_EQ(ReadAll(folder_ + "/Dai2Cel.dat"), index) << "written back at once, unchanged";
  EXPECT_EQ(ReadAll(folder_ + "/Dai2CelBiblio.txt"), windows);
  Advance(1);
  EXPECT_FALSE(loaded->match(a.get(), 0.0f)) << "a loaded shape is known";
}

TEST_F(CRefTest, BadFilesLeaveAnEmptyLibraryAndAFreshFolder) {
  struct Case {
    const char* name;
    std::string from;  // text of the index replaced ...
    std::string to;    // ... by this
    int windowBytesDelta;
    int loadCols;
  };
  // An empty from leaves the index as it is. A from with an empty to cuts the index at that text.
  // The sign of windowBytesDelta alone decides whether 4 bytes, one element, are taken off or
  // added. In the cell size case the files stay intact and Load is asked for 16 columns against
  // the stored 12.
  const Case cases[] = {
      {"reference point moved (new mask)", " pointG = (40;7)", " pointG = (41;7)", 0, kCols},
      {"cell size changed", "", "", 0, 16},
      {"negative count", "nbFormes = 2", "nbFormes = -1", 0, kCols},
      {"windows file short by one element", "", "", -4, kCols},
      {"windows file longer than the index says", "", "", 4, kCols},
      {"count larger than the files hold", "nbFormes = 2", "nbFormes = 3", 0, kCols},
      {"unreadable shape id", "  forme = 1", "  forme = x", 0, kCols},
      {"impossible date", "creationTime = 2023/11", "creationTime = 2023/13", 0, kCols},
      {"index cut after the first shape", "  forme = 1", "", 0, kCols},
      {"garbage stop time", "dtSec = 0.000000", "dtSec = nan", 0, kCols},
  };
  FixedWindow a = Noise(kRows, kCols, 1);
  FixedWindow b = Noise(kRows, kCols, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The writer's scope ends before the files are edited, so it cannot write over the damage.
      auto writer = Make(true);
      writer->match(a.get(), 0.0f);
      writer->match(b.get(), 2.5f);
    }
    std::string index = ReadAll(folder_ + "/Dai2Cel.dat");
    if (!c.from.empty()) {
      // Finds the first occurrence, so the edits of date and stop time hit shape 0, while the edit
      // of the id names shape 1.
      const size_t at = index.find(c.from);
      ASSERT_NE(at, std::string::npos);
      if (c.to.empty()) {
        index.resize(at);
      } else {
        index.replace(at, c.from.size(), c.to);
      }
      WriteAll(folder_ + "/Dai2Cel.dat", index);
    }
    std::string windows = ReadAll(folder_ + "/Dai2CelBiblio.txt");
    if (c.windowBytesDelta < 0) windows.resize(windows.size() - 4);
    if (c.windowBytesDelta > 0) windows.append(4, '\x01');
    WriteAll(folder_ + "/Dai2CelBiblio.txt", windows);

    auto library = Make(true);
    const int rows = kRows;
    library->Load(&rows, &c.loadCols);
    // One bad field rejects the whole library: shape 0 is not kept even when only the record of
    // shape 1 is unreadable, and the ids start again from 0.
    EXPECT_EQ(library->getShapeCount(), 0);
    EXPECT_EQ(library->getNextId(), 0);
    struct stat st;
    ASSERT_EQ(stat(folder_.c_str(), &st), 0) << "folder made again";
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(FolderEntries(folder_).empty());
    // The library goes on working from empty.
    EXPECT_TRUE(library->match(a.get(), 0.0f));
    EXPECT_EQ(library->getShapeCount(), 1);
  }
}

// A save killed between its two renames leaves the new windows file beside the old index and the new index
// still under its temporary name. Not full, the counts differ; full, they agree and the shapes would pair with
// the wrong windows. Either way the next load completes the commit and reads the new library.
TEST_F(CRefTest, SaveKilledBetweenItsRenamesLoadsTheNewLibrary) {
  for (int shapes : {2, CRef::kMinShapes}) {
    SCOPED_TRACE(std::to_string(shapes) + " shapes before the save");
    // Clears what the previous shape count left behind, so each run begins with an empty folder.
    ASSERT_TRUE(RemoveDirectoryTree(folder_.c_str()));
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    auto writer = Make(true);
    for (int i = 0; i < shapes; ++i) {
      FixedWindow w = Noise(kRows, kCols, 10 + i);
      writer->match(w.get(), 0.0f);
      Advance(10);
    }
    const std::string oldIndex = ReadAll(folder_ + "/Dai2Cel.dat");
    FixedWindow fresh = Noise(kRows, kCols, 99);
    // With 2 shapes the count grows to 3; in a full library the new shape takes another's place
    // and the count stays the same, so a count check alone could not tell the two indexes apart.
    EXPECT_TRUE(writer->match(fresh.get(), 0.0f));
    const std::vector<int> written = Ids(*writer);
    // The state of the folder had the save been killed after its first rename.
    WriteAll(folder_ + "/Dai2Cel.dat.tmp", ReadAll(folder_ + "/Dai2Cel.dat"));
    WriteAll(folder_ + "/Dai2Cel.dat", oldIndex);

    auto library = Make(true);
    const int rows = kRows, cols = kCols;
    library->Load(&rows, &cols);
    // Comparing ids shows which index was used: the old one lacks the id of the fresh shape.
    EXPECT_EQ(Ids(*library), written);
    ASSERT_EQ(library->getShapeCount(), writer->getShapeCount());
    for (int i = 0; i < library->getShapeCount(); ++i) {
      EXPECT_TRUE(SameWindow(library->getShape(i)->window.get(), writer->getShape(i)->window.get())) << i;
    }
    // The pending index has been moved into place, not merely read, so the next start finds an
    // ordinary pair.
    EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"/Dai2Cel.dat", "/Dai2CelBiblio.txt"}));
  }
}

// An index is used only with the windows file it was written with; a pending index that does not match the
// windows file in place is thrown away, and a library written before the hash line existed still loads.
TEST_F(CRefTest, IndexIsUsedOnlyWithItsOwnWindowsFile) {
  FixedWindow a = Noise(kRows, kCols, 1);
  FixedWindow b = Noise(kRows, kCols, 2);
  FixedWindow c = Noise(kRows, kCols, 3);
  auto writer = Make(true);
  writer->match(a.get(), 0.0f);
  writer->match(b.get(), 0.0f);
  // Copies of both files at two and three shapes, from which the states below are put together by
  // hand.
  const std::string indexAB = ReadAll(folder_ + "/Dai2Cel.dat");
  const std::string windowsAB = ReadAll(folder_ + "/Dai2CelBiblio.txt");
  writer->match(c.get(), 0.0f);
  const std::string indexABC = ReadAll(folder_ + "/Dai2Cel.dat");
  const int rows = kRows, cols = kCols;

  // Killed before the first rename: the old pair stands, the pending index goes.
  WriteAll(folder_ + "/Dai2Cel.dat", indexAB);
  WriteAll(folder_ + "/Dai2CelBiblio.txt", windowsAB);
  WriteAll(folder_ + "/Dai2Cel.dat.tmp", indexABC);
  WriteAll(folder_ + "/Dai2CelBiblio.txt.tmp", "cut");
  {
    auto library = Make(true);
    library->Load(&rows, &cols);
    EXPECT_EQ(library->getShapeCount(), 2);
    EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"/Dai2Cel.dat", "/Dai2CelBiblio.txt"}));
  }

  // Same count, other windows: not used together.
  std::string swapped = windowsAB.substr(384) + windowsAB.substr(0, 384);
  WriteAll(folder_ + "/Dai2Cel.dat", indexAB);
  WriteAll(folder_ + "/Dai2CelBiblio.txt", swapped);
  {
    auto library = Make(true);
    library->Load(&rows, &cols);
    EXPECT_EQ(library->getShapeCount(), 0);
  }

  // Written before the hash line: read on the size check alone.
  const std::string legacy = indexAB.substr(0, indexAB.find("crcBiblio"));
  ASSERT_NE(legacy, indexAB);
  WriteAll(folder_ + "/Dai2Cel.dat", legacy);
  WriteAll(folder_ + "/Dai2CelBiblio.txt", windowsAB);
  {
    auto library = Make(true);
    library->Load(&rows, &cols);
    ASSERT_EQ(library->getShapeCount(), 2);
    EXPECT_TRUE(SameWindow(library->getShape(0)->window.get(), a.get()));
    // The clock has not moved since the writer learnt the shapes, so the rewritten index can equal
    // the first one to the byte.
    EXPECT_EQ(ReadAll(folder_ + "/Dai2Cel.dat"), indexAB) << "written back with its hash";
  }
}

// The stored next id is used as it is: b gets 2147483647, the counter goes on at 0 rather than
// overflowing, and c gets 0. Ids can therefore repeat after the wrap, here with shape a, and code
// must not take them as unique.
TEST_F(CRefTest, StoredNextIdAtTheLimitWraps) {
  FixedWindow a = Noise(kRows, kCols, 1);
  FixedWindow b = Noise(kRows, kCols, 2);
  FixedWindow c = Noise(kRows, kCols, 3);
  {
    auto writer = Make(true);
    writer->match(a.get(), 0.0f);
  }
  std::string index = ReadAll(folder_ + "/Dai2Cel.dat");
  const size_t at = index.find("formeId = 1\n");
  ASSERT_NE(at, std::string::npos);
  // Replaces the 11 characters of "formeId = 1" and leaves the line break in place, so the
  // following record still starts on its own line.
  index.replace(at, 11, "formeId = 2147483647");
  WriteAll(folder_ + "/Dai2Cel.dat", index);
  auto library = Make(true);
  const int rows = kRows, cols = kCols;
  library->Load(&rows, &cols);
  ASSERT_EQ(library->getShapeCount(), 1);
  EXPECT_TRUE(library->match(b.get(), 0.0f));
  EXPECT_TRUE(library->match(c.get(), 0.0f));
  EXPECT_EQ(Ids(*library), (std::vector<int>{0, INT32_MAX, 0}));
  EXPECT_EQ(library->getNextId(), 1);
}

// A missing file is treated differently from a damaged one: nothing is loaded, but the remaining
// index stays as it was instead of being cleared with its folder.
TEST_F(CRefTest, MissingFilesLoadNothingAndTouchNothing) {
  FixedWindow a = Noise(kRows, kCols, 1);
  {
    auto writer = Make(true);
    writer->match(a.get(), 0.0f);
  }
  const std::string index = ReadAll(folder_ + "/Dai2Cel.dat");
  ASSERT_EQ(unlink((folder_ + "/Dai2CelBiblio.txt").c_str()), 0);
  auto library = Make(true);
  const int rows = kRows, cols = kCols;
  library->Load(&rows, &cols);
  EXPECT_EQ(library->getShapeCount(), 0);
  EXPECT_EQ(ReadAll(folder_ + "/Dai2Cel.dat"), index);

  auto notSaving = Make(false);
  notSaving->match(a.get(), 0.0f);
  EXPECT_EQ(ReadAll(folder_ + "/Dai2Cel.dat"), index) << "saving off writes nothing";
}
