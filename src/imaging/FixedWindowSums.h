// FixedWindowSums: the exact sums behind the fixed-point deviation and correlation of windows, taken in 32-bit row
// loops where every value is narrow (see FenetreOps::Narrow) and in 64 bits elsewhere; either way the same integers.
#pragma once

#include <cstdint>

#include "imaging/Fixed_t.h"

namespace FixedWindowSums {

// Over nRows rows of cols values from column col0: sums[0..1] y and y*y at 6 fraction bits, sums[2..3] y and y*y
// at 7. When narrow is not null, narrow[i] is set to 1 where row i took a 32-bit loop (at most kNarrowCols values,
// every one narrow), 0 where it took the 64-bit one. Two narrow rows that together stay within kNarrowCols values
// share one loop: short rows are the common case, and per-row overhead dominates them.
void Target(Fixed_t* const* rows, int col0, int nRows, int cols, uint8_t* narrow, int64_t* sums);

// Over nRows rows of cols values of x from column xCol0 and of y from column yCol0: x, x*x and x*y at 6 fraction
// bits, in 32 bits where y's row is narrow (yNarrow, as Target sets it) and x's row is too, in 64 otherwise.
void Cross(Fixed_t* const* x, int xCol0, Fixed_t* const* y, int yCol0, int nRows, int cols, const uint8_t* yNarrow,
           int64_t* sums);

// Target's 6-bit sums of y and Cross's sums of x in one pass over both: sums[0..4] x, x*x, y, y*y and x*y at 6
// fraction bits. For a single correlation (ICFenetre::Correlation), where taking y's sums first would read it twice.
void Pair(Fixed_t* const* x, int xCol0, Fixed_t* const* y, int yCol0, int nRows, int cols, int64_t* sums);

}  // namespace FixedWindowSums
