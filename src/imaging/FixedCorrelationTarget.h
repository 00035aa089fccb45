// FixedCorrelationTarget: one fixed-point window's sums, taken once, against which many windows of its size are
// correlated with ICFenetre<Fixed_t>::Correlation's arithmetic: window->Correlation(target), bit for bit.
// Not shared between threads; the target window must not change between Set and the last Correlation.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/CFenetre.h"

class FixedCorrelationTarget {
 public:
  // Takes the window's sums; a null window makes every correlation 0.
  void Set(CFenetre<Fixed_t>* target);
  // Set, and the window's EcartType() from the same pass over it, bit for bit (0 for a null or empty window).
  void Set(CFenetre<Fixed_t>* target, float* deviation);
  // window->Correlation(target): 0 for a null window, one of another size, or a flat one.
  float Correlation(CFenetre<Fixed_t>* window) const;

  // The correlation from the sums of two windows of n values at 6 fraction bits (x, y, and the rounded
  // products x*x, y*y, x*y): the arithmetic shared with ICFenetre<Fixed_t>::Correlation.
  static float FromSums(int64_t sx, int64_t sy, int64_t sxx, int64_t syy, int64_t sxy, int64_t n);
  // The standard deviation from the sums of n values at 7 fraction bits (y and the rounded y*y): the arithmetic
  // of ICFenetre<Fixed_t>::EcartType.
  static float DeviationFromSums(int64_t s, int64_t q, int64_t n);

 private:
  // Mean, variance and root of the variance of one window's values, 9 fraction bits (root 0 for a flat window).
  struct Moments {
    int64_t mean = 0;
    int64_t variance = 0;
    int64_t root = 0;
  };
  static Moments MomentsOf(int64_t s, int64_t ss, int64_t n);
  static float FromMoments(const Moments& x, const Moments& y, int64_t sx, int64_t sy, int64_t sxx, int64_t syy,
                           int64_t sxy, int64_t n);

  CFenetre<Fixed_t>* target_ = nullptr;
  int rows_ = 0;
  int cols_ = 0;
  int64_t sy_ = 0;
  int64_t syy_ = 0;
  Moments targetMoments_;
  std::vector<uint8_t> narrowRows_;  // 1 where the target's row may take the 32-bit loop
};
