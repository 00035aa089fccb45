/*
 * Checks the small text header that describes a lane's stored history: a version line followed by
 * four numbers. Write puts the text in a neighbouring ".tmp" file and renames it over the target,
 * and Matches reads a file back and accepts it only if it agrees with the header it is called on.
 * Each test works in its own temporary folder.
 */
#include "analysis/parking/LaneHistoryHeader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ParkingTestSupport.h"
#include "TempRoot.h"

using parking_test::ReadAll;
using parking_test::WriteAll;

namespace {

// The arguments follow the order of the number lines in the file: nbFormesAlloues, nbFormes,
// corrSizeLig, corrSizeCol.
LaneHistoryHeader Header(int created, int count, int rows, int cols) {
  LaneHistoryHeader h;
  h.cellsCreated = created;
  h.cellCount = count;
  h.rows = rows;
  h.cols = cols;
  return h;
}

}  // namespace

TEST(LaneHistoryHeaderTest, WritesTheExactTextAndReadsItBack) {
  TempRoot root;
  const std::string path = root.Path() + "/dai2.dat";
  const LaneHistoryHeader header = Header(9, 9, 8, 14);
  ASSERT_TRUE(header.Write(path));
  EXPECT_EQ(ReadAll(path), "V5.0.0\nnbFormesAlloues = 9\nnbFormes = 9\ncorrSizeLig = 8\ncorrSizeCol = 14\n");
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0) << "temporary file renamed away";
  EXPECT_TRUE(header.Matches(path));
}

TEST(LaneHistoryHeaderTest, AnyDifferenceOrDamageIsAMismatch) {
  TempRoot root;
  const std::string path = root.Path() + "/dai2.dat";
  const LaneHistoryHeader expected = Header(9, 9, 8, 14);
  const std::string good = "V5.0.0\nnbFormesAlloues = 9\nnbFormes = 9\ncorrSizeLig = 8\ncorrSizeCol = 14\n";
  // The first five rows each change a single line of the good text, so every line must take part
  // in the comparison. The overlong row puts 5000 characters in front of a complete valid header,
  // which must not be found by reading on past the bad first word.
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"other version", "V4.0.0\nnbFormesAlloues = 9\nnbFormes = 9\ncorrSizeLig = 8\ncorrSizeCol = 14\n"},
      {"other cells created", "V5.0.0\nnbFormesAlloues = 8\nnbFormes = 9\ncorrSizeLig = 8\ncorrSizeCol = 14\n"},
      {"other cell count", "V5.0.0\nnbFormesAlloues = 9\nnbFormes = 27\ncorrSizeLig = 8\ncorrSizeCol = 14\n"},
      {"other rows", "V5.0.0\nnbFormesAlloues = 9\nnbFormes = 9\ncorrSizeLig = 4\ncorrSizeCol = 14\n"},
      {"other columns", "V5.0.0\nnbFormesAlloues = 9\nnbFormes = 9\ncorrSizeLig = 8\ncorrSizeCol = 7\n"},
      {"cut short", "V5.0.0\nnbFormesAlloues = 9\nnbFormes = 9\n"},
      {"empty", ""},
      {"overlong first word", std::string(5000, 'V') + "\n" + good},
  };
  for (const auto& c : cases) {
    WriteAll(path, c.content);
    EXPECT_FALSE(expected.Matches(path)) << c.name;
  }
  unlink(path.c_str());
  EXPECT_FALSE(expected.Matches(path)) << "missing";
}

// The target is replaced only by the final rename, so a failure before it leaves the old header
// whole. The two headers differ in their first two numbers, 5 against 6, so the last check can
// tell which one survived.
TEST(LaneHistoryHeaderTest, FailedWriteKeepsThePreviousHeader) {
  TempRoot root;
  const std::string folder = root.Path() + "/lane";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/dai2.dat";
  ASSERT_TRUE(Header(5, 5, 8, 10).Write(path));
  // A folder where the temporary file would go makes the write fail.
  ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
  EXPECT_FALSE(Header(6, 6, 8, 10).Write(path));
  EXPECT_TRUE(Header(5, 5, 8, 10).Matches(path));
}
