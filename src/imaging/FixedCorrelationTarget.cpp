#include "imaging/FixedCorrelationTarget.h"

#include <cstdio>

#include "imaging/FenetreLog.h"
#include "imaging/FenetreOps.h"
#include "imaging/ICFenetre.h"
#include "imaging/RowLoopTargets.h"
#include "vuro/FixMath.h"

using FenetreOps::kNarrowCols;

namespace {

// One line of the out-of-range correlation report: "name = value", or "label value" for the result lines.
void CorrelationDiagnostic(const char* name, double value, const char* separator = " = ") {
  char text[96];
  std::snprintf(text, sizeof text, "%s%s%f", name, separator, value);
  FenetreLog::Diagnostic(text);
}

// The 32-bit sums of a target row (y and y*y at 6 fraction bits, y and y*y at 7) added to sums, for a narrow row
// of at most kNarrowCols values.
inline void AddNarrowTargetRow(const Fixed_t* row, int cols, int32_t* sums) {
  int32_t ry = 0, ryy = 0, rs = 0, rq = 0;
  for (int j = 0; j < cols; ++j) {
    const int32_t raw = row[j].Raw();
    const int32_t y6 = (raw + 8) >> 4;
    const int32_t y7 = (raw + 4) >> 3;
    ry += y6;
    ryy += (y6 * y6 + 32) >> 6;
    rs += y7;
    rq += (y7 * y7 + 64) >> 7;
  }
  sums[0] += ry;
  sums[1] += ryy;
  sums[2] += rs;
  sums[3] += rq;
}

// The sums of a window taken as a target, over nRows rows of cols values: sums[0..1] y and y*y at 6 fraction
// bits, sums[2..3] y and y*y at 7. narrow[i] is set to 1 where row i took a 32-bit loop (not too long, every
// value narrow), 0 where it took the 64-bit one; either gives the same exact sums. Two narrow rows that together
// stay within kNarrowCols values share one loop: short rows are the common case, and per-row overhead dominates.
ROW_LOOP_TARGETS void TargetSums(Fixed_t* const* rows, int nRows, int cols, uint8_t* narrow, int64_t* sums) {
  int64_t total[4] = {0, 0, 0, 0};
  for (int i = 0; i < nRows;) {
    const Fixed_t* row = rows[i];
    if (i + 1 < nRows && 2 * cols <= kNarrowCols && FenetreOps::Narrow(row, rows[i + 1], cols)) {
      const Fixed_t* next = rows[i + 1];
      int32_t pair[4] = {0, 0, 0, 0};
      for (int j = 0; j < cols; ++j) {
        const int32_t a6 = (row[j].Raw() + 8) >> 4;
        const int32_t b6 = (next[j].Raw() + 8) >> 4;
        const int32_t a7 = (row[j].Raw() + 4) >> 3;
        const int32_t b7 = (next[j].Raw() + 4) >> 3;
        pair[0] += a6 + b6;
        pair[1] += ((a6 * a6 + 32) >> 6) + ((b6 * b6 + 32) >> 6);
        pair[2] += a7 + b7;
        pair[3] += ((a7 * a7 + 64) >> 7) + ((b7 * b7 + 64) >> 7);
      }
      for (int k = 0; k < 4; ++k) total[k] += pair[k];
      narrow[i] = narrow[i + 1] = 1;
      i += 2;
      continue;
    }
    narrow[i] = 0;
    if (cols <= kNarrowCols && FenetreOps::Narrow(row, cols)) {
      int32_t single[4] = {0, 0, 0, 0};
      AddNarrowTargetRow(row, cols, single);
      for (int k = 0; k < 4; ++k) total[k] += single[k];
      narrow[i] = 1;
      ++i;
      continue;
    }
    for (int j = 0; j < cols; ++j) {
      const int32_t y6 = FixRescale(row[j].Raw(), 4);
      const int32_t y7 = FixRescale(row[j].Raw(), 3);
      total[0] += y6;
      total[1] += FixMul64(y6, y6, 6);
      total[2] += y7;
      total[3] += FixMul64(y7, y7, 7);
    }
    ++i;
  }
  for (int k = 0; k < 4; ++k) sums[k] = total[k];
}

// The sums of a window x against a target y (x, x*x and x*y at 6 fraction bits) over nRows rows of cols values,
// in 32 bits where the target's row is narrow (yNarrow) and x's row is too, in 64 otherwise; two such rows that
// together stay within kNarrowCols values share one loop.
ROW_LOOP_TARGETS void CorrelationSums(Fixed_t* const* x, Fixed_t* const* y, int nRows, int cols,
                                      const uint8_t* yNarrow, int64_t* sums) {
  int64_t sx = 0, sxx = 0, sxy = 0;
  for (int i = 0; i < nRows;) {
    const Fixed_t* xRow = x[i];
    const Fixed_t* yRow = y[i];
    if (i + 1 < nRows && 2 * cols <= kNarrowCols && yNarrow[i] != 0 && yNarrow[i + 1] != 0 &&
        FenetreOps::Narrow(xRow, x[i + 1], cols)) {
      const Fixed_t* xNext = x[i + 1];
      const Fixed_t* yNext = y[i + 1];
      int32_t rx = 0, rxx = 0, rxy = 0;
      for (int j = 0; j < cols; ++j) {
        const int32_t a6 = (xRow[j].Raw() + 8) >> 4;
        const int32_t b6 = (xNext[j].Raw() + 8) >> 4;
        const int32_t c6 = (yRow[j].Raw() + 8) >> 4;
        const int32_t d6 = (yNext[j].Raw() + 8) >> 4;
        rx += a6 + b6;
        rxx += ((a6 * a6 + 32) >> 6) + ((b6 * b6 + 32) >> 6);
        rxy += ((a6 * c6 + 32) >> 6) + ((b6 * d6 + 32) >> 6);
      }
      sx += rx;
      sxx += rxx;
      sxy += rxy;
      i += 2;
      continue;
    }
    if (yNarrow[i] != 0 && FenetreOps::Narrow(xRow, cols)) {
      int32_t rx = 0, rxx = 0, rxy = 0;
      for (int j = 0; j < cols; ++j) {
        const int32_t x6 = (xRow[j].Raw() + 8) >> 4;
        const int32_t y6 = (yRow[j].Raw() + 8) >> 4;
        rx += x6;
        rxx += (x6 * x6 + 32) >> 6;
        rxy += (x6 * y6 + 32) >> 6;
      }
      sx += rx;
      sxx += rxx;
      sxy += rxy;
      ++i;
      continue;
    }
    for (int j = 0; j < cols; ++j) {
      const int32_t x6 = FixRescale(xRow[j].Raw(), 4);
      const int32_t y6 = FixRescale(yRow[j].Raw(), 4);
      sx += x6;
      sxx += FixMul64(x6, x6, 6);
      sxy += FixMul64(x6, y6, 6);
    }
    ++i;
  }
  sums[0] = sx;
  sums[1] = sxx;
  sums[2] = sxy;
}

}  // namespace

