/*
 * Checks the byte layout of an encoded measurement record and the files that writing one leaves
 * behind. Each test varies a copy of one shared sample. The layout test encodes in memory only,
 * while the two writing tests set up package directories under a temporary root first and then
 * inspect what appears in the measures folder.
 */
#include "messaging/IndividualMeasurementFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "TempRoot.h"
#include "foundation/PackagePaths.h"

namespace {

// Reads through stream buffer iterators, so whitespace and zero bytes survive. A file that cannot
// be opened gives an empty string, which fails the callers' comparisons.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The two stamps fall on different days, 20240131 and 20240201, so a record filed under the wrong
// stamp's day is noticed.
IndividualMeasurement Sample() {
  IndividualMeasurement m;
  m.utcStamp = "20240131235959123";
  m.localStamp = "20240201005959123D";
  m.cameraName = "CAM A";
  m.valueA = 0x1A;
  m.valueB = 0x2B;
  m.valueC = 0x3C4D;
  m.valueD = 0x01020304;
  m.valueE = 0x5E6F;
  m.label = "truck";
  return m;
}

TEST(IndividualMeasurement, RecordBytesSitAtTheirOffsets) {
  // Written out by hand: stamps, markers, index, then E, A, B, C, D little-endian, label zero-padded.
  std::string expected = "20240131235959123";
  expected += "0";
  expected += "20240201005959123";
  expected += "1";
  expected += std::string("\x02", 1);
  expected += std::string("\x6F\x5E", 2);
  expected += std::string("\x1A", 1);
  expected += std::string("\x2B", 1);
  expected += std::string("\x4D\x3C", 2);
  expected += std::string("\x04\x03\x02\x01", 4);
  expected += std::string("truck") + std::string(27, '\0');
  // 17+1+17+1+1+2+1+1+2+4+32 makes 79 bytes.
  ASSERT_EQ(expected.size(), kIndividualMeasurementRecordSize);
  EXPECT_EQ(EncodeIndividualMeasurement(Sample(), 2), expected);
  IndividualMeasurement longLabel = Sample();
  // Of 40 letters 32 are kept, with no terminating zero; substr(47) runs to the record's end, so
  // extra bytes would fail too.
  longLabel.label = std::string(40, 'L');
  EXPECT_EQ(EncodeIndividualMeasurement(longLabel, 0).substr(47), std::string(32, 'L'));
}

TEST(IndividualMeasurement, CamerasGetStableIndexesAndDaysTheirFolders) {
  TempRoot root;
  ASSERT_FALSE(root.Path().empty());
  SetUpPackageDirs("curbwarden", "DEV");
  const std::string measures = GetMeasuresDir();
  IndividualMeasurement first = Sample();
  EXPECT_EQ(WriteIndividualMeasurement(first), 0);
  IndividualMeasurement second = Sample();
  second.cameraName = "CAM B";
  EXPECT_EQ(WriteIndividualMeasurement(second), 0);
  // A known camera must reuse index 0 and add no third line to the name list.
  EXPECT_EQ(WriteIndividualMeasurement(first), 0);
  const std::string utcDay = measures + "/20240131";
  EXPECT_EQ(ReadFile(utcDay + "/cameraname"), "CAM A\nCAM B\n");
  const std::string records = ReadFile(utcDay + "/individualmeasurement.utc");
  ASSERT_EQ(records.size(), 3 * kIndividualMeasurementRecordSize);
  // The index follows two 17-digit stamps, each with a one-byte marker: 2 * 18 = 36.
  EXPECT_EQ(records[36], 0);
  EXPECT_EQ(records[kIndividualMeasurementRecordSize + 36], 1);
  EXPECT_EQ(records[2 * kIndividualMeasurementRecordSize + 36], 0);

  IndividualMeasurement local = Sample();
  local.local = true;
  EXPECT_EQ(WriteIndividualMeasurement(local), 0);
  EXPECT_EQ(ReadFile(measures + "/20240201/individualmeasurement.local").size(), kIndividualMeasurementRecordSize);
}

TEST(IndividualMeasurement, UnusableInputWritesNothing) {
  TempRoot root;
  ASSERT_FALSE(root.Path().empty());
  SetUpPackageDirs("curbwarden", "DEV");
  struct Case {
    const char* what;
    IndividualMeasurement measurement;
  };
  IndividualMeasurement shortStamp = Sample();
  shortStamp.utcStamp = "2024013";
  IndividualMeasurement letters = Sample();
  letters.utcStamp = "2024O131235959123";
  IndividualMeasurement lineEnd = Sample();
  lineEnd.cameraName = "CAM\nX";
  IndividualMeasurement longName = Sample();
  longName.cameraName = std::string(256, 'c');
  for (const Case& c : {Case{"short stamp", shortStamp}, Case{"letter in the day", letters},
                        Case{"line end in the name", lineEnd}, Case{"long name", longName}}) {
    EXPECT_EQ(WriteIndividualMeasurement(c.measurement), -1) << c.what;
  }
  // The two bad camera names come with a valid day, so this folder would exist had either been
  // refused only after creating it.
  EXPECT_NE(access((std::string(GetMeasuresDir()) + "/20240131").c_str(), F_OK), 0);
}

}  // namespace
