/*
 * Holds the out-of-line fixed-point division, float conversion and square root.
 */
#include "imaging/Fixed_t.h"

#include "vuro/FixMath.h"


int64_t FixDiv64(int64_t a, int64_t b, int f) {
  if (b == 0) return 0;
  const int64_t half = (b < 0 ? -b : b) / 2;
  const uint64_t scaled = static_cast<uint64_t>(a) << (f & 63);
  // Half the divisor is added away from zero: 5 / 2 at f = 0 becomes 6 / 2 = 3, and -5 / 2 becomes
  // -3.
  const int64_t numerator = static_cast<int64_t>(scaled + static_cast<uint64_t>(a >= 0 ? half : -half));
  // INT64_MIN / -1 would overflow, so the negation is done unsigned.
  if (b == -1) return static_cast<int64_t>(0 - static_cast<uint64_t>(numerator));
  return numerator / b;
}

int32_t FixDiv(int32_t a, int32_t b, int f) { return WrapTo32(FixDiv64(a, b, f)); }

int32_t FixFromFloat(float x) {
  const float scaled = x * 1024.0f + (x > 0 ? 0.5f : -0.5f);
  // The negated test also catches NaN.
  if (!(scaled < 2147483648.0f)) return scaled != scaled ? 0 : INT32_MAX;
  if (scaled < -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(scaled);
}

float FixToFloat(int32_t r, int f) { return static_cast<float>(r) * fx_xtof_tab[f & 31]; }

int64_t FixSqrt64(int64_t x, int f) {
  if (x <= 0) return 0;
  int shift = 0;
  // Each division by 4 halves the root, which the final shift restores.
  while (x > INT32_MAX) {
    x >>= 2;
    ++shift;
  }
  return static_cast<int64_t>(fx_sqrtx(static_cast<int32_t>(x), f)) << shift;
}
