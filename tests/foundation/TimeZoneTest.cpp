#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <string>
#include <thread>

#include "ScopedLocalZone.h"
#include "TempRoot.h"
#include "foundation/SystemDateTime.h"
#include "foundation/TimeZone.h"

namespace {

std::string Local(const TimeZone& zone, int64_t seconds) {
  struct tm fields;
  if (!zone.ToLocal(seconds, &fields)) return "out of range";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %+ld%s wd%d yd%d", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, fields.tm_gmtoff,
                fields.tm_isdst ? " dst" : "", fields.tm_wday, fields.tm_yday);
  return text;
}

struct Case {
  const char* zone;
  int64_t utc;
  const char* local;
};

}  // namespace

TEST(TimeZone, ConvertsAsTheCLibraryDoesForTheSameText) {
  // Expected texts computed with TZ=<zone> date; the transitions are checked on both sides.
  const Case cases[] = {
      {"UTC-00:00", 1765280200, "2025-12-09 11:36:40 +0 wd2 yd342"},
      {"CWT-3", 1765280200, "2025-12-09 14:36:40 +10800 wd2 yd342"},
      {"EST5", 1765280200, "2025-12-09 06:36:40 -18000 wd2 yd342"},
      {"UTC-05:30", 1765280200, "2025-12-09 17:06:40 +19800 wd2 yd342"},
      {"<+0330>-3:30", 1765280200, "2025-12-09 15:06:40 +12600 wd2 yd342"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1768478400, "2026-01-15 13:00:00 +3600 wd4 yd14"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1782907200, "2026-07-01 14:00:00 +7200 dst wd3 yd181"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1774745999, "2026-03-29 01:59:59 +3600 wd0 yd87"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1774746000, "2026-03-29 03:00:00 +7200 dst wd0 yd87"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1792889999, "2026-10-25 02:59:59 +7200 dst wd0 yd297"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1792890000, "2026-10-25 02:00:00 +3600 wd0 yd297"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1768435200, "2026-01-15 11:00:00 +39600 dst wd4 yd14"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1782864000, "2026-07-01 10:00:00 +36000 wd3 yd181"},
      {"EST5EDT", 1782907200, "2026-07-01 08:00:00 -14400 dst wd3 yd181"},
      {"EST5EDT", 1768478400, "2026-01-15 07:00:00 -18000 wd4 yd14"},
      {"XXX3YYY,J60/2,J300", 1772337600, "2026-03-01 01:00:00 -10800 wd0 yd59"},
      {"XXX3YYY,J60/2,J300", 1772344800, "2026-03-01 04:00:00 -7200 dst wd0 yd59"},
      {"XXX3YYY,59/2,299", 1803873600, "2027-03-01 01:00:00 -10800 wd1 yd59"},
      {"XXX3YYY,59/2,299", 1803945600, "2027-03-01 22:00:00 -7200 dst wd1 yd59"},
      {"garbage 1", 1765280200, "2025-12-09 11:36:40 +0 wd2 yd342"},
      {"", 1765280200, "2025-12-09 11:36:40 +0 wd2 yd342"},
      {"CWT-3", -86400, "1969-12-31 03:00:00 +10800 wd3 yd364"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Local(*TimeZone::FromText(c.zone), c.utc), c.local) << c.zone << " at " << c.utc;
  }
}

TEST(TimeZone, ZoneNamesUseTheCurrentRuleOfTheZoneDatabase) {
  if (access("/usr/share/zoneinfo/Europe/Paris", R_OK) != 0) GTEST_SKIP() << "no zone database (tzdata)";
  for (const char* name : {"Europe/Paris", ":Europe/Paris"}) {
    EXPECT_EQ(Local(*TimeZone::FromText(name), 1782907200), "2026-07-01 14:00:00 +7200 dst wd3 yd181") << name;
    EXPECT_EQ(Local(*TimeZone::FromText(name), 1768478400), "2026-01-15 13:00:00 +3600 wd4 yd14") << name;
  }
  EXPECT_EQ(Local(*TimeZone::FromText("Nowhere/Atlantis"), 1768478400), "2026-01-15 12:00:00 +0 wd4 yd14");
  EXPECT_EQ(Local(*TimeZone::FromText("../../etc/passwd"), 1768478400), "2026-01-15 12:00:00 +0 wd4 yd14");
}

