/*
 * Writes the clock's time as fixed-width text, and turns such text back into fields and then into
 * epoch milliseconds. ParseVnxDateTime does the checking; VnxDateTimeToEpochMs takes its fields as
 * they are, so unchecked ones should not be handed to it.
 */
#include "messaging/VnxDateTime.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/Env.h"
#include "foundation/TimeZone.h"

namespace {

std::string Format(bool local) {
  const int64_t ns = Env::Clock().RealtimeNs();
  const time_t seconds = static_cast<time_t>(ns / 1000000000LL);
  // The remainder drops the whole seconds: 1234567890 ns gives second 1 and millisecond 234.
  const int millisecond = static_cast<int>((ns / 1000000LL) % 1000);
  struct tm fields = {};
  if (local) {
    TimeZone::LocalFields(static_cast<int64_t>(seconds), &fields);
  } else {
    gmtime_r(&seconds, &fields);
  }
  char text[96];
  std::snprintf(text, sizeof text, "%.4d/%.2d/%.2d %.2d:%.2d:%.2d.%.3d", fields.tm_year + 1900, fields.tm_mon + 1,
                fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, millisecond);
  return text;
}

// Digits at [first, first + count) (0-based) as a number; false when one is no digit.
bool Digits(const char* text, int first, int count, int* value) {
  *value = 0;
  for (int i = first; i < first + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string CurrentUtcDateTimeText() { return Format(false); }

std::string CurrentLocalDateTimeText() { return Format(true); }

bool ParseVnxDateTime(const char* text, SystemDateTime* out) {
  // Covers index 18, the last one the six mandatory fields read.
  if (text == nullptr || std::strlen(text) < 19) return false;
  SystemDateTime when{};
  if (!Digits(text, 0, 4, &when.year) || !Digits(text, 5, 2, &when.month) || !Digits(text, 8, 2, &when.day) ||
      !Digits(text, 11, 2, &when.hour) || !Digits(text, 14, 2, &when.minute) || !Digits(text, 17, 2, &when.second)) {
    return false;
  }
  when.millisecond = 0;
  // Only a three-digit fraction counts: a text ending in ".5" has 21 characters and gives 0
  // milliseconds.
  if (std::strlen(text) == 23 && !Digits(text, 20, 3, &when.millisecond)) return false;
  // The caller's value is written only after the last check, so a refused text leaves it
  // unchanged.
  if (!IsValidClockDateTime(when)) return false;
  *out = when;
  return true;
}

int64_t VnxDateTimeToEpochMs(const SystemDateTime& when, bool local) {
  int64_t seconds = DateTimeFieldsToSeconds(when.year, when.month, when.day, when.hour, when.minute, when.second);
  // Replaces the seconds, until here counted as if the fields were UTC, with the zone's.
  if (local && !TimeZone::LocalSeconds(seconds, &seconds)) return -1;
  return seconds * 1000 + when.millisecond;
}
