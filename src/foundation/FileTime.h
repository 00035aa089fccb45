// FileTime: a 64-bit count of 100 ns intervals since 1601-01-01, as the folder search reports modification times.
// A file's time carries the device's local wall-clock time of its modification (TimeZone::Local), stored as if it
// were UTC.
#pragma once

#include <cstdint>
#include <ctime>

#include "foundation/SystemDateTime.h"

struct FileTime {
  uint32_t low;
  uint32_t high;

  uint64_t Value() const { return (static_cast<uint64_t>(high) << 32) | low; }
  static FileTime FromValue(uint64_t v) {
    return FileTime{static_cast<uint32_t>(v & 0xFFFFFFFFu), static_cast<uint32_t>(v >> 32)};
  }
};

// The file time of 1970-01-01 00:00:00.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ULL;

// Calendar fields in 16 bits; `unused` is neither read nor written by the conversions.
struct PackedTime {
  uint16_t year;
  uint16_t month;
  uint16_t unused;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
};

// Seconds since 1970 to a file time; false (out untouched) for a time before 1601.
bool SecondsToFileTime(int64_t seconds, FileTime* out);
// Record to file time by the calendar rule; false when the seconds come out as -1 (out untouched).
bool DateTimeToFileTime(const SystemDateTime& dt, FileTime* out);
bool PackedTimeToFileTime(const PackedTime& pt, FileTime* out);
// File time to record (fields as stored, millisecond from the sub-second part); false when it does not fit.
bool FileTimeToDateTime(const FileTime& ft, SystemDateTime* out);
// A time value into the device's local calendar fields (year, month 1-12, day, hour, minute, second).
void SecondsToPackedTime(time_t t, PackedTime* out);
// Broken-down fields (month from 0, year from 1900) plus an hour offset, to seconds by the calendar rule.
int64_t TimeFieldsToSeconds(const struct tm& fields, int offsetHours);
// Size and modification time (local wall-clock) of a file; false, outputs untouched, when its status
// cannot be read.
bool GetFileTimes(const char* path, int64_t* size, FileTime* fileTime);