// A zone text is a rule or a name of the zone database below its folder under the root prefix: no text a client
// sends opens a pipe, a device or a file outside it, nor waits in an open; a name of the database still gives its
// zone (the host's own zone file, as the camera's tzdata ships it).
TEST(TimeZone, ATextNamesOnlyAZoneFileOfTheDatabaseFolder) {
  if (access("/usr/share/zoneinfo/Europe/Paris", R_OK) != 0) GTEST_SKIP() << "no zone database (tzdata)";
  TempRoot root;
  const std::string database = TimeZone::DatabaseFolder();
  ASSERT_EQ(database, root.Path() + "/usr/share/zoneinfo");
  ASSERT_EQ(system(("mkdir -p " + database + "/Europe && cp /usr/share/zoneinfo/Europe/Paris " + database +
                    "/Europe/Paris")
                       .c_str()),
            0);
  ASSERT_EQ(mkfifo((database + "/Fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (database + "/Zero").c_str()), 0);
  ASSERT_EQ(symlink("/etc/passwd", (database + "/Passwd").c_str()), 0);
  ASSERT_EQ(symlink("/usr/share/zoneinfo/Europe/Paris", (database + "/Host").c_str()), 0);
  ASSERT_EQ(symlink("Europe/Paris", (database + "/Inside").c_str()), 0);
  {
    // A zone file's head past the size bound: no zone file is that long.
    std::string big = "TZif2" + std::string(TimeZone::kMaxFileBytes, '\0') + "\nCET-1\n";
    FILE* file = std::fopen((database + "/Big").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(big.data(), 1, big.size(), file), big.size());
    std::fclose(file);
  }
  {
    // A zone file of this test outside the database: read, it would put the zone 7 hours west.
    FILE* file = std::fopen((root.Path() + "/zone.file").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("TZif2", file);
    for (int i = 0; i < 40; ++i) std::fputc(0, file);
    std::fputs("\nXXX7\n", file);
    std::fclose(file);
  }
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string winter = "2026-01-15 13:00:00 +3600 wd4 yd14";
  const std::string utc = "2026-01-15 12:00:00 +0 wd4 yd14";
  const struct {
    std::string text;
    const std::string& local;
  } cases[] = {
      {"Europe/Paris", winter},
      {":Europe/Paris", winter},
      {"Inside", winter},  // a link of the database to a zone of it
      {"/proc/self/fd/" + std::to_string(ends[0]), utc},
      {"/proc/self/fd/" + std::to_string(ends[1]), utc},
      {":/proc/self/fd/" + std::to_string(ends[0]), utc},
      {database + "/Fifo", utc},
      {"Fifo", utc},
      {"/dev/zero", utc},
      {"Zero", utc},
      {"/etc/passwd", utc},
      {"Passwd", utc},
      {"../../etc/passwd", utc},
      {"Europe/../Europe/Paris", utc},
      {"/usr/share/zoneinfo/Europe/Paris", utc},  // the host's own, spelt out by the client
      {"Host", utc},                              // a link out of the folder
      {"Big", utc},
      {"Europe/" + std::string(TimeZone::kMaxNameLength - 7 + 1, 'P'), utc},
      {root.Path() + "/zone.file", utc},
      {":" + root.Path() + "/zone.file", utc},
      {"../../../../../../../.." + root.Path() + "/zone.file", utc},
  };
  for (const auto& c : cases) {
    // Parsed on a thread of its own: a parse waiting in an open or a read of the FIFO or the pipe fails here, and is
    // then woken (the FIFO opened and closed by a writer, the pipe's writer closed) so that its thread ends.
    std::promise<std::string> shown;
    std::future<std::string> result = shown.get_future();
    std::thread parse([&] { shown.set_value(Local(*TimeZone::FromText(c.text), 1768478400)); });
    const bool done = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(done) << c.text << ": the parse waits in an open or a read";
    if (!done) {
      const int writer = open((database + "/Fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
      close(ends[1]);
      ends[1] = -1;
    }
    parse.join();
    EXPECT_EQ(result.get(), c.local) << c.text;
  }
  close(ends[0]);
  if (ends[1] >= 0) close(ends[1]);
}

// Local fields back to the instant, as "SetLocalTime" reads a client's local time: the hour the clocks skip is read
// with the offset before the change, the hour they pass twice as its first occurrence.
TEST(TimeZone, LocalFieldsGoBackToTheInstantAcrossEveryChange) {
  struct Back {
    const char* zone;
    const char* local;  // YYYY-MM-DD hh:mm:ss
    int64_t utc;        // -1: refused
  };
  const char* const cet = "CET-1CEST,M3.5.0,M10.5.0/3";
  const Back cases[] = {
      {"UTC-00:00", "2026-01-15 12:00:00", 1768478400},
      {"CET-1", "2030-01-01 12:00:00", 1893495600},                   // 11:00 UTC
      {"IndiaStandardTime-5:30", "2030-01-01 12:00:00", 1893479400},  // 06:30 UTC
      {"HawaiianStandardTime10", "2030-01-01 12:00:00", 1893535200},  // 22:00 UTC
      {"NepalStandardTime-5:45", "2030-01-01 00:00:00", 1893435300},  // 2029-12-31 18:15 UTC
      {"<UTC-11>11", "2030-01-01 12:00:00", 1893535200 + 3600},
      {cet, "2026-07-01 14:00:00", 1782907200},
      {cet, "2026-03-29 01:59:59", 1774745999},  // the last second before the change
      {cet, "2026-03-29 03:00:00", 1774746000},  // the first after it
      {cet, "2026-03-29 02:30:00", 1774747800},  // skipped: 01:30 UTC, shown as 03:30
      {cet, "2026-10-25 02:30:00", 1792888200},  // passed twice: the first, 00:30 UTC
      {cet, "2026-10-25 03:00:00", 1792893600},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", "2026-01-15 11:00:00", 1768435200},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", "2026-10-04 02:30:00", 1791045000},  // skipped: read as +10
      {"garbage 1", "2026-01-15 12:00:00", 1768478400},
      {"UTC-00:00", "10000-01-01 00:00:00", -1},
  };
  for (const Back& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.local);
    int year, month, day, hour, minute, second;
    ASSERT_EQ(std::sscanf(c.local, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second), 6);
    const int64_t wall = DateTimeFieldsToSeconds(year, month, day, hour, minute, second);
    int64_t utc = 0;
    const std::shared_ptr<const TimeZone> zone = TimeZone::FromText(c.zone);
    if (c.utc < 0) {
      EXPECT_FALSE(zone->WallToUtc(wall, &utc));
      continue;
    }
    ASSERT_TRUE(zone->WallToUtc(wall, &utc));
    EXPECT_EQ(utc, c.utc);
  }
}

// Every instant shows a local time that goes back to it, but for the second pass of a repeated hour.
TEST(TimeZone, EveryInstantRoundTripsThroughItsLocalTime) {
  for (const char* text : {"UTC-00:00", "IndiaStandardTime-5:30", "CET-1CEST,M3.5.0,M10.5.0/3",
                           "AEST-10AEDT,M10.1.0,M4.1.0/3", "EST5EDT", "<+0330>-3:30"}) {
    const std::shared_ptr<const TimeZone> zone = TimeZone::FromText(text);
    int repeated = 0;
    for (int64_t t = 1767225600; t < 1767225600 + 366 * 86400; t += 1800) {
      struct tm fields;
      ASSERT_TRUE(zone->ToLocal(t, &fields));
      int64_t back = 0;
      ASSERT_TRUE(zone->WallToUtc(DateTimeFieldsToSeconds(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                                                          fields.tm_hour, fields.tm_min, fields.tm_sec),
                                  &back))
          << text << " at " << t;
      if (back != t) {
        // The second pass of a repeated hour: its first pass lies one change of offset earlier.
        EXPECT_EQ(back, t - 3600) << text << " at " << t;
        ++repeated;
      }
    }
    // One repeated hour a year where the clocks change, in half-hour steps: two instants.
    EXPECT_EQ(repeated, std::string(text).find(',') != std::string::npos || std::string(text) == "EST5EDT" ? 2 : 0)
        << text;
  }
}

// The device's zone is the one set, for every thread, and never the process's: TZ and the C library's local time
// stay as they were.
TEST(TimeZone, TheDevicesZoneIsTheOneSetNeverTheProcesss) {
  const char* before = std::getenv("TZ");
  ScopedLocalZone scoped("UTC-00:00");
  const int64_t noon = 1768478400;  // 2026-01-15 12:00:00 UTC
  struct tm fields;
  ASSERT_TRUE(TimeZone::LocalFields(noon, &fields));
  EXPECT_EQ(fields.tm_hour * 60 + fields.tm_min, 12 * 60);
  for (const Case& c : {Case{"IndiaStandardTime-5:30", noon, "2026-01-15 17:30:00 +19800 wd4 yd14"},
                        Case{"HawaiianStandardTime10", noon, "2026-01-15 02:00:00 -36000 wd4 yd14"},
                        Case{"CET-1", noon, "2026-01-15 13:00:00 +3600 wd4 yd14"}}) {
    TimeZone::SetLocal(c.zone);
    std::string shown;
    std::thread([&] { shown = Local(*TimeZone::Local(), c.utc); }).join();
    EXPECT_EQ(shown, c.local);
    struct tm back = {};
    ASSERT_TRUE(TimeZone::LocalFields(c.utc, &back));
    int64_t utc = 0;
    ASSERT_TRUE(TimeZone::LocalSeconds(DateTimeFieldsToSeconds(back.tm_year + 1900, back.tm_mon + 1, back.tm_mday,
                                                                back.tm_hour, back.tm_min, back.tm_sec),
                                       &utc));
    EXPECT_EQ(utc, c.utc) << c.zone;
  }
  EXPECT_EQ(std::getenv("TZ"), before);
}

// make test runs the time suites under a process zone of its own (tests/CMakeLists.txt); a zone the C library
// cannot find would be UTC without a word and hide what the run is for.
TEST(TimeZone, TheProcessZoneOfTheRunIsInForce) {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr || std::string(tz) != "Asia/Kolkata") GTEST_SKIP() << "not run under TZ=Asia/Kolkata";
  const time_t now = time(nullptr);
  struct tm fields;
  ASSERT_NE(localtime_r(&now, &fields), nullptr);
  EXPECT_EQ(fields.tm_gmtoff, 19800) << "is the zone database (tzdata) installed?";
}
