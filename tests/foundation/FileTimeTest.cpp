/*
 * Checks how a 64-bit tick count converts to and from calendar records, packed times and Unix
 * seconds. Expected tick values are built as kFileTimeUnixEpoch plus seconds times
 * kFileTimeTicksPerSecond, and the record test runs each case in both directions. Two tests
 * install a local zone and show that packed times and file modification times come out as local
 * wall-clock time. Where a conversion or a file lookup is refused, the caller's outputs must keep
 * their old values.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "ScopedLocalZone.h"
#include "TempRoot.h"
#include "foundation/FileTime.h"

TEST(FileTime, RecordsConvertBothWays) {
  struct Case {
    SystemDateTime dt;
    // Zero ticks is the start of 1601. The 2106 row lies 2^32 = 4294967296 seconds after 1970,
    // where an unsigned 32-bit count would wrap to 0.
    uint64_t value;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, kFileTimeUnixEpoch},
      {{1601, 1, 1, 0, 0, 0, 0}, 0},
      {{2024, 2, 29, 12, 0, 0, 0}, kFileTimeUnixEpoch + 1709208000ULL * kFileTimeTicksPerSecond},
      {{2106, 2, 7, 6, 28, 16, 0}, kFileTimeUnixEpoch + 4294967296ULL * kFileTimeTicksPerSecond},
  };
  for (const auto& c : cases) {
    FileTime ft{};
    ASSERT_TRUE(DateTimeToFileTime(c.dt, &ft)) << c.dt.year;
    EXPECT_EQ(ft.Value(), c.value) << c.dt.year;
    EXPECT_EQ(FileTime::FromValue(c.value).Value(), c.value);
    SystemDateTime back{};
    ASSERT_TRUE(FileTimeToDateTime(ft, &back));
    EXPECT_TRUE(SystemDateTimeEquals(back, c.dt)) << c.dt.year;
  }
}

TEST(FileTime, SubSecondTicksBecomeMilliseconds) {
  // 7659999 ticks are 765.9999 ms; the expected 765 shows that the rest is cut off, not rounded up
  // to 766.
  const FileTime ft = FileTime::FromValue(kFileTimeUnixEpoch + 86400ULL * kFileTimeTicksPerSecond + 7659999ULL);
  SystemDateTime dt{};
  ASSERT_TRUE(FileTimeToDateTime(ft, &dt));
  EXPECT_TRUE(SystemDateTimeEquals(dt, SystemDateTime{1970, 1, 2, 0, 0, 0, 765}));
}

TEST(FileTime, TheOneSecondBeforeTheEpochIsRefusedAsBefore) {
  // 42 is a marker: a refused conversion must not write to its output.
  FileTime ft = FileTime::FromValue(42);
  EXPECT_FALSE(DateTimeToFileTime(SystemDateTime{1969, 12, 31, 23, 59, 59, 0}, &ft));
  EXPECT_EQ(ft.Value(), 42u);
  EXPECT_FALSE(DateTimeToFileTime(SystemDateTime{1600, 12, 31, 0, 0, 0, 0}, &ft));
  EXPECT_EQ(ft.Value(), 42u);
}

TEST(FileTime, PackedTimeAndBrokenDownFields) {
  PackedTime pt{2030, 5, 0xBEEF, 17, 8, 9, 10};
  FileTime ft{};
  ASSERT_TRUE(PackedTimeToFileTime(pt, &ft));
  SystemDateTime dt{};
  ASSERT_TRUE(FileTimeToDateTime(ft, &dt));
  EXPECT_TRUE(SystemDateTimeEquals(dt, SystemDateTime{2030, 5, 17, 8, 9, 10, 0}));

  struct tm fields {};
  fields.tm_year = 124;  // 2024
  fields.tm_mon = 1;     // February
  fields.tm_mday = 29;
  fields.tm_hour = 22;
  // The second argument adds hours: 22:00 on 29 February plus 3 gives 01:00 on 1 March.
  EXPECT_EQ(TimeFieldsToSeconds(fields, 3), DateTimeFieldsToSeconds(2024, 3, 1, 1, 0, 0));

  ScopedLocalZone zone("UTC-2");  // two hours east of UTC, no daylight saving
  PackedTime local{0, 0, 0xBEEF, 0, 0, 0, 0};
  // 23:30 UTC plus two hours is 01:30 the next day, so day, month and year roll over together.
  SecondsToPackedTime(static_cast<time_t>(DateTimeFieldsToSeconds(2023, 12, 31, 23, 30, 0)), &local);
  EXPECT_EQ(local.year, 2024);
  EXPECT_EQ(local.month, 1);
  EXPECT_EQ(local.day, 1);
  EXPECT_EQ(local.hour, 1);
  EXPECT_EQ(local.minute, 30);
  EXPECT_EQ(local.unused, 0xBEEF);
}

TEST(FileTime, FileTimesCarryTheLocalWallClockOfTheModification) {
  TempRoot root;
  const std::string path = root.Path() + "/data.bin";
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("twelve bytes", file);
  std::fclose(file);
  // A date in 2041 does not fit a signed 32-bit count of seconds, which ends in January 2038.
  const int64_t utc = DateTimeFieldsToSeconds(2041, 3, 4, 22, 15, 0);
  struct timeval times[2] = {{static_cast<time_t>(utc), 0}, {static_cast<time_t>(utc), 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);

  ScopedLocalZone zone("UTC-3");
  int64_t size = -1;
  FileTime ft{};
  ASSERT_TRUE(GetFileTimes(path.c_str(), &size, &ft));
  EXPECT_EQ(size, 12);
  SystemDateTime dt{};
  ASSERT_TRUE(FileTimeToDateTime(ft, &dt));
  EXPECT_TRUE(SystemDateTimeEquals(dt, SystemDateTime{2041, 3, 5, 1, 15, 0, 0}));
}

TEST(FileTime, MissingFileLeavesTheOutputsAlone) {
  TempRoot root;
  int64_t size = 77;
  FileTime ft = FileTime::FromValue(99);
  EXPECT_FALSE(GetFileTimes((root.Path() + "/absent").c_str(), &size, &ft));
  EXPECT_FALSE(GetFileTimes(nullptr, &size, &ft));
  EXPECT_EQ(size, 77);
  EXPECT_EQ(ft.Value(), 99u);
}
