/*
 * Correlates windows against one target whose sums are taken once. Set scans the target, keeps its
 * sums and moments and flags the rows fit for 32-bit loops; Correlation then scans only for the
 * window's sums and the cross products. Both halves meet in FromMoments, which FromSums also
 * reaches, so the two routes share one arithmetic. Set must come before Correlation, and the
 * target window must outlive its use because only its pointer is kept.
 */
#include "imaging/FixedCorrelationTarget.h"

#include <cstdio>

#include "imaging/FenetreLog.h"
#include "imaging/FenetreOps.h"
#include "imaging/FixedWindowSums.h"
#include "imaging/ICFenetre.h"
#include "vuro/FixMath.h"

namespace {

// One line of the out-of-range correlation report: "name = value", or "label value" for the result lines.
void CorrelationDiagnostic(const char* name, double value, const char* separator = " = ") {
  char text[96];
  std::snprintf(text, sizeof text, "%s%s%f", name, separator, value);
  FenetreLog::Diagnostic(text);
}

}  // namespace

FixedCorrelationTarget::Moments FixedCorrelationTarget::MomentsOf(int64_t s, int64_t ss, int64_t n) {
  // 6 fraction bits for the sums, 9 for the moments.
  Moments m;
  // s has 6 fraction bits, so s * 8 and n * 512 both carry 9. Four values of 1.0 give s = 256,
  // then 2048 / 2048, and a mean of 512, which is 1.0 at 9 bits.
  m.mean = FixDiv64(s * 8, n * 512, 9);
  // The mean square is rounded at 6 bits before being widened to 9, so a nearly flat window can
  // come out at zero or below; its root is then 0.
  m.variance = FixDiv64(ss, n * 64, 6) * 8 - FixMul64(m.mean, m.mean, 9);
  m.root = m.variance > 0 ? FixSqrt64(m.variance, 9) : 0;
  return m;
}

float FixedCorrelationTarget::FromSums(int64_t sx, int64_t sy, int64_t sxx, int64_t syy, int64_t sxy, int64_t n) {
  return FromMoments(MomentsOf(sx, sxx, n), MomentsOf(sy, syy, n), sx, sy, sxx, syy, sxy, n);
}

float FixedCorrelationTarget::FromMoments(const Moments& x, const Moments& y, int64_t sx, int64_t sy, int64_t sxx,
                                          int64_t syy, int64_t sxy, int64_t n) {
  if (x.variance <= 0 || y.variance <= 0) return 0.0f;
  const int64_t cov = FixDiv64(sxy, n * 64, 6) * 8 - FixMul64(x.mean, y.mean, 9);
  // Two small roots can round to a product of 0: 15 and 15 give (225 + 256) >> 9 = 0.
  const int64_t den = FixMul64(x.root, y.root, 9);
  if (den <= 0) return 0.0f;
  const float result = static_cast<float>(FixDiv64(cov, den, 9)) * fx_xtof_tab[9];
  // Rounding may carry a result past 1 in magnitude. It is returned unclamped, and only values
  // beyond 2 are reported.
  if (result > 2.0f || result < -2.0f) {
    CorrelationDiagnostic("s1", static_cast<double>(sx));
    CorrelationDiagnostic("s1c", static_cast<double>(sxx));
    CorrelationDiagnostic("s2", static_cast<double>(sy));
    CorrelationDiagnostic("s2c", static_cast<double>(syy));
    CorrelationDiagnostic("s12", static_cast<double>(sxy));
    CorrelationDiagnostic("N1", static_cast<double>(n));
    CorrelationDiagnostic("N2", static_cast<double>(n) * static_cast<double>(n));
    CorrelationDiagnostic("var1", static_cast<double>(x.variance));
    CorrelationDiagnostic("var2", static_cast<double>(y.variance));
    CorrelationDiagnostic("covar", static_cast<double>(cov));
    CorrelationDiagnostic("correlation -->", result, " ");
    CorrelationDiagnostic(result > 2.0f ? "correlation > 2.0f -->" : "correlation < -2.0f -->", result, " ");
  }
  return result;
}

float FixedCorrelationTarget::DeviationFromSums(int64_t s, int64_t q, int64_t n) {
  const int64_t n7 = n * 128;
  const int64_t e = FixDiv64(q, n7, 7);
  const int64_t m = FixDiv64(s, n7, 7);
  const int64_t var = e - FixMul64(m, m, 7);
  // Covers flat windows and variances that rounding pushed below zero.
  if (var <= 0) return 0.0f;
  // To 10 fraction bits before the root.
  return static_cast<float>(FixSqrt64(var * 8, 10)) * fx_xtof_tab[10];
}

void FixedCorrelationTarget::Set(CFenetre<Fixed_t>* target) { Set(target, nullptr); }

void FixedCorrelationTarget::Set(CFenetre<Fixed_t>* target, float* deviation) {
  target_ = target;
  rows_ = target != nullptr ? target->GetNbRows() : 0;
  cols_ = target != nullptr ? target->GetNbCols() : 0;
  sy_ = 0;
  syy_ = 0;
  targetMoments_ = Moments{};
  // Target writes one flag per row through a raw pointer, so the vector needs its full length
  // before that call.
  narrowRows_.assign(static_cast<size_t>(rows_ > 0 ? rows_ : 0), 0);
  if (deviation != nullptr) *deviation = 0.0f;
  if (rows_ <= 0 || cols_ <= 0) return;
  // The deviation's sums (7 fraction bits) ride along in the same loops; EcartType takes the same row paths.
  int64_t sums[4];
  FixedWindowSums::Target(target->GetRows(), 0, rows_, cols_, narrowRows_.data(), sums);
  sy_ = sums[0];
  syy_ = sums[1];
  // The target's half of every correlation with it, worked out once.
  targetMoments_ = MomentsOf(sy_, syy_, static_cast<int64_t>(rows_) * cols_);
  const int64_t s7 = sums[2], q7 = sums[3];
  if (deviation != nullptr) *deviation = DeviationFromSums(s7, q7, static_cast<int64_t>(rows_) * cols_);
}

float FixedCorrelationTarget::Correlation(CFenetre<Fixed_t>* window) const {
  // Equal sizes keep every row and flag index inside the target's.
  if (window == nullptr || target_ == nullptr || rows_ <= 0 || cols_ <= 0 || window->GetNbRows() != rows_ ||
      window->GetNbCols() != cols_) {
    return 0.0f;
  }
  try {
    int64_t sums[3];
    FixedWindowSums::Cross(window->GetRows(), 0, target_->GetRows(), 0, rows_, cols_, narrowRows_.data(), sums);
    const int64_t n = static_cast<int64_t>(rows_) * cols_;
    // The window is x and the target y; the raw sums are passed on just for the diagnostics.
    return FromMoments(MomentsOf(sums[0], sums[1], n), targetMoments_, sums[0], sy_, sums[1], syy_, sums[2], n);
  } catch (...) {
    FenetreLog::ErrorIn(FenetrePixel<Fixed_t>::kName, "Correlation");
    return 0.0f;
  }
}
