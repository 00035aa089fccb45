// Statistics, running means and correlation of ICFenetre<T>.
// The Fixed_t forms follow the fixed-point rules bit for bit, except that every sum and product is kept in
// 64 bits (a bright or large window no longer wraps) and a flat or negative variance never reaches a root.
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "imaging/FenetreLog.h"
#include "imaging/FenetreOps.h"
#include "imaging/FixedCorrelationTarget.h"
#include "imaging/FixedWindowSums.h"
#include "imaging/ICFenetre.h"
#include "imaging/ImagingError.h"
#include "imaging/RowLoopTargets.h"
#include "vuro/FixMath.h"

using FenetreOps::AtLeast;
using FenetreOps::Narrow;
using FenetreOps::kIsFixed;
using FenetreOps::TruncateFloat;
using FenetreOps::NotImplemented;
using FenetreOps::Refuse;

namespace {

// The patch of a template of rows x cols centred at (row, col) of an image: rows row - rows/2 + 1 onward.
// True when the centring rule holds and the whole patch lies inside the image.
bool PatchFits(int row, int col, int rows, int cols, int imageRows, int imageCols) {
  if (rows < 1 || cols < 1) return false;
  // A template of 4 rows at row 2 covers rows 1 to 4, so the image needs at least 5 rows. With an
  // odd size, row - rows / 2 + rows is one more than row + rows / 2, which is why both upper tests
  // are needed.
  return row + rows / 2 < imageRows && col + cols / 2 < imageCols && row - rows / 2 >= 0 && col - cols / 2 >= 0 &&
         row - rows / 2 + rows < imageRows && col - cols / 2 + cols < imageCols;
}

// out = a * ka + b * kb over nRows rows of n values, each product rounded at 10 fraction bits and the sum wrapping
// at 32 bits; out's rows may be a's or b's. Weights within 0-1 on narrow rows take a 32-bit loop that vectorises,
// with the same results.
ROW_LOOP_TARGETS void BlendRows(Fixed_t* const* out, Fixed_t* const* a, int32_t ka, Fixed_t* const* b, int32_t kb,
                                int nRows, int n) {
  // Raw 1024 is 1.0 at 10 fraction bits. Weights in 0-1 and rows that pass Narrow are both
  // required, because a larger value or weight could overflow the plain 32-bit product.
  const bool unitWeights = ka >= 0 && ka <= 1024 && kb >= 0 && kb <= 1024;
  for (int i = 0; i < nRows; ++i) {
    Fixed_t* o = out[i];
    const Fixed_t* x = a[i];
    const Fixed_t* y = b[i];
    if (unitWeights && Narrow(x, y, n)) {
      // Adding 512 before the shift rounds to nearest: raw 3 at weight 512 gives (1536 + 512) >>
      // 10 = 2. Element j is read before it is written and no other index is touched, so out may
      // share its rows with an input.
      for (int j = 0; j < n; ++j) o[j] = Fixed_t(((x[j].Raw() * ka + 512) >> 10) + ((y[j].Raw() * kb + 512) >> 10));
      continue;
    }
    for (int j = 0; j < n; ++j) o[j] = Fixed_t(WrapAdd(FixMul(x[j].Raw(), ka, 10), FixMul(y[j].Raw(), kb, 10)));
  }
}

}  // namespace

template <typename T>
float ICFenetre<T>::EcartType() {
  try {
    return EcartType(0, 0, this->m_nbRows, this->m_nbCols);
  } catch (...) {
    FenetreLog::ErrorIn(kIsFixed<T> ? "fract16" : FenetrePixel<T>::kName, "EcartType");
    return 0.0f;
  }
}

// Standard deviation of the nRows x nCols region starting at (row0, col0). A region that is empty
// or leaves the window gives 0, the same answer as a flat one.
template <typename T>
float ICFenetre<T>::EcartType(int row0, int col0, int nRows, int nCols) {
  if (!RegionInside(row0, nRows, this->m_nbRows) || !RegionInside(col0, nCols, this->m_nbCols) || nRows <= 0 ||
      nCols <= 0) {
    return 0.0f;
  }
  if constexpr (kIsFixed<T>) {
    try {
      int64_t sums[4];
      FixedWindowSums::Target(this->m_rows + row0, col0, nRows, nCols, nullptr, sums);
      return FixedCorrelationTarget::DeviationFromSums(sums[2], sums[3], static_cast<int64_t>(nRows) * nCols);
    } catch (...) {
      FenetreLog::ErrorIn("Fixed_t", "EcartType");
      return 0.0f;
    }
  } else {
    float s = 0.0f;
    float q = 0.0f;
    float n = 0.0f;
    for (int i = row0; i < row0 + nRows; ++i) {
      for (int j = col0; j < col0 + nCols; ++j) {
        const float x = static_cast<float>(At(i, j));
        s += x;
        q += x * x;
        n += 1.0f;
      }
    }
    // Mean of squares minus square of mean: pixels 1 and 3 give s = 4, q = 10, n = 2, so 10 / 2 -
    // 16 / 4 = 1.
    const float var = q / n - s * s * (1.0f / (n * n));
    // Float rounding can leave a flat region slightly below zero, and the root of that would be
    // NaN.
    return var > 0.0f ? std::sqrt(var) : 0.0f;
  }
}

