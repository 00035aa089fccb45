/*
 * Converts between calendar fields and a signed 64-bit count of seconds since 1970, and builds the
 * record's arithmetic on that pair. Differences and additions turn records into seconds, work
 * there and, where a record is wanted, come back through SecondsToDateTime; milliseconds travel
 * beside the seconds. The text forms print into a local buffer and are cut to the documented size,
 * while parsing walks a 19-character pattern in step with the text. The clock is read and set in
 * nanoseconds.
 */
#include "foundation/SystemDateTime.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/Env.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Rounds toward minus infinity, where C++ division truncates toward zero: FloorDiv(-1, 86400) is
// -1, the day before 1970, not 0. b must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Fields come from texts and peers: sums and products saturate instead of overflowing.
int64_t SaturatedAdd(int64_t a, int64_t b) {
  int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  // A sum overflows only when both operands have the same sign, so the sign of b alone tells which
  // limit was passed.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t SaturatedMul(int64_t a, int64_t b) {
  int64_t r = 0;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

int64_t RecordSeconds(const SystemDateTime& dt) {
  return DateTimeFieldsToSeconds(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second);
}

// The text forms print into a local buffer first so that fields out of their usual range cannot
// write past the caller's buffer of the documented size.
constexpr size_t kShortFormSize = 12;
constexpr size_t kDateTimeFormSize = 20;

// Copies at most size - 1 characters and adds the terminator. size must be at least 1, or size - 1
// would wrap around.
void CopyCut(const char* text, char* out, size_t size) {
  size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// "a?b?c" with the first and last fields zero-padded to their widths and b to 2; no '?' for a NUL separator.
void PrintThreeFields(int a, int widthA, int b, int c, int widthC, char separator, char* out) {
  char text[64];
  if (separator != '\0') {
    std::snprintf(text, sizeof text, "%0*d%c%02d%c%0*d", widthA, a, separator, b, separator, widthC, c);
  } else {
    std::snprintf(text, sizeof text, "%0*d%02d%0*d", widthA, a, b, widthC, c);
  }
  CopyCut(text, out, kShortFormSize);
}

bool ParseWithTemplate(const char* text, const char* pattern, SystemDateTime* out) {
  // A text shorter than 19 characters is refused before it is indexed; whatever follows the
  // nineteenth is ignored.
  if (text == nullptr || out == nullptr || strnlen(text, 19) < 19) return false;
  int fields[6] = {0, 0, 0, 0, 0, 0};  // year, month, day, hour, minute, second
  for (int i = 0; i < 19; ++i) {
    const char role = pattern[i];
    if (role == '.') continue;
    const int value = DigitValue(text[i]);
    if (value > 9) return false;
    // Each role letter is followed by as many of its own letters as it has digits left.
    int weight = 1;
    // The first Y of YYYY has three more behind it and weighs 1000, the next 100, so "2024" adds
    // up as 2000 + 0 + 20 + 4.
    for (int k = i + 1; k < 19 && pattern[k] == role; ++k) weight *= 10;
    // The letter's place in this string is its index in fields, so both patterns fill the same
    // order. Case matters: M is the month, m the minute.
    const int index = static_cast<int>(std::strchr("YMDhms", role) - "YMDhms");
    fields[index] += value * weight;
  }
  // The day is checked against 31 only, so 30 February passes here; IsValidClockDateTime knows the
  // length of each month.
  if (fields[0] < 2000 || fields[0] > 2050 || fields[1] < 1 || fields[1] > 12 || fields[2] < 1 ||
      fields[2] > 31 || fields[3] >= 24 || fields[4] >= 60 || fields[5] >= 60) {
    return false;
  }
  *out = SystemDateTime{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], 0};
  return true;
}

}  // namespace

int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Years are counted from 1 March, which puts the leap day at the very end; January and February
  // therefore belong to the year before.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April
  // (1), 61 for May (2).
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 itself the era is 4, yearOfEra 369 and dayOfEra 135080: 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

// Undoes DaysFromCivil step by step, again with years that start in March; the last two lines turn
// the result back into January-based months and years.
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t dayOfEra = days - era * 146097;
  // Takes the leap days out before dividing by 365, so the last day of a leap year stays in its
  // year. Day 146096, the last of an era, gives (146096 - 100 + 4 - 1) / 365 = 399, not 400.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula: day 30 gives 152 / 153 = 0 (March), day 31 gives 157 / 153 = 1
  // (April).
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  *day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

int64_t DateTimeFieldsToSeconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                int64_t second) {
  // Carry a month outside 1-12 into the year rather than read past the calendar.
  const int64_t monthIndex = month - 1;
  // Month 13 has index 12, which adds one year and becomes month 1; month 0 has index -1, which
  // takes one year off and becomes month 12.
  year += FloorDiv(monthIndex, 12);
  month = monthIndex - FloorDiv(monthIndex, 12) * 12 + 1;
  return DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool IsValidClockDateTime(const SystemDateTime& when) {
  return when.year >= kClockFirstYear && when.year <= kClockLastYear && when.month >= 1 && when.month <= 12 &&
         when.day >= 1 && when.day <= DaysInMonth(when.year, when.month) && when.hour >= 0 && when.hour <= 23 &&
         when.minute >= 0 && when.minute <= 59 && when.second >= 0 && when.second <= 59 && when.millisecond >= 0 &&
         when.millisecond <= 999;
}

bool SecondsToDateTime(int64_t seconds, SystemDateTime* out) {
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  // The second modulo lifts a negative remainder into 0 to 86399: second -1 gives 86399, which is
  // 23:59:59 on 1969-12-31.
  const int64_t rest = ((seconds % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
  int64_t year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days, &year, &month, &day);
  // The record's year has 32 bits; out is left untouched when the year does not fit.
  if (year < std::numeric_limits<int32_t>::min() || year > std::numeric_limits<int32_t>::max()) return false;
  *out = SystemDateTime{static_cast<int32_t>(year), month, day, static_cast<int32_t>(rest / 3600),
                        static_cast<int32_t>(rest / 60 % 60), static_cast<int32_t>(rest % 60), 0};
  return true;
}

// With 32-bit fields each side stays near 7e16 seconds at most, so the subtraction cannot
// overflow.
int64_t SystemDateTime::DiffSeconds(const SystemDateTime& other) const {
  return RecordSeconds(*this) - RecordSeconds(other);
}

int64_t SystemDateTime::DiffMilliseconds(const SystemDateTime& other) const {
  // Seconds from extreme years no longer fit 64 bits once multiplied by 1000, so the result stops
  // at the int64_t limits.
  return SaturatedAdd(SaturatedMul(DiffSeconds(other), 1000),
                      static_cast<int64_t>(millisecond) - other.millisecond);
}

bool SystemDateTime::SubtractSeconds(int64_t n, SystemDateTime* out) const {
  // The smallest int64_t has no positive counterpart; the largest value stands in for it.
  const int64_t negated = n == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -n;
  return AddSeconds(negated, out);
}

bool SystemDateTime::AddSeconds(int64_t n, SystemDateTime* out) const {
  SystemDateTime result{};
  // out keeps its old contents when the resulting year does not fit. Working on a local record
  // also lets out point to this same object.
  if (SecondsToDateTime(SaturatedAdd(RecordSeconds(*this), n), &result)) {
    result.millisecond = millisecond;
    *out = result;
  }
  return true;
}

bool SystemDateTime::AddMilliseconds(uint32_t n, SystemDateTime* out) const {
  // Widened before adding, since n can reach 4294967295. A millisecond of 900 plus 1250 makes
  // 2150: two seconds are carried and 150 remain.
  const int64_t total = static_cast<int64_t>(millisecond) + n;
  if (total < 1000) {
    *out = *this;
    out->millisecond = static_cast<int32_t>(total);
    return true;
  }
  AddSeconds(total / 1000, out);
  // Has to follow AddSeconds, which copies the old millisecond into out.
  out->millisecond = static_cast<int32_t>(total % 1000);
  return true;
}

bool GetSystemDateTime(SystemDateTime* out) {
  const int64_t ns = Env::Clock().RealtimeNs();
  const int64_t seconds = FloorDiv(ns, 1000000000LL);
  // The result needs no check: 64-bit nanoseconds reach only from about 1677 to 2262, so the year
  // fits.
  SecondsToDateTime(seconds, out);
  // Because seconds was rounded down, the remainder is never negative: -1 ns is second -1 with
  // millisecond 999.
  out->millisecond = static_cast<int32_t>((ns - seconds * 1000000000LL) / 1000000LL);
  return true;
}

bool SetSystemDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  // Fields out of range are rolled on here, not refused: 30 February becomes 1 or 2 March. A
  // caller that wants them refused asks IsValidClockDateTime first.
  const int64_t seconds = DateTimeFieldsToSeconds(year, month, day, hour, minute, second);
  int64_t ns = 0;
  // A time the nanosecond clock cannot hold (beyond the year 2262) is refused like any other.
  if (__builtin_mul_overflow(seconds, 1000000000LL, &ns) ||
      __builtin_add_overflow(ns, static_cast<int64_t>(millisecond) * 1000000LL, &ns)) {
    return false;
  }
  return Env::Clock().SetRealtimeNs(ns);
}

int64_t DiffMilliseconds(const SystemDateTime& a, const SystemDateTime& b) { return a.DiffMilliseconds(b); }

bool SystemDateTimeEquals(SystemDateTime a, SystemDateTime b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.millisecond == b.millisecond;
}

int WeekdayOf(const SystemDateTime& dt) {
  // 1970-01-01 was a Thursday (3 when Monday is 0).
  const int64_t days = FloorDiv(RecordSeconds(dt), kSecondsPerDay);
  // The second modulo covers days before 1970: day -4 gives -1, then 6, a Sunday.
  return static_cast<int>(((days + 3) % 7 + 7) % 7);
}

int GetWeekday() {
  SystemDateTime now{};
  GetSystemDateTime(&now);
  return WeekdayOf(now);
}

bool FormatTimeText(SystemDateTime dt, char separator, char* out) {
  PrintThreeFields(dt.hour, 2, dt.minute, dt.second, 2, separator, out);
  return true;
}

bool FormatTimeMsText(SystemDateTime dt, char separator, char* out) {
  char text[64];
  if (separator != '\0') {
    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d%c%02d", dt.hour, separator, dt.minute, separator, dt.second,
                  separator, dt.millisecond);
  } else {
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d", dt.hour, dt.minute, dt.second, dt.millisecond);
  }
  CopyCut(text, out, kShortFormSize);
  return true;
}

