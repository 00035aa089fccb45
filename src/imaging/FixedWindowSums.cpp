/*
 * Adds up values, squares and cross products of window rows, choosing a loop per row. Rows whose
 * values are narrow and few enough are summed in 32 bits and then added to 64-bit totals; the
 * others go through FixRescale and FixMul64. Both routes round each term alike, so the choice
 * changes speed and not the result. Target records its choice per row, and Cross relies on those
 * flags for the y side instead of testing it again.
 */
#include "imaging/FixedWindowSums.h"

#include "imaging/FenetreOps.h"
#include "imaging/RowLoopTargets.h"

using FenetreOps::kNarrowCols;

namespace {

// The terms of the cross sums in 32 bits, for narrow values: a value at 6 fraction bits (FixRescale(r, 4)) and
// the rounded product of two such values (FixMul64(a, b, 6)).
inline int32_t Six(const Fixed_t& v) { return (v.Raw() + 8) >> 4; }
// Narrow values are at most 2^14 in magnitude at 6 bits, so a product stays within 2^28, its
// rounded form within 2^22, and 128 of them within 2^29.
inline int32_t Product6(int32_t a, int32_t b) { return (a * b + 32) >> 6; }

}  // namespace

namespace FixedWindowSums {

ROW_LOOP_TARGETS void Target(Fixed_t* const* rows, int col0, int nRows, int cols, uint8_t* narrow, int64_t* sums) {
  int64_t total[4] = {0, 0, 0, 0};
  // No step in the loop header: each path advances i by the number of rows it consumed.
  for (int i = 0; i < nRows;) {
    const Fixed_t* row = rows[i] + col0;
    // The bound on i comes first because the test reads rows[i + 1]. Two rows share the
    // kNarrowCols budget, so pairing stops above 64 columns.
    if (i + 1 < nRows && 2 * cols <= kNarrowCols && FenetreOps::Narrow(row, rows[i + 1] + col0, cols)) {
      const Fixed_t* next = rows[i + 1] + col0;
      int32_t pair[4] = {0, 0, 0, 0};
      for (int j = 0; j < cols; ++j) {
        const int32_t a6 = (row[j].Raw() + 8) >> 4;
        const int32_t b6 = (next[j].Raw() + 8) >> 4;
        const int32_t a7 = (row[j].Raw() + 4) >> 3;
        const int32_t b7 = (next[j].Raw() + 4) >> 3;
        pair[0] += a6 + b6;
        // Each square is rounded on its own, as FixMul64 does. With a6 = b6 = 4 both terms are (16
        // + 32) >> 6 = 0, while rounding the sum 32 once would give 1.
        pair[1] += ((a6 * a6 + 32) >> 6) + ((b6 * b6 + 32) >> 6);
        pair[2] += a7 + b7;
        // The tightest case: 7-bit values reach 2^15, their squares 2^30, and 128 rounded squares
        // 2^30, still inside 32 bits.
        pair[3] += ((a7 * a7 + 64) >> 7) + ((b7 * b7 + 64) >> 7);
      }
      for (int k = 0; k < 4; ++k) total[k] += pair[k];
      if (narrow != nullptr) narrow[i] = narrow[i + 1] = 1;
      i += 2;
      continue;
    }
    if (narrow != nullptr) narrow[i] = 0;
    // A failed pair may be due to the other row or to the column count, so this row is tested
    // alone.
    if (cols <= kNarrowCols && FenetreOps::Narrow(row, cols)) {
      int32_t ry = 0, ryy = 0, rs = 0, rq = 0;
      for (int j = 0; j < cols; ++j) {
        const int32_t y6 = (row[j].Raw() + 8) >> 4;
        const int32_t y7 = (row[j].Raw() + 4) >> 3;
        ry += y6;
        ryy += (y6 * y6 + 32) >> 6;
        rs += y7;
        rq += (y7 * y7 + 64) >> 7;
      }
      total[0] += ry;
      total[1] += ryy;
      total[2] += rs;
      total[3] += rq;
      if (narrow != nullptr) narrow[i] = 1;
      ++i;
      continue;
    }
    // The rescaled values fit 32 bits here, but their products may not, hence FixMul64.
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

// yNarrow needs an entry for each of the nRows rows, made by Target over the same columns of y.
ROW_LOOP_TARGETS void Cross(Fixed_t* const* x, int xCol0, Fixed_t* const* y, int yCol0, int nRows, int cols,
                            const uint8_t* yNarrow, int64_t* sums) {
  int64_t sx = 0, sxx = 0, sxy = 0;
  for (int i = 0; i < nRows;) {
    const Fixed_t* xRow = x[i] + xCol0;
    const Fixed_t* yRow = y[i] + yCol0;
    if (i + 1 < nRows && 2 * cols <= kNarrowCols && yNarrow[i] != 0 && yNarrow[i + 1] != 0 &&
        FenetreOps::Narrow(xRow, x[i + 1] + xCol0, cols)) {
      const Fixed_t* xNext = x[i + 1] + xCol0;
      const Fixed_t* yNext = y[i + 1] + yCol0;
      int32_t rx = 0, rxx = 0, rxy = 0;
      for (int j = 0; j < cols; ++j) {
        const int32_t a6 = Six(xRow[j]), b6 = Six(xNext[j]), c6 = Six(yRow[j]), d6 = Six(yNext[j]);
        rx += a6 + b6;
        rxx += Product6(a6, a6) + Product6(b6, b6);
        rxy += Product6(a6, c6) + Product6(b6, d6);
      }
      sx += rx;
      sxx += rxx;
      sxy += rxy;
      i += 2;
      continue;
    }
    // No column check here: a set flag already implies at most kNarrowCols columns.
    if (yNarrow[i] != 0 && FenetreOps::Narrow(xRow, cols)) {
      int32_t rx = 0, rxx = 0, rxy = 0;
      for (int j = 0; j < cols; ++j) {
        const int32_t x6 = Six(xRow[j]), y6 = Six(yRow[j]);
        rx += x6;
        rxx += Product6(x6, x6);
        rxy += Product6(x6, y6);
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

ROW_LOOP_TARGETS void Pair(Fixed_t* const* x, int xCol0, Fixed_t* const* y, int yCol0, int nRows, int cols,
                           int64_t* sums) {
  int64_t sx = 0, sxx = 0, sy = 0, syy = 0, sxy = 0;
  for (int i = 0; i < nRows; ++i) {
    const Fixed_t* xRow = x[i] + xCol0;
    const Fixed_t* yRow = y[i] + yCol0;
    // One test covers both rows, as there are no flags from an earlier pass; a single wide value
    // in either sends the row to the 64-bit loop.
    if (cols <= kNarrowCols && FenetreOps::Narrow(xRow, yRow, cols)) {
      int32_t rx = 0, rxx = 0, ry = 0, ryy = 0, rxy = 0;
      for (int j = 0; j < cols; ++j) {
        const int32_t x6 = Six(xRow[j]), y6 = Six(yRow[j]);
        rx += x6;
        ry += y6;
        rxx += Product6(x6, x6);
        ryy += Product6(y6, y6);
        rxy += Product6(x6, y6);
      }
      sx += rx;
      sy += ry;
      sxx += rxx;
      syy += ryy;
      sxy += rxy;
      continue;
    }
    for (int j = 0; j < cols; ++j) {
      const int32_t x6 = FixRescale(xRow[j].Raw(), 4), y6 = FixRescale(yRow[j].Raw(), 4);
      sx += x6;
      sy += y6;
      sxx += FixMul64(x6, x6, 6);
      syy += FixMul64(y6, y6, 6);
      sxy += FixMul64(x6, y6, 6);
    }
  }
  sums[0] = sx;
  sums[1] = sxx;
  sums[2] = sy;
  sums[3] = syy;
  sums[4] = sxy;
}

}  // namespace FixedWindowSums