template <typename T>
float ICFenetre<T>::Correlation(CFenetre<T>* other) {
  try {
    if constexpr (std::is_same_v<T, unsigned char>) {
      (void)other;
      return 0.0f;
    } else {
      return Correlation(0, 0, 0, 0, this->m_nbRows, this->m_nbCols, other);
    }
  } catch (...) {
    FenetreLog::ErrorIn(FenetrePixel<T>::kName, "Correlation");
    return 0.0f;
  }
}

template <typename T>
float ICFenetre<T>::Correlation(int row0, int col0, int row1, int col1, int nRows, int nCols, CFenetre<T>* other) {
  if constexpr (std::is_same_v<T, unsigned char>) {
    (void)row0, (void)col0, (void)row1, (void)col1, (void)nRows, (void)nCols, (void)other;
    return 0.0f;
  } else {
    // The null test comes first because the later ones call other. The two windows must match in
    // size as a whole, even when a small region of each is compared.
    if (other == nullptr || !RegionInside(row0, nRows, this->m_nbRows) ||
        !RegionInside(col0, nCols, this->m_nbCols) || !RegionInside(row1, nRows, other->GetNbRows()) ||
        !RegionInside(col1, nCols, other->GetNbCols()) || !SameSize(other, this->m_nbRows, this->m_nbCols)) {
      return 0.0f;
    }
    if (nRows <= 0 || nCols <= 0) return 0.0f;
    T** y = other->GetRows();
    if constexpr (kIsFixed<T>) {
      // Both regions' sums in one pass.
      int64_t sums[5];
      FixedWindowSums::Pair(this->m_rows + row0, col0, y + row1, col1, nRows, nCols, sums);
      // The slots go in as 0, 2, 1, 3, 4, not in array order, so a change to the layout Pair
      // writes has to be matched here.
      return FixedCorrelationTarget::FromSums(sums[0], sums[2], sums[1], sums[3], sums[4],
                                              static_cast<int64_t>(nRows) * nCols);
    } else {
      float sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, n = 0;
      for (int i = 0; i < nRows; ++i) {
        for (int j = 0; j < nCols; ++j) {
          const float a = static_cast<float>(At(row0 + i, col0 + j));
          const float b = static_cast<float>(y[row1 + i][col1 + j]);
          sx += a;
          sy += b;
          sxx += a * a;
          syy += b * b;
          sxy += a * b;
          n += 1.0f;
        }
      }
      const float n2 = n * n;
      // With a = 1, 3 and b = 2, 6 the sums are sx = 4, sy = 8, sxx = 10, syy = 40, sxy = 20 and n
      // = 2. Then vx = 5 - 4 = 1, vy = 20 - 16 = 4, cov = 10 - 8 = 2, and the result is 2 /
      // sqrt(4) = 1.
      const float vx = sxx / n - sx * sx / n2;
      // A variance under 0.00001 counts as flat and ends with 0. This also catches one that
      // rounding has pushed below zero, so the final root and division get positive values.
      if (static_cast<double>(vx) < 0.00001) return 0.0f;
      const float vy = syy / n - sy * sy / n2;
      if (static_cast<double>(vy) < 0.00001) return 0.0f;
      const float cov = sxy / n - sx * sy / n2;
      return static_cast<float>(static_cast<double>(cov) / std::sqrt(static_cast<double>(vx) * vy));
    }
  }
}