float FixedCorrelationTarget::FromSums(int64_t sx, int64_t sy, int64_t sxx, int64_t syy, int64_t sxy, int64_t n) {
  // 6 fraction bits for the sums, 9 for the moments.
  const int64_t n6 = n * 64;
  const int64_t n9 = n * 512;
  const int64_t mx = FixDiv64(sx * 8, n9, 9);
  const int64_t my = FixDiv64(sy * 8, n9, 9);
  const int64_t vx = FixDiv64(sxx, n6, 6) * 8 - FixMul64(mx, mx, 9);
  if (vx <= 0) return 0.0f;
  const int64_t vy = FixDiv64(syy, n6, 6) * 8 - FixMul64(my, my, 9);
  if (vy <= 0) return 0.0f;
  const int64_t cov = FixDiv64(sxy, n6, 6) * 8 - FixMul64(mx, my, 9);
  const int64_t den = FixMul64(FixSqrt64(vx, 9), FixSqrt64(vy, 9), 9);
  if (den <= 0) return 0.0f;
  const float result = static_cast<float>(FixDiv64(cov, den, 9)) * fx_xtof_tab[9];
  if (result > 2.0f || result < -2.0f) {
    CorrelationDiagnostic("s1", static_cast<double>(sx));
    CorrelationDiagnostic("s1c", static_cast<double>(sxx));
    CorrelationDiagnostic("s2", static_cast<double>(sy));
    CorrelationDiagnostic("s2c", static_cast<double>(syy));
    CorrelationDiagnostic("s12", static_cast<double>(sxy));
    CorrelationDiagnostic("N1", static_cast<double>(n));
    CorrelationDiagnostic("N2", static_cast<double>(n) * static_cast<double>(n));
    CorrelationDiagnostic("var1", static_cast<double>(vx));
    CorrelationDiagnostic("var2", static_cast<double>(vy));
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
  narrowRows_.assign(static_cast<size_t>(rows_ > 0 ? rows_ : 0), 0);
  if (deviation != nullptr) *deviation = 0.0f;
  if (rows_ <= 0 || cols_ <= 0) return;
  // The deviation's sums (7 fraction bits) ride along in the same loops; EcartType takes the same row paths.
  int64_t sums[4];
  TargetSums(target->GetRows(), rows_, cols_, narrowRows_.data(), sums);
  sy_ = sums[0];
  syy_ = sums[1];
  const int64_t s7 = sums[2], q7 = sums[3];
  if (deviation != nullptr) *deviation = DeviationFromSums(s7, q7, static_cast<int64_t>(rows_) * cols_);
}

float FixedCorrelationTarget::Correlation(CFenetre<Fixed_t>* window) const {
  if (window == nullptr || target_ == nullptr || rows_ <= 0 || cols_ <= 0 || window->GetNbRows() != rows_ ||
      window->GetNbCols() != cols_) {
    return 0.0f;
  }
  try {
    int64_t sums[3];
    CorrelationSums(window->GetRows(), target_->GetRows(), rows_, cols_, narrowRows_.data(), sums);
    return FromSums(sums[0], sy_, sums[1], syy_, sums[2], static_cast<int64_t>(rows_) * cols_);
  } catch (...) {
    FenetreLog::ErrorIn(FenetrePixel<Fixed_t>::kName, "Correlation");
    return 0.0f;
  }
}
