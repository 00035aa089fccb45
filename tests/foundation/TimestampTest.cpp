/*
 * Checks the conversions between a SystemDateTime and its text forms: the packed run of digits and
 * the separated date-time text. Packing is compared with literal texts and then fed back through
 * unpacking, so the two directions must agree. The parsing tests start from a sentinel value,
 * which shows both that a success fills every field and that a refusal writes nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/Timestamp.h"

namespace {

// Differs from every expected result below, so a field left unwritten or a partial write on
// failure shows up in the comparison.
const SystemDateTime kUntouched{1, 2, 3, 4, 5, 6, 7};

}  // namespace

TEST(Timestamp, PacksSeventeenDigits) {
  char out[kTimestampSize];
  PackTimestamp(2026, 12, 9, 11, 36, 40, 7, out);
  EXPECT_STREQ(out, "20261209113640007");
  PackTimestamp(12345, 1, 2, 3, 4, 5, 1999, out);  // wider values keep their low digits
  EXPECT_STREQ(out, "23450102030405999");
  PackTimestamp(SystemDateTime{2039, 2, 28, 23, 59, 59, 999}, out);
  EXPECT_STREQ(out, "20390228235959999");
}

TEST(Timestamp, RoundTripsThroughUnpack) {
  // The last two lie 2^31 and 2^32 seconds after 1970 in UTC, where a 32-bit count of seconds
  // would overflow.
  const SystemDateTime cases[] = {
      {2026, 12, 9, 11, 36, 40, 7}, {2000, 1, 1, 0, 0, 0, 0}, {2099, 12, 31, 23, 59, 59, 999},
      {2038, 1, 19, 3, 14, 8, 500}, {2106, 2, 7, 6, 28, 16, 1},
  };
  for (const SystemDateTime& dt : cases) {
    char text[kTimestampSize];
    PackTimestamp(dt, text);
    SystemDateTime back = kUntouched;
    ASSERT_TRUE(UnpackTimestamp(text, &back)) << text;
    EXPECT_TRUE(SystemDateTimeEquals(back, dt)) << text;
  }
}

TEST(Timestamp, UnpackReadsTheMillisecondOnlyFromSeventeenCharacters) {
  struct Case {
    const char* text;
    // With 15 or 16 digits the extra ones are ignored, not read as a shorter fraction:
    // "2024022912000012" gives 0, not 12.
    int millisecond;
  } cases[] = {
      {"20240229120000", 0},
      {"202402291200001", 0},
      {"2024022912000012", 0},
      {"20240229120000123", 123},
      {"20240229120000123.jpg", 123},  // a stamp that names a file
  };
  for (const Case& c : cases) {
    SystemDateTime out = kUntouched;
    ASSERT_TRUE(UnpackTimestamp(c.text, &out)) << c.text;
    EXPECT_TRUE(SystemDateTimeEquals(out, SystemDateTime{2024, 2, 29, 12, 0, 0, c.millisecond})) << c.text;
  }
}

TEST(Timestamp, UnpackRejectsShortOrNonDigitTexts) {
  const char* cases[] = {
      "",
      "2024",
      "2024022912000",           // 13 digits: would read past the text
      "2024-02-29 12:00:00",     // separators where digits belong
      "X0240229120000",
      "20240229120O00",          // letter O in the minutes
      "2024022912000 ",
      "20240229120000.jpg",      // millisecond places hold no digits
      "2024022912000012x",
  };
  // From 17 characters on, the last three places must be digits: "20240229120000.jpg" has ".jp"
  // there and is refused, though its first 14 characters alone would pass.
  for (const char* text : cases) {
    SystemDateTime out = kUntouched;
    EXPECT_FALSE(UnpackTimestamp(text, &out)) << text;
    EXPECT_TRUE(SystemDateTimeEquals(out, kUntouched)) << text;
  }
  SystemDateTime out = kUntouched;
  EXPECT_FALSE(UnpackTimestamp(nullptr, &out));
  EXPECT_TRUE(SystemDateTimeEquals(out, kUntouched));
}

TEST(Timestamp, UnpackNeverReadsPastAShortText) {
  // The text ends right after its last character, with nothing readable beyond (AddressSanitizer watches).
  const std::string digits = "2024022912000";
  // The heap block holds 13 digits and the terminator, so reading index 14 already leaves it.
  char* text = new char[digits.size() + 1];
  std::memcpy(text, digits.c_str(), digits.size() + 1);
  SystemDateTime out = kUntouched;
  EXPECT_FALSE(UnpackTimestamp(text, &out));
  delete[] text;
}

TEST(Timestamp, ParseDateTimeNeedsTwentyThreeCharacters) {
  SystemDateTime out = kUntouched;
  ASSERT_TRUE(ParseDateTime("2024-02-29T12:34:56.789", &out));
  EXPECT_TRUE(SystemDateTimeEquals(out, SystemDateTime{2024, 2, 29, 12, 34, 56, 789}));
  // Separators are not compared, and text after the 23rd character is ignored.
  ASSERT_TRUE(ParseDateTime("2024x02x29 12x34x56x789Z", &out));
  EXPECT_TRUE(SystemDateTimeEquals(out, SystemDateTime{2024, 2, 29, 12, 34, 56, 789}));

  // The successful parses above filled it, so the sentinel must be restored before the refusals.
  out = kUntouched;
  EXPECT_FALSE(ParseDateTime("2024-02-29T12:34:56.78", &out));
  EXPECT_FALSE(ParseDateTime(nullptr, &out));
  EXPECT_TRUE(SystemDateTimeEquals(out, kUntouched));
}
