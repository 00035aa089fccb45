/*
 * Hashes the seed and three coordinates into 64 bits, then shapes those bits into uniform or
 * normal numbers. Unit, Flat and Normal start from the same Bits, so equal coordinates give
 * related values, and independent samples need different coordinates. The only shared state is the
 * quantile table, built on first use and then only read.
 */
#include "scenegen/SceneRandom.h"

#include <cmath>
#include <vector>

namespace {

// Each step can be inverted, so different inputs never give the same output; the unsigned overflow
// is intended.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Inverse normal distribution at evenly spaced probabilities: cheaper per pixel than Box-Muller and
// with no state. Acklam's rational approximation, good to about 1e-9.
double InverseNormal(double p) {
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                             1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                             6.680131188771972e+01, -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                             -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                             3.754408661907416e+00};
  const double low = 0.02425;
  if (p < low) {
    double q = std::sqrt(-2 * std::log(p));
    return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  }
  // The upper tail mirrors the lower one: 0.99 becomes minus the value at 0.01. p must lie
  // strictly between 0 and 1.
  if (p > 1 - low) return -InverseNormal(1 - p);
  double q = p - 0.5, r = q * q;
  return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
         (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
}

constexpr int kNormalTableBits = 12;

const std::vector<float>& NormalTable() {
  static const std::vector<float> table = [] {
    const int n = 1 << kNormalTableBits;
    std::vector<float> t(n);
    // Taking the middle of each step avoids 0 and 1, where the quantile is infinite, and limits
    // samples to about ±3.67.
    for (int i = 0; i < n; ++i) t[i] = static_cast<float>(InverseNormal((i + 0.5) / n));
    return t;
  }();
  return table;
}

}  // namespace

// The coordinates enter at different depths, so swapping two of them gives other bits.
uint64_t SceneRandom::Bits(uint64_t a, uint64_t b, uint64_t c) const { return Mix(Mix(Mix(seed_ ^ Mix(a)) ^ b) ^ c); }

double SceneRandom::Unit(uint64_t a, uint64_t b, uint64_t c) const {
  // Keeps the top 53 bits, which a double holds exactly, and divides by 2^53, so 1 is never
  // reached.
  return static_cast<double>(Bits(a, b, c) >> 11) * (1.0 / 9007199254740992.0);
}

double SceneRandom::Flat(uint64_t a, uint64_t b, uint64_t c) const {
  // A uniform value in ±sqrt(3) has variance 1; a Unit of 0.75 gives about 0.866.
  return (Unit(a, b, c) * 2.0 - 1.0) * std::sqrt(3.0);
}

float SceneRandom::Normal(uint64_t a, uint64_t b, uint64_t c) const {
  return NormalTable()[Bits(a, b, c) >> (64 - kNormalTableBits)];
}
