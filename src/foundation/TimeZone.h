// A time zone as an immutable value: converts between instants and local calendar fields without the process
// environment, so a zone can change while other threads convert (setenv/tzset would race them). The device's
// local times all go through the one zone of Local(), which the time settings set; the process's TZ is never read.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Accepted texts, as the C library's TZ variable:
//   a POSIX rule "std offset [dst [offset] [,start[/time],end[/time]]]", names alphabetic (3 or more) or
//   quoted in <>, offsets [+-]hh[:mm[:ss]] west of UTC ("CET-1CEST,M3.5.0,M10.5.0/3", "UTC-05:30", "EST5");
//   dates Mm.w.d, Jn (1-365, no leap day) or n (0-365); a dst without rules follows M3.2.0,M11.1.0;
//   a zone name ("Europe/Paris", optionally after ':'), whose current rule is read from the footer of its file
//   in the zone database (DatabaseFolder); past rule changes of that zone are not kept. A name is the database's
//   own: parts of [A-Za-z0-9._+-] joined by '/', at most kMaxNameLength bytes, no leading '/', no "." or ".."
//   part; only a regular file of at most kMaxFileBytes inside the folder is read (CheckedPath), never a pipe, a
//   device or a link out of it, so a text never names another file nor makes its reader wait.
// Anything else (also an empty text) is UTC, as the C library takes an unreadable TZ.
// Instances are immutable: share them between threads freely.
class TimeZone {
 public:
  static constexpr size_t kMaxNameLength = 64;
  static constexpr int64_t kMaxFileBytes = 64 * 1024;
  // The zone database: "/usr/share/zoneinfo" under the root prefix.
  static std::string DatabaseFolder();

  // The zone of text.
  static std::shared_ptr<const TimeZone> FromText(const std::string& text);

  // The zone of the device's local times: the one its time settings hold ("UTC-00:00", their default, until they
  // set another). Parsed once per change, so a conversion costs no parse. Any thread.
  static std::shared_ptr<const TimeZone> Local();
  // Makes text (see FromText) / zone the zone of the device's local times, for every thread from then on.
  static void SetLocal(const std::string& text);
  static void SetLocal(std::shared_ptr<const TimeZone> zone);
  // The two conversions every local time of the device goes through: Local()->ToLocal and Local()->WallToUtc.
  static bool LocalFields(int64_t seconds, struct tm* out);
  static bool LocalSeconds(int64_t wall, int64_t* out);

  // Local calendar fields of seconds since the epoch (tm_isdst and tm_gmtoff set); false when out of range.
  bool ToLocal(int64_t seconds, struct tm* out) const;
  // Seconds since the epoch of a local wall-clock reading, given as the seconds its fields make counted as if they
  // were UTC (DateTimeFieldsToSeconds). A time the clocks skip when they are put forward is read with the offset in
  // force before the change (02:30 of a skipped hour is 03:30 of the new time), one they pass twice as its first
  // occurrence. False when out of range.
  bool WallToUtc(int64_t wall, int64_t* out) const;
  // Whether the text named a zone (false: UTC stands in for it).
  bool Named() const { return named_; }
  // Seconds east of UTC of the zone's standard time (0 for UTC standing in).
  int32_t StandardEast() const { return stdEast_; }
  // The text the zone was made from.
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
  bool named_ = false;
  bool hasDst_ = false;
  int32_t stdEast_ = 0;  // seconds east of UTC
  int32_t dstEast_ = 0;
  Rule start_;
  Rule end_;
};
