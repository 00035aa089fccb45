// SystemDateTime: a plain UTC date-time record (seven ints) with clock, difference, add and text operations.
// All field-to-seconds arithmetic goes through one calendar rule on 64-bit seconds; the wall clock goes through Env::Clock().
#pragma once

#include <cstdint>

struct SystemDateTime {
  int32_t year;         // four digits
  int32_t month;        // 1 to 12
  int32_t day;          // 1 to 31
  int32_t hour;         // 0 to 23
  int32_t minute;
  int32_t second;
  int32_t millisecond;  // 0 to 999

  // this minus other in whole seconds (milliseconds ignored).
  int64_t DiffSeconds(const SystemDateTime& other) const;
  // this minus other in milliseconds.
  int64_t DiffMilliseconds(const SystemDateTime& other) const;
  // out = this minus / plus n seconds; the millisecond is copied. Always true.
  bool SubtractSeconds(int64_t n, SystemDateTime* out) const;
  bool AddSeconds(int64_t n, SystemDateTime* out) const;
  // out = this plus n milliseconds, carrying into the seconds. Always true.
  bool AddMilliseconds(uint32_t n, SystemDateTime* out) const;
};

// Seconds since 1970-01-01 00:00:00 UTC of the calendar fields (Gregorian calendar). A month outside
// 1-12 is carried into the year; other fields are not checked.
int64_t DateTimeFieldsToSeconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                int64_t second);
// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12); the day is not checked, so day 0 is the
// last day of the month before.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
// The date of a count of days since 1970-01-01.
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day);
// The calendar fields of a count of seconds since 1970 (millisecond 0); false when the year does not fit.
bool SecondsToDateTime(int64_t seconds, SystemDateTime* out);

// The years a client may set the device's clock to.
constexpr int kClockFirstYear = 1970;
constexpr int kClockLastYear = 2099;
// Gregorian leap year.
bool IsLeapYear(int64_t year);
// Days of that month in that year; 0 for a month outside 1-12.
int DaysInMonth(int64_t year, int month);
// The one judge of a date and time a client asks the clock to take (every protocol and command): a year from
// kClockFirstYear to kClockLastYear, month 1-12, a day the month has in that year, hour 0-23, minute and second
// 0-59, millisecond 0-999. Nothing is carried: 29 February of a common year or hour 24 is refused, not rolled on.
bool IsValidClockDateTime(const SystemDateTime& when);

// Current UTC time. Always true.
bool GetSystemDateTime(SystemDateTime* out);
// Sets the wall clock to the given UTC time; false when the host refuses.
bool SetSystemDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond);
// Free form of the member, kept for callers that hold two records.
int64_t DiffMilliseconds(const SystemDateTime& a, const SystemDateTime& b);
bool SystemDateTimeEquals(SystemDateTime a, SystemDateTime b);
// Weekday of the current UTC date: 0 Monday ... 6 Sunday.
int GetWeekday();
// Weekday of a record's date: 0 Monday ... 6 Sunday.
int WeekdayOf(const SystemDateTime& dt);

// Text forms. The out buffers are the caller's: at least 20 characters for the date-time forms,
// 12 for the others. A NUL separator means no separator.
bool FormatTimeText(SystemDateTime dt, char separator, char* out);
bool FormatTimeMsText(SystemDateTime dt, char separator, char* out);
bool FormatDateText(SystemDateTime dt, bool yearFirst, char separator, char* out);
bool FormatDateDayFirstText(SystemDateTime dt, char separator, char* out);
bool FormatDateTimeText(SystemDateTime dt, bool yearFirst, char* out);
bool FormatDateTimeDayFirstText(SystemDateTime dt, char* out);

// Parse "YYYY?MM?DD?hh?mm?ss" and "DD?MM?YYYY?hh?mm?ss" (19 characters, '?' any character): every
// digit position must hold a digit and the fields must lie in 2000-2050, 1-12, 1-31, <24, <60, <60.
// On success out gets the fields with millisecond 0; on failure out is untouched.
bool ParseDateTimeYearFirst(const char* text, SystemDateTime* out);
bool ParseDateTimeDayFirst(const char* text, SystemDateTime* out);

// Value of a decimal digit character; 10 for anything else.
int DigitValue(char c);
