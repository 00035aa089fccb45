/*
 * Checks the fixed-point square root against one computed in double, its answer for negative
 * input, and the table of scale factors.
 */
#include "vuro/FixMath.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(FixMath, SquareRootIsNearestRawValue) {
  struct Case {
    int32_t x;
    int32_t f;
  };
  const Case cases[] = {{0, 10},       {1, 0},          {4, 0},         {1024, 10},  {4096, 10}, {2048, 10},
                        {3, 9},        {0x20000, 10},   {16629760, 10}, {INT32_MAX, 0}, {INT32_MAX, 10},
                        {123456, 7},   {1, 31},         {INT32_MAX, 31}};
  for (const Case& c : cases) {
    // A raw x stands for x / 2^f, so its raw root is sqrt(x * 2^f): for 3 with 9 bits, sqrt(1536)
    // = 39.19, giving 39.
    const double exact = std::sqrt(static_cast<double>(c.x) * std::ldexp(1.0, c.f));
    const double expected = std::floor(exact + 0.5);
    const int32_t got = fx_sqrtx(c.x, c.f);
    // Reached by INT32_MAX with 31 bits: the root rounds to 2147483648, one too many for int32_t,
    // so the result must stop at INT32_MAX.
    if (expected > INT32_MAX) {
      EXPECT_EQ(got, INT32_MAX) << c.x << " f=" << c.f;
    } else {
      EXPECT_EQ(got, static_cast<int32_t>(expected)) << c.x << " f=" << c.f;
    }
  }
  // Whole squares come back exactly: sqrt(9.0) = 3.0 in 10 fraction bits.
  EXPECT_EQ(fx_sqrtx(9 << 10, 10), 3 << 10);
}

TEST(FixMath, SquareRootOfNegativeIsZero) {
  EXPECT_EQ(fx_sqrtx(-1, 10), 0);
  EXPECT_EQ(fx_sqrtx(INT32_MIN, 9), 0);
}

TEST(FixMath, ScaleTableHoldsExactPowersOfTwo) {
  // Exact comparison works because a float holds each of these powers of two without rounding.
  for (int f = 0; f < 32; ++f) EXPECT_EQ(fx_xtof_tab[f], std::ldexp(1.0f, -f)) << f;
}