// Folds source into this window as a running mean, in place: new = (1 - alpha) * old + alpha *
// source. Returns 1 when the blend was done, and 0 for a size mismatch, an exception, or the
// unsigned char and int forms, which change nothing. The last parameter is not used.
template <typename T>
int ICFenetre<T>::MoyenneExp(CFenetre<T>* source, float alpha, int) {
  if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, int>) {
    (void)source, (void)alpha;
    return 0;
  } else {
    if (!SameSize(source, this->m_nbRows, this->m_nbCols)) return 0;
    try {
      T** src = source->GetRows();
      if constexpr (kIsFixed<T>) {
        const int32_t a = FixFromFloat(alpha);
        const int32_t b = FixFromFloat(1.0f - alpha);
        const int rows = this->m_nbRows;
        const int cols = this->m_nbCols;
        // The source goes in as a, the history as both b and out. With alpha 0.25 the raw weights
        // are 256 and 768, so a history of raw 1000 and a source of raw 2000 give 750 + 500 =
        // 1250.
        BlendRows(this->m_rows, src, a, this->m_rows, b, rows, cols);
      } else {
        const float keep = 1.0f - alpha;
        for (int i = 0; i < this->m_nbRows; ++i) {
          for (int j = 0; j < this->m_nbCols; ++j) At(i, j) = keep * At(i, j) + alpha * src[i][j];
        }
      }
      return 1;
    } catch (...) {
      FenetreLog::ErrorIn(FenetrePixel<T>::kName, "MoyenneExp");
      return 0;
    }
  }
}

// fen2 and this window must hold fen1's rows and columns: a smaller one is refused, not overrun.
template <typename T>
int ICFenetre<T>::MoyenneCoeff(CFenetre<T>* fen1, float coeff1, CFenetre<T>* fen2, float coeff2) {
  // Writes coeff1 * fen1 + coeff2 * fen2 over fen1's rows and columns; pixels of this window
  // beyond that area keep their values. The weights are not normalised, so they need not add up to
  // 1.
  if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, int>) {
    (void)fen1, (void)coeff1, (void)fen2, (void)coeff2;
    return 0;
  } else {
    try {
      // The catch below takes this throw, so a null fen1 ends as a log entry and a return of 0,
      // not as an exception for the caller.
      if (fen1 == nullptr) throw ImagingError(ImagingError::Kind::kBadInput, "null window");
      const int rows = fen1->GetNbRows();
      const int cols = fen1->GetNbCols();
      if (!AtLeast<T>(fen2, rows, cols) || this->m_nbRows < rows || this->m_nbCols < cols) {
        Refuse("MoyenneCoeff", "arg non compatibles");
        return 0;
      }
      T** a = fen1->GetRows();
      T** b = fen2->GetRows();
      if constexpr (kIsFixed<T>) {
        const int32_t ka = FixFromFloat(coeff1);
        const int32_t kb = FixFromFloat(coeff2);
        BlendRows(this->m_rows, a, ka, b, kb, rows, cols);
      } else {
        for (int i = 0; i < rows; ++i) {
          for (int j = 0; j < cols; ++j) At(i, j) = coeff1 * a[i][j] + coeff2 * b[i][j];
        }
      }
      return 1;
    } catch (...) {
      FenetreLog::ErrorIn(FenetrePixel<T>::kName, "MoyenneCoeff");
      return 0;
    }
  }
}

// A patch that would leave the image scores 0; so does a flat patch or template (zero denominator).
template <typename T>
Fixed_t ICFenetre<T>::CrossCorrNormalized(CFenetre<T>* templ, CFenetre<T>* image, int row, int col, Fixed_t vT,
                                          Fixed_t mT) {
  // The score is the covariance over the root of the two variances. vT and mT are the template's
  // variance and mean, which CrossCorr works out once for all positions. Pixel types other than
  // Fixed_t return 0.
  if constexpr (!kIsFixed<T>) {
    (void)templ, (void)image, (void)row, (void)col, (void)vT, (void)mT;
    return Fixed_t(0);
  } else {
    if (templ == nullptr || image == nullptr) return Fixed_t(0);
    const int rows = templ->GetNbRows();
    const int cols = templ->GetNbCols();
    if (!PatchFits(row, col, rows, cols, image->GetNbRows(), image->GetNbCols())) return Fixed_t(0);
    Fixed_t** t = templ->GetRows();
    Fixed_t** img = image->GetRows();
    const int top = row - rows / 2 + 1;
    const int left = col - cols / 2 + 1;
    const int64_t count = static_cast<int64_t>(rows) * cols;
    int64_t sum = 0;
    for (int j = 0; j < rows; ++j) {
      for (int k = 0; k < cols; ++k) sum += img[top + j][left + k].Raw();
    }
    const int64_t mI = sum / count;
    int64_t cov = 0;
    int64_t vI = 0;
    for (int j = 0; j < rows; ++j) {
      for (int k = 0; k < cols; ++k) {
        const int64_t dp = img[top + j][left + k].Raw() - mI;
        const int64_t dt = t[j][k].Raw() - static_cast<int64_t>(mT.Raw());
        cov += FixMul64(dp, dt, 10);
        vI += FixMul64(dp, dp, 10);
      }
    }
    cov /= count;
    vI /= count;
    const int64_t den = FixSqrt64(FixMul64(vT.Raw(), vI, 10), 10);
    if (den <= 0) return Fixed_t(0);
    // A covariance that reaches the denominator, as a perfect match can, gives the largest Fixed_t
    // and not 1.0 (raw 1024). Below that the ratio is used: cov 512 over den 1024 gives raw 512,
    // or 0.5. Readers of the score must allow for values far above 1.0.
    if (cov >= den) return Fixed_t(0x7FFFFFFF);
    return Fixed_t(WrapTo32(FixDiv64(cov, den, 10)));
  }
}

