#include "vuro/FixMath.h"

#include <cmath>

namespace {

// Largest r with r * r <= n.
uint64_t IntegerSqrt(uint64_t n) {
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
  // The double estimate can be off by one either way for large n.
  while (r > 0 && r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}

}  // namespace

extern "C" {

int32_t fx_sqrtx(int32_t x, int32_t f) {
  if (x <= 0 || f < 0 || f > 31) return 0;
  // sqrt(x / 2^f) * 2^f = sqrt(x * 2^f); x * 2^f < 2^62 always fits.
  const uint64_t n = static_cast<uint64_t>(x) << f;
  uint64_t r = IntegerSqrt(n);
  // Round to nearest: (r + 0.5)^2 = r^2 + r + 0.25, so round up when n - r^2 > r.
  if (n - r * r > r) ++r;
  if (r > static_cast<uint64_t>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// Exact powers of two: 2^-f for f from 0 to 31.
const float fx_xtof_tab[32] = {
    0x1p-0f,  0x1p-1f,  0x1p-2f,  0x1p-3f,  0x1p-4f,  0x1p-5f,  0x1p-6f,  0x1p-7f,
    0x1p-8f,  0x1p-9f,  0x1p-10f, 0x1p-11f, 0x1p-12f, 0x1p-13f, 0x1p-14f, 0x1p-15f,
    0x1p-16f, 0x1p-17f, 0x1p-18f, 0x1p-19f, 0x1p-20f, 0x1p-21f, 0x1p-22f, 0x1p-23f,
    0x1p-24f, 0x1p-25f, 0x1p-26f, 0x1p-27f, 0x1p-28f, 0x1p-29f, 0x1p-30f, 0x1p-31f,
};
}
