/*
 * Checks small free functions for bit flags, text search, rounding and unit conversion, mostly at
 * the inputs where they could go wrong: bit numbers outside a word, empty or null text, and
 * halves.
 */
#include <gtest/gtest.h>

#include "foundation/SmallUtils.h"

TEST(SmallUtils, BitFlagsTakeTheBitNumberModulo32) {
  uint32_t word = 0;
  SetBitFlag(&word, 0, true);
  SetBitFlag(&word, 33, true);  // bit 1
  SetBitFlag(&word, 31, true);
  EXPECT_EQ(word, 0x80000003u);
  SetBitFlag(&word, 64, false);  // bit 0
  EXPECT_EQ(word, 0x80000002u);
  // Negative bit numbers wrap too: -1 selects bit 31, which is set, and -2 selects bit 30, which
  // is clear.
  const struct {
    uint32_t value;
    int bit;
    int expected;
  } cases[] = {{0x80000002u, 1, 1}, {0x80000002u, 0, 0}, {0x80000002u, 31, 1}, {0x80000002u, 63, 1},
               {0x80000002u, 33, 1}, {0x80000002u, -1, 1}, {0x80000002u, -2, 0}};
  for (const auto& c : cases) EXPECT_EQ(TestBitFlag(c.value, c.bit), c.expected) << c.bit;
  SetBitFlag(nullptr, 3, true);
}

TEST(SmallUtils, FindAfter) {
  const char* text = "key=value;key2=x";
  EXPECT_STREQ(FindAfter(text, "key="), "value;key2=x");
  EXPECT_STREQ(FindAfter(text, "key2="), "x");
  // A match at the very end returns a pointer to the terminator, not null.
  EXPECT_STREQ(FindAfter(text, "=x"), "");
  // EXPECT_EQ compares the pointers here, so the result must be the start of text itself.
  EXPECT_EQ(FindAfter(text, ""), text);
  EXPECT_EQ(FindAfter(text, "absent"), nullptr);
  EXPECT_EQ(FindAfter("", "a"), nullptr);
  EXPECT_EQ(FindAfter("", ""), nullptr);
  EXPECT_EQ(FindAfter(nullptr, "a"), nullptr);
}

TEST(SmallUtils, RoundingAndUnits) {
  // Halves round away from zero, so -2.5 gives -3.
  const struct {
    float x;
    int n;
  } cases[] = {{-2.5f, -3}, {2.5f, 3}, {2.49f, 2}, {-2.49f, -2}, {0.0f, 0}, {-0.5f, -1}, {1e6f + 0.5f, 1000001}};
  for (const auto& c : cases) EXPECT_EQ(NearestInt(&c.x), c.n) << c.x;
  EXPECT_EQ(MetersToFeet(100), 328);
  EXPECT_EQ(MetersToFeet(-100), -328);
  EXPECT_DOUBLE_EQ(FeetToMeters(10), 3.048);
  EXPECT_EQ(KilometersToMiles(100), 62);
  // 100 miles are 160.9 km, so the result is cut and not rounded.
  EXPECT_EQ(MilesToKilometers(100), 160);
}