// Fills this window, which must have the image's exact size, with match scores. The Fixed_t form
// searches outward from the centre and stops at the first score above threshold, not the best one;
// the float form scores each position and does not read threshold. The image must not share its
// pixels with this window, since later patches are read after scores are written. The unsigned
// char and int forms throw.
template <typename T>
void ICFenetre<T>::CrossCorr(CFenetre<T>* templ, CFenetre<T>* image, float threshold) {
  if constexpr (std::is_same_v<T, unsigned char>) {
    (void)templ, (void)image, (void)threshold;
    throw ImagingError(ImagingError::Kind::kNotImplemented,
                       "Fonction non Impl\xe9lent\xe9" "e : in ICFenetre<unsigned char>::CrossCorr");
  } else if constexpr (std::is_same_v<T, int>) {
    (void)templ, (void)image, (void)threshold;
    throw ImagingError(ImagingError::Kind::kNotImplemented,
                       "Fonction non Impl\xe9lent\xe9" "e : in ICFenetre<int>::CrossCorr");
  } else {
    const int rows = this->m_nbRows;
    const int cols = this->m_nbCols;
    if (templ == nullptr || image == nullptr || image->GetNbCols() != cols || image->GetNbRows() != rows ||
        templ->GetNbRows() < 1 || templ->GetNbCols() < 1 || rows < templ->GetNbRows() ||
        cols < templ->GetNbCols() || templ->GetNbCols() % 4 != 0) {
      FenetreLog::Error(kIsFixed<T> ? "(ICFenetre) Error in ICFenetre::CrossCorr arg non compatibles"
                                    : "Error in ICFenetre::CrossCorr arg non compatibles");
      return;
    }
    const int tRows = templ->GetNbRows();
    const int tCols = templ->GetNbCols();
    const int64_t count = static_cast<int64_t>(tRows) * tCols;
    T** t = templ->GetRows();
    if constexpr (kIsFixed<T>) {
      int64_t sum = 0;
      for (int j = 0; j < tRows; ++j) {
        for (int k = 0; k < tCols; ++k) sum += t[j][k].Raw();
      }
      const int64_t mT = sum / count;
      int64_t var = 0;
      for (int j = 0; j < tRows; ++j) {
        for (int k = 0; k < tCols; ++k) {
          const int64_t d = t[j][k].Raw() - mT;
          var += FixMul64(d, d, 10);
        }
      }
      const Fixed_t vT(WrapTo32(var / count));
      const Fixed_t meanT(WrapTo32(mT));
      const int h = rows / 2;
      const int w = cols / 2;
      if (h < 1) return;
      const Fixed_t g(FixFromFloat(threshold));
      // Visits (r, c) when it lies in the score map; true once a stored score passes the threshold.
      auto visit = [&](int r, int c) {
        // Rows stay inside because o stops at h - 1, but a map narrower than it is tall pushes w -
        // o and w + o past its sides. Those cells are skipped without ending the search.
        if (r < 0 || r >= rows || c < 0 || c >= cols) return false;
        const Fixed_t score = CrossCorrNormalized(templ, image, r, c, vT, meanT);
        At(r, c) = score;
        return score > g;
      };
      // Rings around the centre, nearest first; ring 0 scores the centre twice.
      for (int o = 0; o < h; ++o) {
        // Left and right columns of the ring, corners included; for o = 1 this visits 6 cells and
        // the next loop the 2 left over. Cells outside the last ring, or not reached before the
        // search stops, keep their old values: a 6 x 10 map has h = 3 and w = 5, so at most rows 1
        // to 5 and columns 3 to 7 are scored.
        for (int r = h - o; r <= h + o; ++r) {
          if (visit(r, w - o) || visit(r, w + o)) return;
        }
        for (int c = w - o + 1; c <= w + o - 1; ++c) {
          if (visit(h - o, c) || visit(h + o, c)) return;
        }
      }
    } else {
      float mT = 0.0f;
      for (int j = 0; j < tRows; ++j) {
        for (int k = 0; k < tCols; ++k) mT += t[j][k];
      }
      mT /= static_cast<float>(count);
      T** img = image->GetRows();
      for (int i = 0; i < rows; ++i) {
        for (int jj = 0; jj < cols; ++jj) {
          if (!PatchFits(i, jj, tRows, tCols, rows, cols)) {
            At(i, jj) = 0.0f;
            continue;
          }
          const int top = i - tRows / 2 + 1;
          const int left = jj - tCols / 2 + 1;
          float mI = 0.0f;
          for (int j = 0; j < tRows; ++j) {
            for (int k = 0; k < tCols; ++k) mI += img[top + j][left + k];
          }
          mI /= static_cast<float>(count);
          float num = 0.0f, st = 0.0f, sp = 0.0f;
          for (int j = 0; j < tRows; ++j) {
            for (int k = 0; k < tCols; ++k) {
              const float dt = t[j][k] - mT;
              const float dp = img[top + j][left + k] - mI;
              num += dt * dp;
              st += dt * dt;
              sp += dp * dp;
            }
          }
          // The sums are not divided by count, because it would cancel out. Template deviations
          // -1, 1 and patch deviations -2, 2 give num = 4 and den = sqrt(2) * sqrt(8) = 4, a score
          // of 1. A flat template or patch makes den zero and scores 0.
          const float den = std::sqrt(st) * std::sqrt(sp);
          At(i, jj) = den != 0.0f ? num / den : 0.0f;
        }
      }
    }
  }
}

