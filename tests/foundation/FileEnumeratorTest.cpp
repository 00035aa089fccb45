/*
 * Searches a temporary folder by wildcard, first through the find-first, find-next and close calls
 * and then through the enumerator that wraps a folder and a pattern. The fixture holds names that
 * match, names that nearly match and a folder whose name matches. The tests fix what the caller's
 * buffer holds after success, after the end and after a failed start.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <set>
#include <string>

#include "FileContents.h"
#include "ScopedLocalZone.h"
#include "TempRoot.h"
#include "foundation/FileEnumerator.h"
#include "foundation/FileTime.h"

namespace {

class FileEnumeratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pattern must cover the whole name, so "IP_c.so.1" is no match for "IP_*.so".
    for (const char* name : {"IP_a.so", "IP_b.so", "IP_c.so.1", "other.txt"}) WriteAll(Dir() + "/" + name, "abc");
    ASSERT_EQ(0, mkdir((Dir() + "/IP_dir.so").c_str(), 0755));
  }
  std::string Dir() const { return root_.Path(); }
  TempRoot root_;
};

TEST_F(FileEnumeratorTest, FindFileReportsMatchingFilesOnly) {
  char name[64] = "untouched";
  FileSearch* search = FindFileFirst((Dir() + "/IP_*.so").c_str(), name, sizeof name);
  ASSERT_NE(nullptr, search);
  // The first call already delivers a name, so the set starts with it before the loop asks for
  // more.
  std::set<std::string> found{name};
  while (FindFileNext(search, name, sizeof name)) found.insert(name);
  EXPECT_STREQ("", name);
  EXPECT_TRUE(FindFileClose(search));
  EXPECT_EQ((std::set<std::string>{"IP_a.so", "IP_b.so"}), found) << "folders are never reported";

  std::string text = "untouched";
  EXPECT_EQ(nullptr, FindFileFirst("IP_*.so", &text[0], text.size() + 1)) << "no folder";
  EXPECT_EQ(nullptr, FindFileFirst((Dir() + "/missing/*").c_str(), &text[0], text.size() + 1));
  // A search that cannot start leaves the buffer alone, whereas one that opens the folder and
  // finds no match empties it.
  EXPECT_STREQ("untouched", text.c_str());
  EXPECT_EQ(nullptr, FindFileFirst((Dir() + "/*.none").c_str(), name, sizeof name));
  EXPECT_STREQ("", name);
  EXPECT_TRUE(FindFileClose(nullptr));
}

TEST_F(FileEnumeratorTest, NamesAreCutToTheBuffer) {
  char name[4] = "";
  FileSearch* search = FindFileFirst((Dir() + "/other.txt").c_str(), name, sizeof name);
  ASSERT_NE(nullptr, search);
  // Four bytes hold three characters and the terminator.
  EXPECT_STREQ("oth", name);
  FindFileClose(search);
}

TEST_F(FileEnumeratorTest, WithTimesGivesSizeAndLocalFileTime) {
  const time_t when = 1767225600;  // 2026-01-01 00:00 UTC
  // In the POSIX form a minus sign means east of UTC, so local time is 5:30 ahead, the 19800
  // seconds added below.
  ScopedLocalZone zone("IndiaStandardTime-5:30");
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(0, utimes((Dir() + "/other.txt").c_str(), times));
  char name[64];
  int64_t size = -1;
  FileTime time{0, 0};
  FileSearch* search = FindFileFirstWithTimes((Dir() + "/*.txt").c_str(), name, sizeof name, &size, &time);
  ASSERT_NE(nullptr, search);
  FindFileClose(search);
  EXPECT_EQ(3, size);
  // The device's local wall-clock time of the modification (05:30), counted as if it were UTC.
  const uint64_t expected = static_cast<uint64_t>(when + 19800) * kFileTimeTicksPerSecond + kFileTimeUnixEpoch;
  EXPECT_EQ(expected, time.Value());
}

TEST_F(FileEnumeratorTest, EnumeratorStartsOverAfterTheEnd) {
  FileEnumerator files;
  files.Init(Dir().c_str(), "IP_*.so");
  char name[64];
  int rounds[2] = {0, 0};
  // The second round runs without another Init: the call that returned false at the end also
  // rewound the search.
  for (int& count : rounds) {
    while (files.Next(name, sizeof name)) ++count;
  }
  EXPECT_EQ(2, rounds[0]);
  EXPECT_EQ(2, rounds[1]);

  files.Init((Dir() + "/" + std::string(1100, 'x')).c_str(), "*");
  EXPECT_FALSE(files.Next(name, sizeof name)) << "an over-long folder is not searched cut";
}

}  // namespace
