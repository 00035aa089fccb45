/*
 * Works on image rows one element at a time, without state or allocation: minimum, maximum and
 * scaled sum across rows, a saturating mask counter with binary output, two-sided thresholding,
 * and a Pearson correlation of two float windows.
 */
#include "foundation/PixelRows.h"

#include <algorithm>
#include <cmath>

void MinOfThreeRows(size_t n, const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = std::min({a[i], b[i], c[i]});
}

void MaxOfThreeRows(size_t n, const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = std::max({a[i], b[i], c[i]});
}

void AddFourRowsShr3(size_t n, const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                     uint8_t* out) {
  // The sum is formed in int, so it cannot wrap; four times 255 gives 1020, and 1020 >> 3 is 127.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i] + c[i] + d[i]) >> 3);
}

void AccumulateMask(size_t n, uint8_t* accumulator, uint8_t* out, const uint8_t* mask, int increment,
                    int decrement) {
  // Growth comes before decay, so a masked byte at 250 with increment 10 and decrement 4 saturates
  // at 255 and ends at 251. A step of zero or below is skipped.
  if (increment > 0) {
    for (size_t i = 0; i < n; ++i) {
      if (mask[i] != 0) accumulator[i] = static_cast<uint8_t>(std::min(255, accumulator[i] + increment));
    }
  }
  if (decrement > 0) {
    for (size_t i = 0; i < n; ++i) accumulator[i] = static_cast<uint8_t>(std::max(0, accumulator[i] - decrement));
  }
  for (size_t i = 0; i < n; ++i) out[i] = accumulator[i] >= 128 ? 1 : 0;
}

void ThresholdHighLow(size_t n, const int8_t* data, uint8_t* highOut, uint8_t* lowOut, int high, int low) {
  for (size_t i = 0; i < n; ++i) {
    // The two tests are independent: when high is not above low, one byte can set both outputs.
    highOut[i] = data[i] >= high ? 0xFF : 0;
    lowOut[i] = data[i] <= low ? 0xFF : 0;
  }
}

void WindowCorrelation(const float* a, const float* b, int strideA, int strideB, int xa, int ya, int xb, int yb,
                       int width, int height, float* out) {
  if (width <= 0 || height <= 0) {
    *out = 0.0f;
    return;
  }
  double sumA = 0, sumB = 0, sumAA = 0, sumBB = 0, sumAB = 0;
  for (int j = 0; j < height; ++j) {
    const float* rowA = a + static_cast<ptrdiff_t>(ya + j) * strideA + xa;
    const float* rowB = b + static_cast<ptrdiff_t>(yb + j) * strideB + xb;
    for (int i = 0; i < width; ++i) {
      const double va = rowA[i];
      const double vb = rowB[i];
      sumA += va;
      sumB += vb;
      sumAA += va * va;
      sumBB += vb * vb;
      sumAB += va * vb;
    }
  }
  // Each window's variance subtracts its own squared mean; the covariance subtracts the product of both.
  const double count = static_cast<double>(width) * height;
  const double meanA = sumA / count;
  const double meanB = sumB / count;
  const double varA = sumAA / count - meanA * meanA;
  const double varB = sumBB / count - meanB * meanB;
  // For the windows {0, 1} and {0, 2} the means are 0.5 and 1, the variances 0.25 and 1 and the
  // covariance 0.5, so the result is 0.5 / sqrt(0.25) = 1.
  const double cov = sumAB / count - meanA * meanB;
  *out = (varA >= 0.00001 && varB >= 0.00001) ? static_cast<float>(cov / std::sqrt(varA * varB)) : 0.0f;
}