template <typename T>
float ICFenetre<T>::Moyenne() {
  if constexpr (kIsFixed<T>) {
    NotImplemented("ICFenetre<Fixed_t>::Moyenne()");
    return 0.0f;
  } else {
    const int rows = this->m_nbRows;
    const int cols = this->m_nbCols;
    if (rows <= 0 || cols <= 0) return 0.0f;
    float sum = 0.0f;
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < cols; ++j) sum += static_cast<float>(At(i, j));
    }
    return sum / static_cast<float>(rows * cols);
  }
}

// Mean absolute difference between fen and the equally sized part of this window starting at
// (debLig, debCol). Returns -1 when that part leaves this window, a value no real mean can take,
// and 0 after an exception, the same as for a perfect match.
template <typename T>
float ICFenetre<T>::MeanAbsDiff(int debLig, int debCol, CFenetre<T>* fen) {
  if constexpr (kIsFixed<T>) {
    (void)debLig, (void)debCol, (void)fen;
    NotImplemented("ICFenetre<Fixed_t>::MeanAbsDiff(int debLig, int debCol, CFenetre<Fixed_t> *fen)");
    return 0.0f;
  } else {
    try {
      if (fen == nullptr) throw ImagingError(ImagingError::Kind::kBadInput, "null window");
      const int rows = fen->GetNbRows();
      const int cols = fen->GetNbCols();
      // Negative starts are refused like positions past the end.
      if (debLig < 0 || debCol < 0 || static_cast<int64_t>(debLig) + rows > this->m_nbRows ||
          static_cast<int64_t>(debCol) + cols > this->m_nbCols) {
        return -1.0f;
      }
      float sum = 0.0f;
      for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
          const T a = At(debLig + i, debCol + j);
          const T b = *fen->GetPixelPtr(i, j);
          if constexpr (std::is_same_v<T, float>) {
            const float d = a - b;
            // The difference loses its fraction before it is summed: 3.9 against 1.0 counts as 2,
            // and differences below 1 count as 0.
            const int64_t t = TruncateFloat(d);
            sum += static_cast<float>(t < 0 ? -t : t);
          } else {
            const int64_t d = static_cast<int64_t>(a) - b;
            sum += static_cast<float>(d < 0 ? -d : d);
          }
        }
      }
      if (sum > 0.0f) sum /= static_cast<float>(static_cast<int64_t>(rows) * cols);
      // The int form divides a second time, by the area from the start position to this window's
      // far corner. A 10 x 10 window started at (2, 3) gives 7 * 8 = 56, so a 4 x 4 fen with a sum
      // of 896 returns 896 / 16 / 56 = 1.
      if constexpr (std::is_same_v<T, int>) {
        sum /= static_cast<float>((static_cast<int64_t>(this->m_nbCols) - debCol) *
                                  (static_cast<int64_t>(this->m_nbRows) - debLig));
      }
      return sum;
    } catch (...) {
      FenetreLog::ErrorIn(FenetrePixel<T>::kName, "MeanAbsDiff");
      return 0.0f;
    }
  }
}

