// Crash consistency of the analysis files: a child rewrites a mask file or a cell's shape library again and
// again and is killed before each file call in turn; after every kill the stored files hold one complete
// version (for the library: an index and windows file that belong together) and no temporaries pile up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "CrashHarness.h"
#include "ParkingTestSupport.h"
#include "TempRoot.h"
#include "analysis/host/MaskFiles.h"
#include "analysis/parking/CRef.h"
#include "foundation/ManualTimeSource.h"

using namespace parking_test;

namespace {

// A mask text long enough that a cut file shows, every character but the round the same letter.
std::string MaskVersion(int round) {
  return "<Mask>" + std::string(4000, static_cast<char>('a' + round % 26)) + "#" + std::to_string(round) + "</Mask>";
}

::testing::AssertionResult IsOneMaskVersion(const std::string& text) {
  const std::string head = "<Mask>";
  const size_t hash = text.find('#');
  if (text.compare(0, head.size(), head) != 0 || hash != head.size() + 4000 ||
      text.find_first_not_of(text[head.size()], head.size()) != hash ||
      text.size() < head.size() + 7 || text.compare(text.size() - 7, 7, "</Mask>") != 0) {
    return ::testing::AssertionFailure() << "not one complete mask: " << text.size() << " bytes";
  }
  return ::testing::AssertionSuccess();
}

TEST(AnalysisCrashConsistency, MaskFileKilledAtEveryStepIsOldOrNew) {
  TempRoot root;
  ASSERT_FALSE(root.Path().empty());
  const std::string folder = root.Path() + "/data";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  const std::string file = folder + "/" + MaskFiles::kActiveName;
  ASSERT_TRUE(MaskFiles::WriteTextReplacing(file, MaskVersion(0)));

  CrashCase c;
  c.folder = folder;
  c.stored = {MaskFiles::kActiveName};
  c.rewrite = [file](int round) { MaskFiles::WriteTextReplacing(file, MaskVersion(round)); };
  c.check = [file] { return IsOneMaskVersion(ReadAll(file)); };
  EXPECT_TRUE(RunCrashCase(c, 1, 24));
}

constexpr int kRows = 8;
constexpr int kCols = 12;
constexpr int64_t kSecond = 1000000000LL;
constexpr int64_t kBase = 1700000000LL;

// Shape k of a round: fixed noise whose first element carries the round, learnt at kBase + round seconds.
FixedWindow Shape(int round, int k) {
  FixedWindow w = Noise(kRows, kCols, static_cast<uint32_t>(k + 1));
  w->GetRows()[0][0] = Fixed_t(round);
  return w;
}

std::unique_ptr<CRef> Library(const std::string& folder) {
  return std::make_unique<CRef>(1, 3, kRows, kCols, 90, 60, 100, 40, 7, folder.c_str(), History(true));
}

// The library a restarted process loads: one or two shapes, each learnt in the round its window carries.
// clock is the test's clock; it is moved to read the date of each round.
::testing::AssertionResult IsOneLibraryVersion(const std::string& folder, ManualTimeSource* clock) {
  std::unique_ptr<CRef> library = Library(folder);
  const int rows = kRows, cols = kCols;
  library->Load(&rows, &cols);
  const int count = library->getShapeCount();
  if (count < 1 || count > 2) return ::testing::AssertionFailure() << count << " shapes loaded";
  for (int k = 0; k < count; ++k) {
    const CRefShape* shape = library->getShape(k);
    const int round = shape->window->GetRows()[0][0].Raw();
    SystemDateTime learnt{};
    clock->SetRealtimeNs((kBase + round) * kSecond);
    GetSystemDateTime(&learnt);
    if (shape->creationTime.DiffSeconds(learnt) != 0) {
      return ::testing::AssertionFailure() << "shape " << k << " of round " << round
                                           << " paired with the record of another round";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(AnalysisCrashConsistency, ShapeLibraryKilledAtEveryStepLoadsAsOneVersion) {
  TempRoot root;
  ASSERT_FALSE(root.Path().empty());
  const std::string folder = root.Path() + "/Dai2Cel0";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  ManualTimeSource clock(kBase * kSecond);
  ScopedClock scope(&clock);
  auto write = [folder, &clock](int round) {
    clock.SetRealtimeNs((kBase + round) * kSecond);
    std::unique_ptr<CRef> library = Library(folder);
    for (int k = 0; k < 2; ++k) {
      FixedWindow w = Shape(round, k);
      library->match(w.get(), 0.0f);  // unknown: learnt and saved
    }
  };
  write(0);
  ASSERT_TRUE(IsOneLibraryVersion(folder, &clock));

  CrashCase c;
  c.folder = folder;
  c.stored = {"Dai2Cel.dat", "Dai2CelBiblio.txt"};
  c.rewrite = write;
  c.check = [folder, &clock] { return IsOneLibraryVersion(folder, &clock); };
  c.temporariesAllowed = 2;
  // Two saves per round, each committing two files: every step of both commits is hit more than once.
  EXPECT_TRUE(RunCrashCase(c, 1, 40));
}

}  // namespace
