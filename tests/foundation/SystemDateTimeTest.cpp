/*
 * Tests the calendar arithmetic, the clock access and the text forms of SystemDateTime. Calendar
 * results are compared with known Unix seconds and with the C library, and most conversions are
 * run in both directions so that an error on one side shows. Tests that need a current time
 * install a ManualTimeSource through ScopedClock, and the functions then read and set that clock.
 * Output values are often filled with a marker date beforehand to prove that a refused call leaves
 * them alone.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "TempRoot.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/SystemDateTime.h"

namespace {

// Only the milliseconds have a default, so a table row without a seventh number means a whole
// second.
SystemDateTime Dt(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return SystemDateTime{y, mo, d, h, mi, s, ms};
}

// Used for failure messages. snprintf bounds the text, because some cases carry years of eleven
// characters.
std::string Show(const SystemDateTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

constexpr int64_t kNsPerSecond = 1000000000LL;

}  // namespace

TEST(SystemDateTimeCalendar, KnownDatesGiveTheirUnixSeconds) {
  struct Case {
    SystemDateTime dt;
    int64_t seconds;
  } cases[] = {
      {Dt(1970, 1, 1, 0, 0, 0), 0},
      {Dt(1969, 12, 31, 23, 59, 59), -1},
      {Dt(2000, 3, 1, 0, 0, 0), 951868800},
      {Dt(2024, 2, 29, 12, 0, 0), 1709208000},
      {Dt(2038, 1, 19, 3, 14, 8), 2147483648LL},       // one past the 32-bit limit
      {Dt(2100, 3, 1, 0, 0, 0), 4107542400LL},         // 2100 is not a leap year
      {Dt(2106, 2, 7, 6, 28, 16), 4294967296LL},       // past the unsigned 32-bit limit
      {Dt(2400, 2, 29, 0, 0, 0), 13574563200LL},
      {Dt(1900, 1, 1, 0, 0, 0), -2208988800LL},
  };
  for (const Case& c : cases) {
    // The difference to the epoch is the Unix time itself. The second before it must give -1, and
    // the way back must land on the last second of 1969-12-31; a division cut toward zero would
    // place it on day 0.
    EXPECT_EQ(c.dt.DiffSeconds(Dt(1970, 1, 1, 0, 0, 0)), c.seconds) << Show(c.dt);
    SystemDateTime back{};
    ASSERT_TRUE(SecondsToDateTime(c.seconds, &back));
    EXPECT_TRUE(SystemDateTimeEquals(back, c.dt)) << Show(back) << " for " << Show(c.dt);
  }
}

// The step is 60481 seconds, one more than 0.7 days. With 60480 the time of day would repeat after
// ten steps; the extra second shifts it, so the walk does reach each second of a day.
TEST(SystemDateTimeCalendar, AgreesWithTheCLibraryOverFiveCenturies) {
  // A step of 0.7 days visits every time of day and every kind of year between 1900 and 2400.
  for (int64_t s = -2208988800LL; s < 13600000000LL; s += 60481) {
    time_t t = static_cast<time_t>(s);
    struct tm expected {};
    ASSERT_NE(gmtime_r(&t, &expected), nullptr);
    SystemDateTime got{};
    ASSERT_TRUE(SecondsToDateTime(s, &got));
    // struct tm counts years from 1900 and months from 0, hence the two offsets.
    ASSERT_EQ(got.year, expected.tm_year + 1900) << s;
    ASSERT_EQ(got.month, expected.tm_mon + 1) << s;
    ASSERT_EQ(got.day, expected.tm_mday) << s;
    ASSERT_EQ(got.hour * 3600 + got.minute * 60 + got.second,
              expected.tm_hour * 3600 + expected.tm_min * 60 + expected.tm_sec)
        << s;
    // The inverse must return exactly the second that the loop started from.
    ASSERT_EQ(DateTimeFieldsToSeconds(got.year, got.month, got.day, got.hour, got.minute, got.second), s);
  }
}

// Month 0 is December of the year before, and month -23 of 2024 lies 24 months before January
// 2024, so it is January 2022.
TEST(SystemDateTimeCalendar, MonthOutsideTheYearCarriesIntoTheYear) {
  EXPECT_EQ(DateTimeFieldsToSeconds(2023, 13, 1, 0, 0, 0), DateTimeFieldsToSeconds(2024, 1, 1, 0, 0, 0));
  EXPECT_EQ(DateTimeFieldsToSeconds(2024, 0, 1, 0, 0, 0), DateTimeFieldsToSeconds(2023, 12, 1, 0, 0, 0));
  EXPECT_EQ(DateTimeFieldsToSeconds(2024, -23, 1, 0, 0, 0), DateTimeFieldsToSeconds(2022, 1, 1, 0, 0, 0));
}

// The one judge of a client's date: every field as it stands, nothing carried into the next.
TEST(SystemDateTimeClientDate, RefusesWhatNoCalendarOrClockHas) {
  // The rows mostly pair an accepted date with a close neighbour that must be refused. The last
  // row uses the smallest and largest int as years, which the check must turn down like any other
  // year outside the range.
  struct Case {
    SystemDateTime when;
    bool ok;
  } cases[] = {
      {Dt(2030, 2, 28, 12, 0, 0), true},          {Dt(2030, 2, 29, 12, 0, 0), false},   // common year
      {Dt(2032, 2, 29, 12, 0, 0), true},          {Dt(2100, 2, 29, 0, 0, 0), false},    // leap; past the range
      {Dt(2000, 2, 29, 0, 0, 0), true},           {Dt(2033, 2, 29, 0, 0, 0), false},
      {Dt(2031, 4, 30, 0, 0, 0), true},           {Dt(2031, 4, 31, 0, 0, 0), false},    // past the month's end
      {Dt(2031, 12, 31, 23, 59, 59, 999), true},  {Dt(2031, 1, 0, 0, 0, 0), false},     // day 0
      {Dt(2031, 0, 15, 0, 0, 0), false},          {Dt(2031, 13, 15, 0, 0, 0), false},   // month 0, 13
      {Dt(2031, 1, 15, 24, 0, 0), false},         {Dt(2031, 1, 15, 23, 60, 0), false},  // hour 24, minute 60
      {Dt(2031, 1, 15, 23, 0, 60), false},        {Dt(2031, 1, 15, 0, 0, 0, 1000), false},
      {Dt(2031, 1, 15, -1, 0, 0), false},         {Dt(2031, 1, 15, 0, 0, 0, -1), false},
      {Dt(1970, 1, 1, 0, 0, 0), true},            {Dt(1969, 12, 31, 23, 59, 59), false},  // the clock's range
      {Dt(2099, 12, 31, 23, 59, 59, 999), true},  {Dt(2100, 1, 1, 0, 0, 0), false},
      {Dt(-2147483647 - 1, 1, 1, 0, 0, 0), false}, {Dt(2147483647, 1, 1, 0, 0, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidClockDateTime(c.when), c.ok) << Show(c.when);
}

// Every day of the clock's range, and the day after each month's last, against the C library's calendar.
TEST(SystemDateTimeClientDate, MonthLengthsAgreeWithTheCLibrary) {
  for (int year = kClockFirstYear; year <= kClockLastYear; ++year) {
    for (int month = 1; month <= 12; ++month) {
      // No month has a day 32, so the loop tests at least one day past the end of each month.
      for (int day = 1; day <= 32; ++day) {
        struct tm fields = {};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = 12;
        // timegm carries surplus days into the next month: 30 February comes back as 1 or 2 March.
        // A day is therefore real exactly when month and day return unchanged.
        const time_t t = timegm(&fields);
        struct tm back = {};
        gmtime_r(&t, &back);
        const bool real = back.tm_mon == month - 1 && back.tm_mday == day;
        ASSERT_EQ(IsValidClockDateTime(Dt(year, month, day, 12, 0, 0)), real) << year << "-" << month << "-" << day;
      }
    }
  }
  // A month outside 1 to 12 has no days; the function returns 0 instead of carrying into another
  // year.
  EXPECT_EQ(DaysInMonth(2030, 0), 0);
  EXPECT_EQ(DaysInMonth(2030, 13), 0);
}

TEST(SystemDateTimeArithmetic, AddSecondsCrossesDayMonthYearAndLeapBoundaries) {
  // Each row is used twice, adding to reach the second date and subtracting to return to the
  // first. The milliseconds must pass through unchanged. Ten times 365 days from 2038-01-01 end on
  // 2047-12-30, two days short of ten years, because 2040 and 2044 have leap days.
  struct Case {
    SystemDateTime from;
    int64_t seconds;
    SystemDateTime to;
  } cases[] = {
      {Dt(2024, 2, 29, 12, 0, 0, 250), 43200, Dt(2024, 3, 1, 0, 0, 0, 250)},
      {Dt(2023, 2, 28, 23, 59, 59, 1), 1, Dt(2023, 3, 1, 0, 0, 0, 1)},
      {Dt(2024, 2, 28, 23, 59, 59, 1), 1, Dt(2024, 2, 29, 0, 0, 0, 1)},
      {Dt(2100, 2, 28, 23, 59, 59), 1, Dt(2100, 3, 1, 0, 0, 0)},
      {Dt(2023, 12, 31, 23, 59, 59), 1, Dt(2024, 1, 1, 0, 0, 0)},
      {Dt(2038, 1, 19, 3, 14, 7), 1, Dt(2038, 1, 19, 3, 14, 8)},
      {Dt(2038, 1, 1, 0, 0, 0), 86400LL * 365 * 10, Dt(2047, 12, 30, 0, 0, 0)},
      {Dt(2024, 4, 30, 12, 0, 0), 86400 * 31, Dt(2024, 5, 31, 12, 0, 0)},
      {Dt(2024, 3, 1, 0, 0, 0), -1, Dt(2024, 2, 29, 23, 59, 59)},
  };
  for (const Case& c : cases) {
    SystemDateTime got{};
    ASSERT_TRUE(c.from.AddSeconds(c.seconds, &got));
    EXPECT_TRUE(SystemDateTimeEquals(got, c.to)) << Show(c.from) << " + " << c.seconds << " = " << Show(got);
    SystemDateTime back{};
    ASSERT_TRUE(c.to.SubtractSeconds(c.seconds, &back));
    EXPECT_TRUE(SystemDateTimeEquals(back, c.from)) << Show(back);
  }
}

TEST(SystemDateTimeArithmetic, DifferencesInSecondsAndMilliseconds) {
  // 1.050 s minus 0.900 s is 150 ms: the seconds differ by one while the millisecond fields differ
  // by -850.
  EXPECT_EQ(Dt(2024, 1, 1, 10, 0, 1, 50).DiffMilliseconds(Dt(2024, 1, 1, 10, 0, 0, 900)), 150);
  EXPECT_EQ(Dt(2024, 1, 1, 10, 0, 0, 900).DiffMilliseconds(Dt(2024, 1, 1, 10, 0, 1, 50)), -150);
  const SystemDateTime t = Dt(2031, 7, 4, 1, 2, 3, 456);
  EXPECT_EQ(t.DiffMilliseconds(t), 0);
  EXPECT_EQ(DiffMilliseconds(t, t), 0);
  // Far beyond the 24 days that 32 bits hold, and across 2038.
  EXPECT_EQ(Dt(2040, 1, 1, 0, 0, 0, 1).DiffMilliseconds(Dt(2000, 1, 1, 0, 0, 0, 0)), 1262304000000LL + 1);
  EXPECT_EQ(Dt(2039, 3, 1, 0, 0, 0).DiffSeconds(Dt(2039, 2, 28, 0, 0, 0)), 86400);
  // 2040 is a leap year, so 29 February adds a second day compared with the line above.
  EXPECT_EQ(Dt(2040, 3, 1, 0, 0, 0).DiffSeconds(Dt(2040, 2, 28, 0, 0, 0)), 2 * 86400);
  // DiffSeconds leaves the milliseconds out: 999 ms apart within one second counts as 0.
  EXPECT_EQ(Dt(2024, 5, 6, 7, 8, 9, 999).DiffSeconds(Dt(2024, 5, 6, 7, 8, 9, 0)), 0);
}

TEST(SystemDateTimeArithmetic, AddMillisecondsCarriesIntoTheSeconds) {
  SystemDateTime got{};
  // 500 + 999 = 1499 ms, which is one carried second and 499 ms, and that second rolls the year
  // over.
  ASSERT_TRUE(Dt(2023, 12, 31, 23, 59, 59, 500).AddMilliseconds(999, &got));
  EXPECT_TRUE(SystemDateTimeEquals(got, Dt(2024, 1, 1, 0, 0, 0, 499))) << Show(got);
  // 500 + 499 = 999 ms is the largest sum that carries nothing.
  ASSERT_TRUE(Dt(2023, 12, 31, 23, 59, 59, 500).AddMilliseconds(499, &got));
  EXPECT_TRUE(SystemDateTimeEquals(got, Dt(2023, 12, 31, 23, 59, 59, 999))) << Show(got);
  ASSERT_TRUE(Dt(2024, 2, 28, 0, 0, 0, 0).AddMilliseconds(86400u * 1000u + 7u, &got));
  EXPECT_TRUE(SystemDateTimeEquals(got, Dt(2024, 2, 29, 0, 0, 0, 7))) << Show(got);
}

TEST(SystemDateTimeClock, ReadsAndSetsTheWallClockThroughTheTimeSource) {
  // 2040-06-15 08:30:05.123 UTC, past the 32-bit limit.
  const int64_t seconds = DateTimeFieldsToSeconds(2040, 6, 15, 8, 30, 5);
  // The clock stands at 123456789 ns past the second; reading it cuts this to 123 ms.
  ManualTimeSource clock(seconds * kNsPerSecond + 123456789LL);
  ScopedClock scoped(&clock);
  SystemDateTime now{};
  ASSERT_TRUE(GetSystemDateTime(&now));
  EXPECT_TRUE(SystemDateTimeEquals(now, Dt(2040, 6, 15, 8, 30, 5, 123))) << Show(now);

  // Setting goes to the installed ManualTimeSource, so the machine's own clock is not touched. The
  // 678 ms must arrive as 678000000 ns.
  ASSERT_TRUE(SetSystemDateTime(2039, 1, 2, 3, 4, 5, 678));
  EXPECT_EQ(clock.RealtimeNs(), DateTimeFieldsToSeconds(2039, 1, 2, 3, 4, 5) * kNsPerSecond + 678000000LL);
  ASSERT_TRUE(GetSystemDateTime(&now));
  EXPECT_TRUE(SystemDateTimeEquals(now, Dt(2039, 1, 2, 3, 4, 5, 678))) << Show(now);

  // Beyond what the nanosecond clock holds: refused, the clock unchanged.
  EXPECT_FALSE(SetSystemDateTime(3000, 1, 1, 0, 0, 0, 0));
  // The largest int year checks that the range test itself copes with a value far beyond any the
  // clock can hold.
  EXPECT_FALSE(SetSystemDateTime(2147483647, 12, 31, 23, 59, 59, 999));
  ASSERT_TRUE(GetSystemDateTime(&now));
  EXPECT_TRUE(SystemDateTimeEquals(now, Dt(2039, 1, 2, 3, 4, 5, 678))) << Show(now);
}

TEST(SystemDateTimeArithmetic, ExtremeFieldsAndCountsDoNotOverflow) {
  const SystemDateTime far = Dt(2147483647, 12, 31, 23, 59, 59, 999);
  // Written as a subtraction because 2147483648 does not fit an int, so its negation could not be
  // the int minimum.
  const SystemDateTime early = Dt(-2147483647 - 1, 1, 1, 0, 0, 0, 0);
  // The two dates lie about 4.3 billion years apart, more milliseconds than 64 bits hold, so only
  // the sign of the result is checked.
  EXPECT_GT(far.DiffMilliseconds(early), 0);
  EXPECT_LT(early.DiffMilliseconds(far), 0);
  SystemDateTime out = Dt(1, 1, 1, 1, 1, 1, 1);
  // These calls return true even though nothing can be represented; only the untouched marker in
  // out shows it.
  EXPECT_TRUE(far.AddSeconds(INT64_MAX, &out));
  // INT64_MIN has no positive counterpart in 64 bits, so subtracting it cannot be done by negating
  // the count and adding.
  EXPECT_TRUE(far.SubtractSeconds(INT64_MIN, &out));
  EXPECT_TRUE(early.SubtractSeconds(INT64_MAX, &out));
  EXPECT_TRUE(SystemDateTimeEquals(out, Dt(1, 1, 1, 1, 1, 1, 1)));  // no representable result: untouched
}

TEST(SystemDateTimeClock, WeekdayStartsOnMonday) {
  // The epoch was a Thursday, number 3 when Monday is 0. 1969-12-28 is day -4, and -4 + 3 = -1 has
  // to wrap to 6 and not stay negative.
  struct Case {
    SystemDateTime date;
    int weekday;
  } cases[] = {
      {Dt(2024, 3, 3, 23, 59, 59), 6},  // Sunday
      {Dt(2024, 3, 4, 0, 0, 0), 0},     // Monday
      {Dt(1970, 1, 1, 12, 0, 0), 3},    // Thursday
      {Dt(2038, 1, 19, 3, 14, 8), 1},   // Tuesday
      {Dt(1969, 12, 28, 0, 0, 0), 6},   // Sunday before the epoch
  };
  for (const Case& c : cases) {
    ManualTimeSource clock(c.date.DiffSeconds(Dt(1970, 1, 1, 0, 0, 0)) * kNsPerSecond);
    // Declared after the clock it points to, so it is destroyed first, and each pass installs its
    // own clock.
    ScopedClock scoped(&clock);
    EXPECT_EQ(GetWeekday(), c.weekday) << Show(c.date);
  }
}

TEST(SystemDateTimeText, FixedFormsOfDateAndTime) {
  const SystemDateTime t = Dt(2023, 7, 4, 5, 6, 7, 8);
  char out[32];
  // The formatting call is an argument, so it has already filled out when the comparison runs.
  auto check = [&](bool ok, const char* expected) {
    EXPECT_TRUE(ok);
    EXPECT_STREQ(out, expected);
  };
  check(FormatDateText(t, true, '-', out), "2023-07-04");
  check(FormatDateText(t, false, '/', out), "04/07/2023");
  // A null character as separator means no separator at all; it is not written, as it would end
  // the text early.
  check(FormatDateText(t, true, '\0', out), "20230704");
  check(FormatDateText(t, false, '\0', out), "04072023");
  check(FormatDateDayFirstText(t, '.', out), "04.07.2023");
  check(FormatTimeText(t, ':', out), "05:06:07");
  check(FormatTimeText(t, '\0', out), "050607");
  // The 8 milliseconds appear with two digits, as 08.
  check(FormatTimeMsText(t, ':', out), "05:06:07:08");
  check(FormatTimeMsText(t, '\0', out), "05060708");
  check(FormatDateTimeText(t, true, out), "2023/07/04 05:06:07");
  check(FormatDateTimeText(t, false, out), "04/07/2023 05:06:07");
  check(FormatDateTimeDayFirstText(t, out), "04/07/2023 05:06:07");
}

TEST(SystemDateTimeText, FieldsOutOfRangeStayWithinTheDocumentedBuffer) {
  // Each field needs eleven characters as text, far more than its normal width. What the cut text
  // says does not matter, only that it fills the buffer up to the terminator: 11 of 12 bytes, and
  // 19 of 20.
  const SystemDateTime wild = Dt(-2000000000, -2000000000, -2000000000, -2000000000, -2000000000, -2000000000,
                                 -2000000000);
  char shortForm[12];
  char longForm[20];
  FormatTimeMsText(wild, ':', shortForm);
  EXPECT_EQ(std::string(shortForm).size(), 11u);
  FormatDateText(wild, true, '-', shortForm);
  EXPECT_EQ(std::string(shortForm).size(), 11u);
  FormatDateTimeText(wild, false, longForm);
  EXPECT_EQ(std::string(longForm).size(), 19u);
}

TEST(SystemDateTimeText, ParseYearFirstAndDayFirst) {
  // The fields are read at fixed positions, and the characters between them are ignored, as is
  // text after the nineteenth character. Years 1999 and 2051 fall outside the accepted range. Read
  // day first, the last row gives day 20 and then "9-" as month, which is not a number.
  struct Case {
    const char* text;
    bool yearFirst;
    bool ok;
    SystemDateTime expected;
  } cases[] = {
      {"2019-12-31 23:59:59", true, true, Dt(2019, 12, 31, 23, 59, 59)},
      {"2019x12x31x23x59x59", true, true, Dt(2019, 12, 31, 23, 59, 59)},
      {"2019-12-31 23:59:59.999 and more", true, true, Dt(2019, 12, 31, 23, 59, 59)},
      {"2019112131223159459", true, true, Dt(2019, 12, 31, 23, 59, 59)},  // any character at separators
      {"31/12/2019 23:59:59", false, true, Dt(2019, 12, 31, 23, 59, 59)},
      {"1999-12-31 23:59:59", true, false, {}},
      {"2051-01-01 00:00:00", true, false, {}},
      {"2019-13-01 00:00:00", true, false, {}},
      {"2019-00-01 00:00:00", true, false, {}},
      {"2019-01-32 00:00:00", true, false, {}},
      {"2019-01-00 00:00:00", true, false, {}},
      {"2019-01-01 24:00:00", true, false, {}},
      {"2019-01-01 00:60:00", true, false, {}},
      {"2019-01-01 00:00:60", true, false, {}},
      {"2019-0a-01 00:00:00", true, false, {}},
      {"2019-12-31 23:59:5", true, false, {}},  // 18 characters
      {"", true, false, {}},
      {"2019-12-31 23:59:59", false, false, {}},  // year-first text read day first
  };
  for (const Case& c : cases) {
    // A marker with seven different values, so that a failed parse that had written even one field
    // would show.
    SystemDateTime out = Dt(1, 2, 3, 4, 5, 6, 7);
    const bool ok = c.yearFirst ? ParseDateTimeYearFirst(c.text, &out) : ParseDateTimeDayFirst(c.text, &out);
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_TRUE(SystemDateTimeEquals(out, c.ok ? c.expected : Dt(1, 2, 3, 4, 5, 6, 7))) << c.text << " " << Show(out);
  }
  SystemDateTime out{};
  EXPECT_FALSE(ParseDateTimeYearFirst(nullptr, &out));
}

TEST(SystemDateTimeText, DigitValue) {
  EXPECT_EQ(DigitValue('0'), 0);
  EXPECT_EQ(DigitValue('9'), 9);
  // 10 stands for "not a digit". The characters / and : are the direct neighbours of 0 and 9 in
  // ASCII, where a range check off by one would fail.
  EXPECT_EQ(DigitValue('a'), 10);
  EXPECT_EQ(DigitValue('/'), 10);
  EXPECT_EQ(DigitValue(':'), 10);
}
