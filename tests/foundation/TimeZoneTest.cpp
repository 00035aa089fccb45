#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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
