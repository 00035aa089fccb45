/*
 * Checks row-wise pixel arithmetic and a window correlation on small hand-computed inputs. The row
 * functions take a count and write one result per column, while the correlation writes a single
 * float through its last argument. Values sit at the byte limits to show where results clamp.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/PixelRows.h"

TEST(PixelRows, MinMaxAndSumOfRows) {
  const uint8_t a[] = {1, 200, 255, 0};
  const uint8_t b[] = {5, 100, 255, 9};
  const uint8_t c[] = {3, 150, 255, 4};
  const uint8_t d[] = {7, 255, 255, 1};
  uint8_t out[4];
  MinOfThreeRows(4, a, b, c, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 100, 255, 0}));
  MaxOfThreeRows(4, a, b, c, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{5, 200, 255, 9}));
  // Column 1 sums to 200 + 100 + 150 + 255 = 705, and 705 / 8 gives 88 with the remainder dropped.
  AddFourRowsShr3(4, a, b, c, d, out);  // divided by 8, without overflow of the byte sum
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{2, 88, 127, 1}));
}

TEST(PixelRows, AccumulateMaskSaturatesBothWays) {
  uint8_t acc[] = {250, 127, 3, 128};
  const uint8_t mask[] = {1, 1, 0, 0};
  uint8_t out[4];
  // The first amount is added only where the mask is set: 250 + 10 clamps to 255, while 3 stays.
  // The output is 1 from 128 upwards.
  AccumulateMask(4, acc, out, mask, 10, 0);
  EXPECT_EQ(std::vector<uint8_t>(acc, acc + 4), (std::vector<uint8_t>{255, 137, 3, 128}));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 1, 0, 1}));
  // The second amount is taken off every column, masked or not: 137 becomes 127 and drops below
  // the output limit, and 3 clamps to 0.
  AccumulateMask(4, acc, out, mask, 0, 10);
  EXPECT_EQ(std::vector<uint8_t>(acc, acc + 4), (std::vector<uint8_t>{245, 127, 0, 118}));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 0, 0, 0}));
}

TEST(PixelRows, ThresholdsCompareSignedBytes) {
  const int8_t data[] = {-128, -5, 0, 5, 127};
  uint8_t high[5];
  uint8_t low[5];
  // Both limits are inclusive: 5 is high, -5 is low, and 0 is neither.
  ThresholdHighLow(5, data, high, low, 5, -5);
  EXPECT_EQ(std::vector<uint8_t>(high, high + 5), (std::vector<uint8_t>{0, 0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(std::vector<uint8_t>(low, low + 5), (std::vector<uint8_t>{0xFF, 0xFF, 0, 0, 0}));
}

TEST(PixelRows, WindowCorrelationSubtractsEachWindowsOwnMean) {
  // Image a: 6 x 4 with a gradient; image b holds the same window shifted by (2, 1) and offset.
  const int strideA = 6;
  const int strideB = 8;
  std::vector<float> a(6 * 4), b(8 * 5, 999.0f), c(8 * 5, 0.0f);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) a[y * strideA + x] = static_cast<float>(x * x + 3 * y);
  }
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const float v = a[(y + 1) * strideA + (x + 1)];
      b[(y + 1) * strideB + (x + 2)] = 100.0f + 2.0f * v;  // same pattern, other mean and contrast
      c[(y + 1) * strideB + (x + 2)] = 50.0f - v;            // inverted pattern
    }
  }
  float r = 0;
  // After the strides come the window's corner in each image, (1, 1) and (2, 1), then its width 4
  // and height 3. Scaling by 2 and adding 100 leaves the correlation at 1.
  WindowCorrelation(a.data(), b.data(), strideA, strideB, 1, 1, 2, 1, 4, 3, &r);
  EXPECT_NEAR(r, 1.0f, 1e-5);
  WindowCorrelation(a.data(), c.data(), strideA, strideB, 1, 1, 2, 1, 4, 3, &r);
  EXPECT_NEAR(r, -1.0f, 1e-5);
  // A flat window and an empty window give 0.
  WindowCorrelation(a.data(), b.data(), strideA, strideB, 1, 1, 0, 0, 2, 1, &r);
  // Both pixels in b are the filler 999, so that window has no variance to divide by.
  EXPECT_EQ(r, 0.0f);
  // The preset 5 shows that an empty window still writes its result.
  r = 5;
  WindowCorrelation(a.data(), b.data(), strideA, strideB, 0, 0, 0, 0, 0, 3, &r);
  EXPECT_EQ(r, 0.0f);
}
