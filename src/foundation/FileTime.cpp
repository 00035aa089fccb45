/*
 * Converts between seconds since 1970, calendar records and 100 ns ticks since 1601. Both record
 * converters first turn the fields into seconds and then go through SecondsToFileTime, which holds
 * the range checks; FileTimeToDateTime runs the opposite way. GetFileTimes feeds a file's local
 * calendar fields into that same path.
 */
#include "foundation/FileTime.h"

#include <sys/stat.h>

#include "foundation/TimeZone.h"

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kSecondsFrom1601To1970 = static_cast<int64_t>(kFileTimeUnixEpoch / kFileTimeTicksPerSecond);

}  // namespace

bool SecondsToFileTime(int64_t seconds, FileTime* out) {
  // Checked before the cast below, since a negative sum would turn into a huge unsigned count.
  // Second 0 passes and becomes 11644473600, which scales to kFileTimeUnixEpoch.
  if (seconds < -kSecondsFrom1601To1970) return false;
  const uint64_t since1601 = static_cast<uint64_t>(seconds + kSecondsFrom1601To1970);
  // Keeps the multiplication within 64 bits: the largest accepted count is 1844674407370 seconds.
  if (since1601 > UINT64_MAX / kFileTimeTicksPerSecond) return false;
  *out = FileTime::FromValue(since1601 * kFileTimeTicksPerSecond);
  return true;
}

bool DateTimeToFileTime(const SystemDateTime& dt, FileTime* out) {
  const int64_t seconds = DateTimeFieldsToSeconds(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second);
  if (seconds == -1) return false;
  return SecondsToFileTime(seconds, out);
}

bool PackedTimeToFileTime(const PackedTime& pt, FileTime* out) {
  const int64_t seconds = DateTimeFieldsToSeconds(pt.year, pt.month, pt.day, pt.hour, pt.minute, pt.second);
  if (seconds == -1) return false;
  return SecondsToFileTime(seconds, out);
}

bool FileTimeToDateTime(const FileTime& ft, SystemDateTime* out) {
  const uint64_t ticks = ft.Value();
  const int64_t since1601 = static_cast<int64_t>(ticks / kFileTimeTicksPerSecond);
  const uint64_t rest = ticks % kFileTimeTicksPerSecond;
  // Filled apart from out, so a failed conversion leaves the caller's record as it was.
  SystemDateTime result{};
  if (!SecondsToDateTime(since1601 - kSecondsFrom1601To1970, &result)) return false;
  // A millisecond is 10000 ticks and the remainder is cut, not rounded: 1239999 ticks give 123.
  result.millisecond = static_cast<int32_t>(rest / 10000);
  *out = result;
  return true;
}

void SecondsToPackedTime(time_t t, PackedTime* out) {
  struct tm fields {};
  if (!TimeZone::LocalFields(static_cast<int64_t>(t), &fields)) return;
  out->year = static_cast<uint16_t>(fields.tm_year + 1900);
  out->month = static_cast<uint16_t>(fields.tm_mon + 1);
  out->day = static_cast<uint16_t>(fields.tm_mday);
  out->hour = static_cast<uint16_t>(fields.tm_hour);
  out->minute = static_cast<uint16_t>(fields.tm_min);
  out->second = static_cast<uint16_t>(fields.tm_sec);
}

int64_t TimeFieldsToSeconds(const struct tm& fields, int offsetHours) {
  // Widened before adding so that int cannot overflow; hour 23 plus 2 is passed on as 25.
  return DateTimeFieldsToSeconds(static_cast<int64_t>(fields.tm_year) + 1900, static_cast<int64_t>(fields.tm_mon) + 1,
                                 fields.tm_mday, static_cast<int64_t>(fields.tm_hour) + offsetHours, fields.tm_min,
                                 fields.tm_sec);
}

bool GetFileTimes(const char* path, int64_t* size, FileTime* fileTime) {
  struct stat st {};
  if (path == nullptr || stat(path, &st) != 0) return false;
  *size = static_cast<int64_t>(st.st_size);
  // The stored time is the device's local wall-clock time of the modification, counted as if it were UTC.
  struct tm local {};
  // The size is already set, so a failed zone lookup still counts as success and fileTime keeps
  // the caller's value.
  if (!TimeZone::LocalFields(static_cast<int64_t>(st.st_mtime), &local)) return true;
  const int64_t seconds = TimeFieldsToSeconds(local, 0);
  if (seconds != -1) SecondsToFileTime(seconds, fileTime);
  return true;
}
