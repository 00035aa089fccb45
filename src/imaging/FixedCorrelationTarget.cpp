#include "imaging/FixedCorrelationTarget.h"

#include <cstdio>

#include "imaging/FenetreLog.h"
#include "imaging/FenetreOps.h"
#include "imaging/ICFenetre.h"
#include "vuro/FixMath.h"

using FenetreOps::kNarrowCols;
using FenetreOps::Narrow;

namespace {

// One line of the out-of-range correlation report: "name = value", or "label value" for the result lines.
void CorrelationDiagnostic(const char* name, double value, const char* separator = " = ") {
  char text[96];
  std::snprintf(text, sizeof text, "%s%s%f", name, separator, value);
  FenetreLog::Diagnostic(text);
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

void FixedCorrelationTarget::Set(CFenetre<Fixed_t>* target) {
  target_ = target;
  rows_ = target != nullptr ? target->GetNbRows() : 0;
  cols_ = target != nullptr ? target->GetNbCols() : 0;
  sy_ = 0;
  syy_ = 0;
  narrowRows_.assign(static_cast<size_t>(rows_ > 0 ? rows_ : 0), 0);
  if (rows_ <= 0 || cols_ <= 0) return;
  Fixed_t** rows = target->GetRows();
  for (int i = 0; i < rows_; ++i) {
    const Fixed_t* row = rows[i];
    // Either loop gives the same exact sums; the row's range only decides which one a partner row may take.
    if (cols_ <= kNarrowCols && Narrow(row, cols_)) {
      narrowRows_[static_cast<size_t>(i)] = 1;
      int32_t ry = 0, ryy = 0;
      for (int j = 0; j < cols_; ++j) {
        const int32_t y6 = (row[j].Raw() + 8) >> 4;
        ry += y6;
        ryy += (y6 * y6 + 32) >> 6;
      }
      sy_ += ry;
      syy_ += ryy;
      continue;
    }
    for (int j = 0; j < cols_; ++j) {
      const int32_t y6 = FixRescale(row[j].Raw(), 4);
      sy_ += y6;
      syy_ += FixMul64(y6, y6, 6);
    }
  }
}

float FixedCorrelationTarget::Correlation(CFenetre<Fixed_t>* window) const {
  if (window == nullptr || target_ == nullptr || rows_ <= 0 || cols_ <= 0 || window->GetNbRows() != rows_ ||
      window->GetNbCols() != cols_) {
    return 0.0f;
  }
  try {
    Fixed_t** x = window->GetRows();
    Fixed_t** y = target_->GetRows();
    int64_t sx = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < rows_; ++i) {
      const Fixed_t* xRow = x[i];
      const Fixed_t* yRow = y[i];
      const int cols = cols_;
      if (narrowRows_[static_cast<size_t>(i)] != 0 && Narrow(xRow, cols)) {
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
        continue;
      }
      for (int j = 0; j < cols; ++j) {
        const int32_t x6 = FixRescale(xRow[j].Raw(), 4);
        const int32_t y6 = FixRescale(yRow[j].Raw(), 4);
        sx += x6;
        sxx += FixMul64(x6, x6, 6);
        sxy += FixMul64(x6, y6, 6);
      }
    }
    return FromSums(sx, sy_, sxx, syy_, sxy, static_cast<int64_t>(rows_) * cols_);
  } catch (...) {
    FenetreLog::ErrorIn(FenetrePixel<Fixed_t>::kName, "Correlation");
    return 0.0f;
  }
}