// A zero divisor, or a window with fewer rows than fc2d, is refused instead of dividing by zero or overrunning.
template <typename T>
void ICFenetre<T>::Moyenner1D(CFenetre<T>* fc2d, const unsigned& debutY, const unsigned& finY,
                              const unsigned& diviseur) {
  // Reduces each row of fc2d to one value in column 0 of this window, from the columns debutY up
  // to but not including finY. The other columns stay as they were.
  if constexpr (kIsFixed<T>) {
    (void)fc2d, (void)debutY, (void)finY, (void)diviseur;
    NotImplemented(
        "ICFenetre<Fixed_t>::Moyenner1D(CFenetre<Fixed_t> *fc2d,const unsigned &debutY,const unsigned &finY, "
        "const unsigned & diviseur)");
  } else {
    if (debutY >= finY) throw ImagingError(ImagingError::Kind::kRange, "Out of Range : in ICFenetre::Moyenner1D");
    if (fc2d == nullptr || diviseur == 0 || this->m_nbRows < fc2d->GetNbRows() || this->m_nbCols < 1) {
      Refuse("Moyenner1D", "arg non compatibles");
      return;
    }
    // The divisor is diviseur times the number of columns: debutY 2, finY 6 and diviseur 2 give 2
    // * 4 = 8, so a row sum of 400 becomes 50.
    const int64_t divisor = static_cast<int64_t>(diviseur) * (static_cast<int64_t>(finY) - debutY);
    for (int i = 0; i < fc2d->GetNbRows(); ++i) {
      int64_t s = 0;
      for (unsigned j = debutY; j < finY; ++j) {
        const T v = *fc2d->GetPixelPtr(i, j);
        if constexpr (std::is_same_v<T, float>) {
          s += TruncateFloat(v);
        } else {
          s += v;
        }
      }
      if constexpr (std::is_same_v<T, unsigned char>) {
        const int64_t q = s / divisor;
        At(i, 0) = static_cast<unsigned char>(q > 255 ? 255 : q);
      } else if constexpr (std::is_same_v<T, int>) {
        At(i, 0) = WrapTo32(s / divisor);
      } else {
        At(i, 0) = static_cast<float>(s) / static_cast<float>(divisor);
      }
    }
  }
}

// The template bodies are in this .cpp, so other files can link only to what is instantiated here.
// A new statistics member needs an entry in this list, and a new pixel type a line below it.
#define CW_INSTANTIATE_STATS(T)                                                                       \
  template float ICFenetre<T>::EcartType();                                                          \
  template float ICFenetre<T>::EcartType(int, int, int, int);                                        \
  template float ICFenetre<T>::Correlation(CFenetre<T>*);                                            \
  template float ICFenetre<T>::Correlation(int, int, int, int, int, int, CFenetre<T>*);              \
  template int ICFenetre<T>::MoyenneExp(CFenetre<T>*, float, int);                                   \
  template int ICFenetre<T>::MoyenneCoeff(CFenetre<T>*, float, CFenetre<T>*, float);                 \
  template Fixed_t ICFenetre<T>::CrossCorrNormalized(CFenetre<T>*, CFenetre<T>*, int, int, Fixed_t, \
                                                     Fixed_t);                                       \
  template void ICFenetre<T>::CrossCorr(CFenetre<T>*, CFenetre<T>*, float);                          \
  template float ICFenetre<T>::Moyenne();                                                            \
  template float ICFenetre<T>::MeanAbsDiff(int, int, CFenetre<T>*);                                  \
  template void ICFenetre<T>::Moyenner1D(CFenetre<T>*, const unsigned&, const unsigned&, const unsigned&);

CW_INSTANTIATE_STATS(unsigned char)
CW_INSTANTIATE_STATS(int)
CW_INSTANTIATE_STATS(float)
CW_INSTANTIATE_STATS(Fixed_t)