bool FormatDateText(SystemDateTime dt, bool yearFirst, char separator, char* out) {
  if (!yearFirst) return FormatDateDayFirstText(dt, separator, out);
  PrintThreeFields(dt.year, 4, dt.month, dt.day, 2, separator, out);
  return true;
}

bool FormatDateDayFirstText(SystemDateTime dt, char separator, char* out) {
  PrintThreeFields(dt.day, 2, dt.month, dt.year, 4, separator, out);
  return true;
}

bool FormatDateTimeText(SystemDateTime dt, bool yearFirst, char* out) {
  if (!yearFirst) return FormatDateTimeDayFirstText(dt, out);
  char text[96];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", dt.year, dt.month, dt.day, dt.hour, dt.minute,
                dt.second);
  // Fields in their usual ranges fill the buffer exactly: 19 characters and the terminator.
  CopyCut(text, out, kDateTimeFormSize);
  return true;
}

bool FormatDateTimeDayFirstText(SystemDateTime dt, char* out) {
  char text[96];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", dt.day, dt.month, dt.year, dt.hour, dt.minute,
                dt.second);
  CopyCut(text, out, kDateTimeFormSize);
  return true;
}

// The dots in the pattern match any character, so the year-first output of FormatDateTimeText can
// be read back for years 2000 to 2050.
bool ParseDateTimeYearFirst(const char* text, SystemDateTime* out) {
  return ParseWithTemplate(text, "YYYY.MM.DD.hh.mm.ss", out);
}

bool ParseDateTimeDayFirst(const char* text, SystemDateTime* out) {
  return ParseWithTemplate(text, "DD.MM.YYYY.hh.mm.ss", out);
}

// ParseWithTemplate relies on the 10 for a non-digit: its one test for values above 9 rejects such
// characters.
int DigitValue(char c) { return (c >= '0' && c <= '9') ? c - '0' : 10; }
