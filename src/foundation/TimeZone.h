// A time zone as an immutable value: converts instants to local calendar fields without the process
// environment, so a zone can change while other threads convert (setenv/tzset would race them).
#pragma once

#include <time.h>

#include <cstdint>
#include <memory>
#include <string>

// Accepted texts, as the C library's TZ variable:
//   a POSIX rule "std offset [dst [offset] [,start[/time],end[/time]]]", names alphabetic (3 or more) or
//   quoted in <>, offsets [+-]hh[:mm[:ss]] west of UTC ("CET-1CEST,M3.5.0,M10.5.0/3", "UTC-05:30", "EST5");
//   dates Mm.w.d, Jn (1-365, no leap day) or n (0-365); a dst without rules follows M3.2.0,M11.1.0;
//   a zone name ("Europe/Paris", optionally after ':'), whose current rule is read from the footer of its file
//   in the zone database ($TZDIR or /usr/share/zoneinfo); past rule changes of that zone are not kept.
// Anything else (also an empty text) is UTC, as the C library takes an unreadable TZ.
// Instances are immutable: share them between threads freely.
class TimeZone {
 public:
  // The zone of text.
  static std::shared_ptr<const TimeZone> FromText(const std::string& text);
  // The zone the C library had when the process started (localtime_r; the environment is never changed).
  static std::shared_ptr<const TimeZone> System();

  // Local calendar fields of seconds since the epoch (tm_isdst and tm_gmtoff set); false when out of range.
  bool ToLocal(int64_t seconds, struct tm* out) const;
  // The text the zone was made from ("" for the system zone).
  const std::string& Text() const { return text_; }

  struct Rule {
    char kind = 'M';  // 'M' month/week/day, 'J' day 1-365 without leap day, 'D' day 0-365
    int month = 0;
    int week = 0;
    int day = 0;
    int32_t time = 7200;  // seconds after local midnight
  };

  TimeZone() = default;

 private:
  bool Parse(const std::string& text);
  bool ParsePosix(const std::string& text);
  // Seconds since the epoch (UTC) at which rule falls in year, given the offset east in force before it.
  int64_t TransitionUtc(const Rule& rule, int year, int32_t eastBefore) const;

  std::string text_;
  bool system_ = false;
  bool hasDst_ = false;
  int32_t stdEast_ = 0;  // seconds east of UTC
  int32_t dstEast_ = 0;
  Rule start_;
  Rule end_;
};
