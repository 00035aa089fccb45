/*
 * Pins the rounding, wrapping and scaling of the fixed-point helpers by comparing raw integers
 * with values worked out by hand. Products and rescales round halves upward while quotients round
 * halves away from zero, so the two rules part only on negative halves.
 */
#include "imaging/Fixed_t.h"

#include <gtest/gtest.h>

TEST(Fixed_t, MultiplyRoundsHalfUp) {
  struct Case {
    int32_t a, b;
    int f;
    int32_t expected;
  };
  const Case cases[] = {
      {3, 3, 1, 5},                 // 4.5 -> 5
      {-3, 3, 1, -4},               // -4.5 -> -4
      {1024, 512, 10, 512},         // 1.0 * 0.5
      {3, 512, 10, 2},              // 1.5 -> 2
      {-3, 512, 10, -1},            // -1.5 -> -1
      {261120, 261120, 10, 66585600},  // 255 * 255 in 10 bits
      {7, 9, 0, 63},
  };
  for (const Case& c : cases) EXPECT_EQ(FixMul(c.a, c.b, c.f), c.expected) << c.a << "*" << c.b << ">>" << c.f;
  // The 32-bit form keeps the low bits of a product too wide for it; the 64-bit form keeps it all.
  EXPECT_EQ(FixMul64(1 << 20, 1 << 20, 0), int64_t{1} << 40);
  // 2^40 has its single set bit above bit 31, so the low 32 bits that remain are all 0.
  EXPECT_EQ(FixMul(1 << 20, 1 << 20, 0), 0);
}

TEST(Fixed_t, DivideRoundsHalvesAwayFromZero) {
  struct Case {
    int32_t a, b;
    int f;
    int32_t expected;
  };
  // The dividend is scaled by 2^f before dividing: 5 * 1024 / 2 = 2560, and 5 * 1024 / 2048 = 2.5
  // gives 3.
  const Case cases[] = {
      {1, 2, 0, 1}, {-1, 2, 0, -1}, {5, 2, 10, 2560}, {5, 1024 * 2, 10, 3},  // 2.5 raw -> 3
      {-5, 2048, 10, -3}, {7, -2, 0, -4}, {6, 4, 0, 2},  // 1.5 -> 2
      {100, 0, 10, 0},                                   // a zero divisor gives 0
  };
  for (const Case& c : cases) EXPECT_EQ(FixDiv(c.a, c.b, c.f), c.expected) << c.a << "/" << c.b << " f" << c.f;
}

TEST(Fixed_t, ConversionsAndRescale) {
  // Nearest step of 1/1024: 0.9 * 1024 = 921.6 gives 922, 1.1 * 1024 = 1126.4 gives 1126.
  EXPECT_EQ(FixFromFloat(0.9f), 922);
  EXPECT_EQ(FixFromFloat(1.1f), 1126);
  EXPECT_EQ(FixFromFloat(-0.9f), -922);
  EXPECT_EQ(FixFromFloat(0.0f), 0);
  EXPECT_EQ(FixFromFloat(0.25f), 256);
  EXPECT_EQ(FixToFloat(1536, 10), 1.5f);
  EXPECT_EQ(FixToFloat(-256, 9), -0.5f);
  EXPECT_EQ(FixRescale(12, 3), 2);   // 1.5 rounded up
  EXPECT_EQ(FixRescale(-12, 3), -1);  // -1.5 rounded up
  EXPECT_EQ(FixRescale(261120, 3), 32640);
  EXPECT_EQ(FixRescale(261120, 4), 16320);
}

TEST(Fixed_t, SumsWrapAt32Bits) {
  const Fixed_t big(INT32_MAX);
  EXPECT_EQ((big + Fixed_t(1)).Raw(), INT32_MIN);
  EXPECT_EQ((Fixed_t(INT32_MIN) - Fixed_t(1)).Raw(), INT32_MAX);
  EXPECT_EQ(Fixed_t::FromInt(255).Raw(), 261120);
  EXPECT_EQ(Fixed_t::FromInt(128).Raw(), 0x20000);
}

TEST(Fixed_t, SquareRootBeyond32BitsScalesDown) {
  EXPECT_EQ(FixSqrt64(0, 10), 0);
  EXPECT_EQ(FixSqrt64(-5, 10), 0);
  EXPECT_EQ(FixSqrt64(int64_t{1} << 40, 0), int64_t{1} << 20);
  // 9.0 in 10 bits must give 3.0 in the same scale, not the root of the raw 9216, which is 96.
  EXPECT_EQ(FixSqrt64(int64_t{9} << 10, 10), 3 << 10);
}
