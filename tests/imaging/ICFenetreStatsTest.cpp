// Statistics, running means and correlation of the image windows, checked against values computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "FenetreLogRecorder.h"
#include "FenetreTestUtil.h"
#include "imaging/FixedCorrelationTarget.h"
#include "imaging/FixedWindowSums.h"
#include "imaging/ICFenetre.h"
#include "imaging/ImagingError.h"
#include "vuro/FixMath.h"

namespace {

// Population standard deviation in doubles: the mean of the squares less the square of the mean,
// divided by n and not n - 1. Raw values carry 10 fraction bits, so raw 2048 counts as 2.0. On a
// flat window cancellation can leave a tiny negative variance, so anything not above zero returns
// 0 rather than reaching the root.
double StdDev(ICFenetre<Fixed_t>& w) {
  double s = 0, q = 0;
  const double n = static_cast<double>(w.GetNbRows()) * w.GetNbCols();
  for (int r = 0; r < w.GetNbRows(); ++r) {
    for (int c = 0; c < w.GetNbCols(); ++c) {
      const double x = w.GetPixel(r, c).Raw() / 1024.0;
      s += x;
      q += x * x;
    }
  }
  const double var = q / n - (s / n) * (s / n);
  return var > 0 ? std::sqrt(var) : 0.0;
}

// Walks both windows by a's dimensions, so b must be at least as large. There is no guard for a
// flat input: a zero variance would divide by zero, so callers pass windows that vary.
double Pearson(ICFenetre<Fixed_t>& a, ICFenetre<Fixed_t>& b) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  const double n = static_cast<double>(a.GetNbRows()) * a.GetNbCols();
  for (int r = 0; r < a.GetNbRows(); ++r) {
    for (int c = 0; c < a.GetNbCols(); ++c) {
      const double x = a.GetPixel(r, c).Raw() / 1024.0;
      const double y = b.GetPixel(r, c).Raw() / 1024.0;
      sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
    }
  }
  const double va = saa / n - (sa / n) * (sa / n);
  const double vb = sbb / n - (sb / n) * (sb / n);
  return (sab / n - (sa / n) * (sb / n)) / std::sqrt(va * vb);
}

// Multiplies in unsigned arithmetic because signed overflow is undefined in C++, while here the
// product has to wrap modulo 2^32. For example 0x20000000 becomes 0, and -1 becomes -8 as usual.
// The factor 8 adds three fraction bits, turning 7 into 10 or 6 into 9.
int32_t Times8(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) * 8u); }

// The standard deviation by the fixed-point rules with 32-bit sums that wrap: the behaviour that the 64-bit
// sums keep wherever nothing wraps.
float EcartType32(ICFenetre<Fixed_t>& w) {
  int32_t s = 0, q = 0;
  for (int r = 0; r < w.GetNbRows(); ++r) {
    for (int c = 0; c < w.GetNbCols(); ++c) {
      // Dropping 3 of the 10 fraction bits leaves 7, so grey 2.0 (raw 2048) becomes 256. Its
      // square, kept in 7 bits, is 512, which is 4.0.
      const int32_t y = FixRescale(w.GetPixel(r, c).Raw(), 3);
      s = WrapAdd(s, y);
      q = WrapAdd(q, FixMul(y, y, 7));
    }
  }
  // The pixel count itself is written with 7 fraction bits so that FixDiv returns means in 7 bits.
  // With 24 pixels, half 0 and half 2, n7 is 3072, s is 3072 and q is 6144. The mean is then 128
  // (1.0), the mean square 256 (2.0) and the variance 128 (1.0).
  const int32_t n7 = w.GetNbRows() * w.GetNbCols() * 128;
  const int32_t m = FixDiv(s, n7, 7);
  const int32_t var = WrapSub(FixDiv(q, n7, 7), FixMul(m, m, 7));
  if (var <= 0) return 0.0f;
  // A variance of 128 in 7 bits becomes 1024 in 10 bits, whose root is 1024 in 10 bits, or 1.0f.
  return FixToFloat(fx_sqrtx(Times8(var), 10), 10);
}

// Correlation with wrapping 32-bit sums. Pixels and their products are kept in 6 fraction bits;
// means, variances and covariance are raised to 9, so the result moves in steps of 1/512. A
// variance or denominator that is not positive gives 0 before any root or division can use it.
float Correlation32(ICFenetre<Fixed_t>& a, ICFenetre<Fixed_t>& b) {
  int32_t sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int r = 0; r < a.GetNbRows(); ++r) {
    for (int c = 0; c < a.GetNbCols(); ++c) {
      const int32_t x = FixRescale(a.GetPixel(r, c).Raw(), 4);
      const int32_t y = FixRescale(b.GetPixel(r, c).Raw(), 4);
      sx = WrapAdd(sx, x), sy = WrapAdd(sy, y);
      sxx = WrapAdd(sxx, FixMul(x, x, 6)), syy = WrapAdd(syy, FixMul(y, y, 6)), sxy = WrapAdd(sxy, FixMul(x, y, 6));
    }
  }
  const int32_t n = a.GetNbRows() * a.GetNbCols();
  // The sum is scaled to 9 bits first and divided by the count in 9 bits, which keeps three more
  // bits of the mean than a 6-bit division would. The variances below divide in 6 bits and scale
  // afterwards, so changing either order changes the rounding.
  const int32_t mx = FixDiv(Times8(sx), n * 512, 9);
  const int32_t my = FixDiv(Times8(sy), n * 512, 9);
  const int32_t vx = WrapSub(Times8(FixDiv(sxx, n * 64, 6)), FixMul(mx, mx, 9));
  const int32_t vy = WrapSub(Times8(FixDiv(syy, n * 64, 6)), FixMul(my, my, 9));
  if (vx <= 0 || vy <= 0) return 0.0f;
  const int32_t cov = WrapSub(Times8(FixDiv(sxy, n * 64, 6)), FixMul(mx, my, 9));
  const int32_t den = FixMul(fx_sqrtx(vx, 9), fx_sqrtx(vy, 9), 9);
  if (den <= 0) return 0.0f;
  return FixToFloat(FixDiv(cov, den, 9), 9);
}

// Draws raw values, not whole grey levels, so pixels have fractional parts. The seed fixes the
// content: two calls with the same size, range and seed give equal windows, which the running-mean
// checks depend on. The top value, 255 * 1024 = 261120, stays below 2^18 = 262144.
std::unique_ptr<ICFenetre<Fixed_t>> RandomGrey(int rows, int cols, unsigned seed, int lo = 0, int hi = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> grey(lo * 1024, hi * 1024);
  return MakeWindowFrom<Fixed_t>(rows, cols, [&](int, int) { return Fixed_t(grey(rng)); });
}

// The fixed-point forms with every sum and product in 64 bits, element by element: what the fast row loops
// must reproduce exactly.
float WideStdDev(ICFenetre<Fixed_t>& w) {
  int64_t s = 0, q = 0;
  for (int r = 0; r < w.GetNbRows(); ++r) {
    for (int c = 0; c < w.GetNbCols(); ++c) {
      // The same 7-bit steps as EcartType32, but the additions no longer wrap. Each square is
      // rounded before it is added, so a sum of exact squares rounded once at the end could differ
      // in the last bits.
      const int32_t y = FixRescale(w.GetPixel(r, c).Raw(), 3);
      s += y;
      q += FixMul64(y, y, 7);
    }
  }
  const int64_t n7 = static_cast<int64_t>(w.GetNbRows()) * w.GetNbCols() * 128;
  const int64_t m = FixDiv64(s, n7, 7);
  const int64_t var = FixDiv64(q, n7, 7) - FixMul64(m, m, 7);
  // The root is an integer with 10 fraction bits, and the table entry scales it to a float.
  // Callers compare the result with EXPECT_EQ, so this last conversion also has to match to the
  // bit.
  return var <= 0 ? 0.0f : static_cast<float>(FixSqrt64(var * 8, 10)) * fx_xtof_tab[10];
}

// Follows the steps of Correlation32 with 64-bit sums and no wrapping, including the early zeros
// for a variance or denominator that is not positive. The loops use a's dimensions, so b must
// cover them.
float WideCorrelation(ICFenetre<Fixed_t>& a, ICFenetre<Fixed_t>& b) {
  int64_t sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int r = 0; r < a.GetNbRows(); ++r) {
    for (int c = 0; c < a.GetNbCols(); ++c) {
      const int32_t x6 = FixRescale(a.GetPixel(r, c).Raw(), 4);
      const int32_t y6 = FixRescale(b.GetPixel(r, c).Raw(), 4);
      sx += x6, sy += y6;
      sxx += FixMul64(x6, x6, 6), syy += FixMul64(y6, y6, 6), sxy += FixMul64(x6, y6, 6);
    }
  }
  const int64_t n = static_cast<int64_t>(a.GetNbRows()) * a.GetNbCols();
  const int64_t mx = FixDiv64(sx * 8, n * 512, 9);
  const int64_t my = FixDiv64(sy * 8, n * 512, 9);
  const int64_t vx = FixDiv64(sxx, n * 64, 6) * 8 - FixMul64(mx, mx, 9);
  const int64_t vy = FixDiv64(syy, n * 64, 6) * 8 - FixMul64(my, my, 9);
  if (vx <= 0 || vy <= 0) return 0.0f;
  const int64_t cov = FixDiv64(sxy, n * 64, 6) * 8 - FixMul64(mx, my, 9);
  const int64_t den = FixMul64(FixSqrt64(vx, 9), FixSqrt64(vy, 9), 9);
  return den <= 0 ? 0.0f : static_cast<float>(FixDiv64(cov, den, 9)) * fx_xtof_tab[9];
}

}  // namespace

// Rows of grey levels take a 32-bit path; a row holding a raw value outside [-2^18, 2^18), or longer than 128
// columns, takes the 64-bit one. Either way every figure is the element-by-element 64-bit result, bit for bit.
TEST(ICFenetreStats, RowPathsGiveTheWideResultsExactly) {
  // Each case is columns, planted raw value, rows and planted row; the last two default to 8 and
  // 1, so the shorter entries plant their value in the second row.
  struct Case {
    int cols;
    int32_t odd;  // one raw value planted in row oddRow (0: none)
    int rows = 8;
    int oddRow = 1;
  };
  // The planted values sit on both sides of each limit: (1 << 18) - 1 and -(1 << 18) still count
  // as grey, while 1 << 18 and -(1 << 18) - 1 do not. Two rows of 64 columns make 128 elements,
  // the limit for a pair; 65 columns make 130. A value of 1 << 26 is 2^23 in 7 bits and its square
  // is 2^39, which no 32-bit sum can hold.
  const Case cases[] = {{9, 0},          {128, 0},          {129, 0},           {24, 1 << 18},
                        {24, -(1 << 18)}, {24, (1 << 18) + 1}, {24, -(1 << 18) - 1}, {24, 1 << 26},
                        {24, -(1 << 26)}, {24, (1 << 18) - 1},
                        // Rows taken two at a time where both are narrow and short enough: odd row counts, the
                        // longest pair, the shortest row that goes alone, a wide row inside or at the end.
                        {9, 0, 7},       {64, 0, 5},       {65, 0, 3},         {24, 1 << 26, 8, 2},
                        {24, 1 << 26, 7, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE("rows " + std::to_string(c.rows) + " cols " + std::to_string(c.cols) + " odd " +
                 std::to_string(c.odd) + " in row " + std::to_string(c.oddRow));
    auto x = RandomGrey(c.rows, c.cols, 5);
    auto y = RandomGrey(c.rows, c.cols, 6);
    if (c.odd != 0) {
      *x->GetPixelPtr(static_cast<unsigned>(c.oddRow), static_cast<unsigned>(c.cols / 2)) = Fixed_t(c.odd);
    }
    // Exact equality is intended for these floats: both sides end in the same integer and the same
    // scale factor, so a tolerance would hide a sum that is off by one.
    EXPECT_EQ(x->EcartType(), WideStdDev(*x));
    FixedCorrelationTarget sums;
    // Starts at a value that no standard deviation can have, so the check below also proves that
    // Set wrote the output.
    float deviation = -1.0f;
    sums.Set(x.get(), &deviation);
    EXPECT_EQ(deviation, WideStdDev(*x));
    EXPECT_EQ(sums.Correlation(y.get()), WideCorrelation(*y, *x));
    EXPECT_EQ(x->Correlation(y.get()), WideCorrelation(*x, *y));
    EXPECT_EQ(y->Correlation(x.get()), WideCorrelation(*y, *x));
    FixedCorrelationTarget target;
    // Set is called here without the deviation pointer, then again on the same object with another
    // window. The second call has to replace the sums of the first completely, or the last
    // comparison would mix y's figures with x's.
    target.Set(y.get());
    EXPECT_EQ(target.Correlation(x.get()), WideCorrelation(*x, *y));
    target.Set(x.get());
    EXPECT_EQ(target.Correlation(y.get()), WideCorrelation(*y, *x));
    // The one-pass sums are the two-pass sums, integer for integer, whichever window holds the odd value.
    for (const bool swap : {false, true}) {
      ICFenetre<Fixed_t>* a = swap ? y.get() : x.get();
      ICFenetre<Fixed_t>* b = swap ? x.get() : y.get();
      std::vector<uint8_t> narrow(static_cast<size_t>(c.rows));
      int64_t bSums[4], aSums[3], pair[5];
      // Target and Cross share the narrow array, one byte per row, so Target has to run on b
      // before Cross receives it. Pair takes no such array and works from the two windows alone.
      FixedWindowSums::Target(b->GetRows(), 0, c.rows, c.cols, narrow.data(), bSums);
      FixedWindowSums::Cross(a->GetRows(), 0, b->GetRows(), 0, c.rows, c.cols, narrow.data(), aSums);
      FixedWindowSums::Pair(a->GetRows(), 0, b->GetRows(), 0, c.rows, c.cols, pair);
      // Pair's five outputs are Cross's first two, then Target's first two, then Cross's third.
      // Comparing integers here shows a difference that rounding in the final float could hide.
      EXPECT_EQ(pair[0], aSums[0]);
      EXPECT_EQ(pair[1], aSums[1]);
      EXPECT_EQ(pair[2], bSums[0]);
      EXPECT_EQ(pair[3], bSums[1]);
      EXPECT_EQ(pair[4], aSums[2]);
    }
    // The weights cover a usual blend, a full replacement and an extrapolation. For 1.5 they are
    // 1536 and -512 in 10 bits, so the old mean is subtracted and pixels may turn negative.
    for (float alpha : {0.2f, 1.0f, 1.5f}) {
      auto mean = RandomGrey(c.rows, c.cols, 7);
      auto expected = RandomGrey(c.rows, c.cols, 7);
      const int32_t a = FixFromFloat(alpha), b = FixFromFloat(1.0f - alpha);
      // Fills the expected window in place, reading each old value just before overwriting it. The
      // two products are rounded separately and then added with wrapping; adding them before
      // rounding could change the last bit.
      for (int r = 0; r < c.rows; ++r) {
        for (int k = 0; k < c.cols; ++k) {
          *expected->GetPixelPtr(r, k) = Fixed_t(WrapAdd(FixMul(x->GetPixel(r, k).Raw(), a, 10),
                                                   FixMul(expected->GetPixel(r, k).Raw(), b, 10)));
        }
      }
      // blend is both the destination and the second source, so MoyenneCoeff has to read each old
      // pixel before storing over it. With weights alpha and 1 - alpha it must then equal
      // MoyenneExp on the same starting window.
      auto blend = RandomGrey(c.rows, c.cols, 7);
      ASSERT_EQ(mean->MoyenneExp(x.get(), alpha, 0), 1);
      ASSERT_EQ(blend->MoyenneCoeff(x.get(), alpha, blend.get(), 1.0f - alpha), 1);
      for (int r = 0; r < c.rows; ++r) {
        for (int k = 0; k < c.cols; ++k) {
          ASSERT_EQ(mean->GetPixel(r, k), expected->GetPixel(r, k)) << r << "," << k;
          ASSERT_EQ(blend->GetPixel(r, k), expected->GetPixel(r, k)) << r << "," << k;
        }
      }
    }
  }
}

// A target's correlation is 0 where the window's own would be: no window, another size, a flat one.
TEST(ICFenetreStats, CorrelationTargetRefusesWhatTheWindowRefuses) {
  auto target = RandomGrey(8, 12, 8);
  FixedCorrelationTarget sums;
  sums.Set(target.get());
  auto flat = MakeWindow<Fixed_t>(8, 12, Grey(90));
  auto narrower = RandomGrey(8, 11, 9);
  auto shorter = RandomGrey(7, 12, 9);
  // After one Set, several windows are tried against the same sums. The narrower and the shorter
  // window each differ from the target in just one dimension, so both dimensions have to be
  // compared.
  EXPECT_EQ(sums.Correlation(nullptr), 0.0f);
  EXPECT_EQ(sums.Correlation(flat.get()), 0.0f);
  EXPECT_EQ(sums.Correlation(narrower.get()), 0.0f);
  EXPECT_EQ(sums.Correlation(shorter.get()), 0.0f);
  EXPECT_EQ(sums.Correlation(target.get()), target->Correlation(target.get()));
  // Clearing the target must drop the earlier sums: the next call passes a window that fitted them
  // a moment ago and still expects 0.
  sums.Set(nullptr);
  EXPECT_EQ(sums.Correlation(target.get()), 0.0f);
}

TEST(ICFenetreStats, FixedStandardDeviationAgainstDoubles) {
  struct Case {
    const char* name;
    std::unique_ptr<ICFenetre<Fixed_t>> window;
  };
  // Filled with push_back because each case owns its window through a unique_ptr, which an
  // initializer list would have to copy.
  std::vector<Case> cases;
  cases.push_back({"flat 100", MakeWindow<Fixed_t>(6, 8, Grey(100))});
  cases.push_back({"half 0 half 2", MakeWindowFrom<Fixed_t>(4, 6, [](int r, int) { return Grey(r < 2 ? 0 : 2); })});
  cases.push_back({"ramp", MakeWindowFrom<Fixed_t>(10, 12, [](int r, int c) { return Grey(r * 12 + c); })});
  cases.push_back({"random grey", RandomGrey(24, 40, 1)});
  cases.push_back({"dark noise", RandomGrey(16, 16, 2, 0, 3)});
  cases.push_back({"lane-sized bright", RandomGrey(60, 24, 3, 200, 255)});
  for (Case& c : cases) {
    // Squares are compared instead of the deviations themselves, because the root magnifies a
    // small error when the variance is close to zero. The allowance grows with the mean: flat 100
    // permits 100 / 128 + 0.05, about 0.83, of variance.
    const double expected = StdDev(*c.window);
    // The mean is kept to 7 fraction bits, so the variance may be off by about 2 * mean / 256.
    double mean = 0;
    for (int r = 0; r < c.window->GetNbRows(); ++r) {
      for (int col = 0; col < c.window->GetNbCols(); ++col) mean += c.window->GetPixel(r, col).Raw() / 1024.0;
    }
    mean /= c.window->GetNbRows() * c.window->GetNbCols();
    const double got = c.window->EcartType();
    EXPECT_NEAR(got * got, expected * expected, mean / 128 + 0.05) << c.name;
  }
  // These two windows are exact in 7 fraction bits, so no allowance is needed. The second has mean
  // 1 and mean square 2, hence variance 1 and deviation 1.
  EXPECT_EQ(cases[0].window->EcartType(), 0.0f);
  EXPECT_EQ(cases[1].window->EcartType(), 1.0f);
}

// The sums are 64-bit: unchanged where 32-bit sums did not wrap, correct where they did.
TEST(ICFenetreStats, WideSumsKeepSmallResultsAndMendLargeOnes) {
  for (unsigned seed = 10; seed < 20; ++seed) {
    auto w = RandomGrey(12, 16, seed);  // 192 elements: the 32-bit sum of squares holds about 258
    EXPECT_EQ(w->EcartType(), EcartType32(*w)) << seed;
    // The partner seeds are 110 to 119, so they never repeat one of the first windows. The
    // correlation squares use 6 fraction bits, where a signed 32-bit sum holds about 516 squares
    // of 255, so 192 pixels cannot wrap.
    auto v = RandomGrey(12, 16, seed + 100);
    EXPECT_EQ(w->Correlation(v.get()), Correlation32(*w, *v)) << seed;
  }
  // A bright 320 x 240 frame: the 32-bit sums wrap many times over.
  auto frame = MakeWindowFrom<Fixed_t>(240, 320, [](int r, int c) { return Grey((r + c) % 2 ? 255 : 250); });
  // Half the pixels are 250 and half 255, so the mean is 252.5 and the deviation 2.5. The sum of
  // squares, about 4.9e9 with 7 fraction bits, is roughly 146 times the 32-bit range.
  EXPECT_NEAR(frame->EcartType(), 2.5f, 0.01f);
  EXPECT_GT(std::fabs(EcartType32(*frame) - 2.5f), 0.5f) << "the fixture must be one on which 32-bit sums wrap";
  // This pattern is high where the frame is low, and both take just two values, so the true
  // coefficient is exactly -1. The last check makes sure that the 32-bit form really misses it on
  // these windows.
  auto inverse = MakeWindowFrom<Fixed_t>(240, 320, [](int r, int c) { return Grey((r + c) % 2 ? 251 : 254); });
  EXPECT_NEAR(frame->Correlation(inverse.get()), -1.0f, 0.01f);
  EXPECT_GT(std::fabs(Correlation32(*frame, *inverse) + 1.0f), 0.1f);
}

TEST(ICFenetreStats, RegionStandardDeviation) {
  auto w = RandomGrey(10, 12, 4);
  auto part = MakeWindow<Fixed_t>(4, 5, Fixed_t(0));
  // Copies the 4 x 5 block at (3, 6) of w to the origin of part. The region result must equal the
  // copy's exactly, although the block starts in the middle of w's rows.
  part->Copy(0, 0, 3, 6, 4, 5, w.get());
  EXPECT_EQ(w->EcartType(3, 6, 4, 5), part->EcartType());
  struct Case {
    int r, c, n, m;
  };
  // In order: no rows, no columns, a negative start, rows 9 and 10 of a 10-row window, a start one
  // past the last column, and 11 rows. Every one gives 0 instead of reading outside.
  const Case empty[] = {{0, 0, 0, 5}, {0, 0, 5, 0}, {-1, 0, 2, 2}, {9, 0, 2, 2}, {0, 12, 1, 1}, {0, 0, 11, 1}};
  for (const Case& c : empty) EXPECT_EQ(w->EcartType(c.r, c.c, c.n, c.m), 0.0f) << c.r << "," << c.c;

  // The values 0 to 3 have mean 1.5 and mean square 3.5, so the variance is 1.25. Dividing by n -
  // 1 would give 1.67 and fail.
  auto f = MakeWindowFrom<float>(2, 2, [](int r, int c) { return static_cast<float>(r * 2 + c); });
  EXPECT_NEAR(f->EcartType(), std::sqrt(1.25f), 1e-5f);
  auto u = MakeWindowFrom<unsigned char>(1, 4, [](int, int c) { return static_cast<unsigned char>(c < 2 ? 0 : 2); });
  EXPECT_EQ(u->EcartType(), 1.0f);
}

TEST(ICFenetreStats, FixedCorrelationAgainstDoubles) {
  auto a = RandomGrey(20, 24, 5);
  // Subtracting from 255 mirrors each pixel, giving a coefficient of -1. Window b mixes half of a
  // with a repeating pattern of 0 to 49, so its coefficient lies in between and is taken from
  // Pearson.
  auto negative = MakeWindowFrom<Fixed_t>(20, 24, [&](int r, int c) { return Grey(255) - a->GetPixel(r, c); });
  auto b = MakeWindowFrom<Fixed_t>(20, 24, [&](int r, int c) {
    return Fixed_t(a->GetPixel(r, c).Raw() / 2 + ((r * 7 + c * 3) % 50) * 1024);
  });
  auto flat = MakeWindow<Fixed_t>(20, 24, Grey(77));
  EXPECT_NEAR(a->Correlation(a.get()), 1.0f, 0.01f);
  EXPECT_NEAR(a->Correlation(negative.get()), -1.0f, 0.01f);
  EXPECT_NEAR(a->Correlation(b.get()), Pearson(*a, *b), 0.01);
  // The flat window is tried on each side, because either variance alone has to be enough to
  // return 0.
  EXPECT_EQ(a->Correlation(flat.get()), 0.0f);
  EXPECT_EQ(flat->Correlation(a.get()), 0.0f);

  // Regions: this window's (2, 3) against the other's (5, 1).
  auto big = RandomGrey(12, 12, 6);
  auto other = MakeWindow<Fixed_t>(12, 12, Fixed_t(0));
  // Places big's 6 x 7 block from (2, 3) at (5, 1) in a window that is zero elsewhere. Swapped or
  // misplaced offsets would compare against those zeros and miss the coefficient of 1.
  other->Copy(5, 1, 2, 3, 6, 7, big.get());
  EXPECT_NEAR(big->Correlation(2, 3, 5, 1, 6, 7, other.get()), 1.0f, 0.01f);
  // Regions at different columns give exactly what their copies give.
  auto noisy = RandomGrey(12, 12, 8);
  auto mine = MakeWindow<Fixed_t>(6, 7, Fixed_t(0));
  auto theirs = MakeWindow<Fixed_t>(6, 7, Fixed_t(0));
  mine->Copy(0, 0, 2, 3, 6, 7, big.get());
  theirs->Copy(0, 0, 5, 1, 6, 7, noisy.get());
  EXPECT_EQ(big->Correlation(2, 3, 5, 1, 6, 7, noisy.get()), WideCorrelation(*mine, *theirs));

  // Records from here on, so the final check shows that refusals return 0 without logging. They
  // are a window one column narrower, a region without rows, and a region of rows 7 to 12 in a
  // 12-row window.
  FenetreLogRecorder log;
  auto smaller = RandomGrey(12, 11, 7);
  EXPECT_EQ(big->Correlation(smaller.get()), 0.0f);
  EXPECT_EQ(big->Correlation(0, 0, 0, 0, 0, 4, other.get()), 0.0f);
  EXPECT_EQ(big->Correlation(7, 0, 0, 0, 6, 4, other.get()), 0.0f);
  EXPECT_TRUE(log.All().empty());
}

// A nearly flat region can round to a zero or negative variance; it gives 0, never a root of a negative.
TEST(ICFenetreStats, NearlyFlatRegionsCorrelateToZero) {
  // With 6 fraction bits these values give a variance of -75 (in 9 bits) after rounding.
  const int sixBits[9] = {7737, 7737, 7738, 7738, 7737, 7737, 7737, 7738, 7737};
  // Multiplying by 16 restores the 10-bit raw form, so reducing to 6 bits gives back exactly these
  // integers. The real variance is about 0.00005, far below the 1/512 step, while the two terms
  // subtracted are near 14616, so rounding alone decides the sign.
  auto almost = MakeWindowFrom<Fixed_t>(3, 3, [&](int r, int c) { return Fixed_t(sixBits[r * 3 + c] * 16); });
  auto noise = RandomGrey(3, 3, 8);
  EXPECT_EQ(almost->Correlation(noise.get()), 0.0f);
  EXPECT_EQ(noise->Correlation(almost.get()), 0.0f);
}

// Rounding on nearly flat regions can push the fixed-point coefficient past +-2: the value is returned as it
// is and the sums behind it go to the log (never to stdout), ending in the line that names the side.
TEST(ICFenetreStats, OutOfRangeCorrelationIsReportedInTheLog) {
  struct Case {
    int rows, cols;
    std::vector<int32_t> a, b;
    float expected;
    const char* last;
  };
  const Case cases[] = {
      {2, 3, {161306, 161325, 161336, 161317, 161334, 161315}, {161337, 161335, 161345, 161338, 161341, 161313},
       3.5f, "correlation > 2.0f --> 3.500000"},
      {1, 4, {27740, 27735, 27731, 27741}, {27729, 27743, 27720, 27720}, -3.0f,
       "correlation < -2.0f --> -3.000000"},
  };
  for (const Case& c : cases) {
    auto a = MakeWindowFrom<Fixed_t>(c.rows, c.cols, [&](int r, int col) { return Fixed_t(c.a[r * c.cols + col]); });
    auto b = MakeWindowFrom<Fixed_t>(c.rows, c.cols, [&](int r, int col) { return Fixed_t(c.b[r * c.cols + col]); });
    FenetreLogRecorder log;
    // The capture has to be closed by GetCapturedStdout, which also returns the text; an empty
    // string shows that nothing was printed during the call.
    testing::internal::CaptureStdout();
    // Exact equality works because results are multiples of 1/512: 3.5 is 1792 steps and -3 is
    // -1536.
    EXPECT_EQ(a->Correlation(b.get()), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const char* names[] = {"s1 = ", "s1c = ", "s2 = ", "s2c = ", "s12 = ", "N1 = ", "N2 = ",
                           "var1 = ", "var2 = ", "covar = ", "correlation --> "};
    // Stops the test on a wrong count, because the lines below index the log directly. The twelve
    // entries are the eleven named figures and the closing range message.
    ASSERT_EQ(log.All().size(), 12u);
    for (size_t i = 0; i < 11; ++i) {
      // rfind with position 0 can match only at the start, so this is a prefix test that leaves
      // the rounded figures unchecked.
      EXPECT_EQ(log.All()[i].text.rfind(names[i], 0), 0u) << log.All()[i].text;
      EXPECT_EQ(log.All()[i].code, 0);
    }
    EXPECT_EQ(log.All()[5].text, "N1 = " + std::to_string(c.rows * c.cols) + ".000000");
    // Takes the number after the last space of the closing message, such as 3.500000, and expects
    // the same number in the line before it.
    EXPECT_EQ(log.All()[10].text, "correlation --> " + std::string(c.last).substr(std::string(c.last).rfind(' ') + 1));
    EXPECT_EQ(log.All()[11].text, c.last);
  }
}

TEST(ICFenetreStats, FloatAndIntCorrelation) {
  auto a = MakeWindowFrom<float>(3, 3, [](int r, int c) { return static_cast<float>(r * 3 + c); });
  // b is -2 * a + 1, an exact linear relation with a negative slope, so the coefficient is -1
  // whatever the offset.
  auto b = MakeWindowFrom<float>(3, 3, [](int r, int c) { return -2.0f * (r * 3 + c) + 1.0f; });
  EXPECT_NEAR(a->Correlation(b.get()), -1.0f, 1e-5f);
  auto flat = MakeWindow<float>(3, 3, 4.0f);
  EXPECT_EQ(a->Correlation(flat.get()), 0.0f);
  auto i = MakeWindowFrom<int>(2, 2, [](int r, int c) { return r + c; });
  EXPECT_NEAR(i->Correlation(i.get()), 1.0f, 1e-5f);
  auto u = MakeWindow<unsigned char>(2, 2, 1);
  EXPECT_EQ(u->Correlation(u.get()), 0.0f);
}

TEST(ICFenetreStats, RunningMeans) {
  auto ref = MakeWindow<Fixed_t>(2, 3, Fixed_t(0));
  auto src = MakeWindow<Fixed_t>(2, 3, Fixed_t(1024));
  // A quarter of 1024 plus three quarters of 0 gives raw 256. With a weight of 1.0 below, the old
  // mean vanishes and the source must come through unchanged.
  EXPECT_EQ(ref->MoyenneExp(src.get(), 0.25f, 0), 1);
  EXPECT_EQ(ref->GetPixel(1, 2).Raw(), 256);
  auto varied = RandomGrey(2, 3, 9);
  EXPECT_EQ(ref->MoyenneExp(varied.get(), 1.0f, 0), 1);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(ref->GetPixel(r, c), varied->GetPixel(r, c));
  }
  auto wrong = MakeWindow<Fixed_t>(3, 3, Fixed_t(0));
  EXPECT_EQ(ref->MoyenneExp(wrong.get(), 0.5f, 0), 0);

  auto f1 = MakeWindow<Fixed_t>(2, 2, Fixed_t(1024));
  auto f2 = MakeWindow<Fixed_t>(2, 2, Fixed_t(3));
  // Half of raw 3 is 1.5, which rounds up to 2, and half of 1024 is 512. The destination is also
  // the first source, so the sum must be formed before the store.
  EXPECT_EQ(f1->MoyenneCoeff(f1.get(), 0.5f, f2.get(), 0.5f), 1);
  EXPECT_EQ(f1->GetPixel(1, 1).Raw(), 514) << "in place: 512 + 2";

  auto fl = MakeWindow<float>(1, 2, 4.0f);
  auto fs = MakeWindow<float>(1, 2, 8.0f);
  EXPECT_EQ(fl->MoyenneExp(fs.get(), 0.25f, 0), 1);
  EXPECT_EQ(fl->GetPixel(0, 1), 5.0f);
  // The byte type returns 0 even with matching sizes, so a caller must test the result and not
  // assume that a mean was updated.
  auto u = MakeWindow<unsigned char>(1, 1, 0);
  EXPECT_EQ(u->MoyenneExp(u.get(), 0.5f, 0), 0);

  FenetreLogRecorder log;
  auto smallFen2 = MakeWindow<Fixed_t>(1, 2, Fixed_t(0));
  // The refusal returns 0, logs a single entry with the system exception code and leaves f1 at 514
  // from the earlier blend.
  EXPECT_EQ(f1->MoyenneCoeff(f1.get(), 0.5f, smallFen2.get(), 0.5f), 0) << "a smaller fen2 is refused";
  EXPECT_EQ(log.OnlyCode(), FenetreLog::kSystemException);
  EXPECT_EQ(f1->GetPixel(1, 1).Raw(), 514);
}

namespace {

// Template of rows x cols cut from the image's patch at (row, col).
std::unique_ptr<ICFenetre<Fixed_t>> Cut(ICFenetre<Fixed_t>& image, int row, int col, int rows, int cols) {
  auto t = MakeWindow<Fixed_t>(rows, cols, Fixed_t(0));
  // The position (row, col) lands at index (rows / 2 - 1, cols / 2 - 1) of the template. For 8 x
  // 12 at (10, 15) the patch covers rows 7 to 14 and columns 10 to 21. The expected match
  // positions depend on this same convention.
  t->Copy(0, 0, row - rows / 2 + 1, col - cols / 2 + 1, rows, cols, &image);
  return t;
}

// Template mean and variance as CrossCorr computes them.
std::pair<Fixed_t, Fixed_t> TemplateStats(ICFenetre<Fixed_t>& t) {
  int64_t sum = 0;
  const int64_t n = static_cast<int64_t>(t.GetNbRows()) * t.GetNbCols();
  for (int r = 0; r < t.GetNbRows(); ++r) {
    for (int c = 0; c < t.GetNbCols(); ++c) sum += t.GetPixel(r, c).Raw();
  }
  // Integer division drops the remainder of the mean, and the deviations below use that truncated
  // mean. A rounded one could shift the variance and break the exact comparison with the scan.
  const int64_t mean = sum / n;
  int64_t var = 0;
  for (int r = 0; r < t.GetNbRows(); ++r) {
    for (int c = 0; c < t.GetNbCols(); ++c) var += FixMul64(t.GetPixel(r, c).Raw() - mean, t.GetPixel(r, c).Raw() - mean, 10);
  }
  // The mean comes first here, while CrossCorrNormalized takes the variance before the mean. Both
  // are Fixed_t, so swapping them would compile silently.
  return {Fixed_t(static_cast<int32_t>(mean)), Fixed_t(static_cast<int32_t>(var / n))};
}

}  // namespace

TEST(ICFenetreCrossCorr, NormalizedScoreAtOnePosition) {
  auto image = RandomGrey(20, 30, 11, 20, 220);
  auto other = RandomGrey(8, 12, 12, 20, 220);
  auto t = Cut(*image, 10, 15, 8, 12);
  auto [mean, var] = TemplateStats(*t);
  ICFenetre<Fixed_t> map;
  map.init(20, 30);
  // A perfect match scores 1.0, or the largest value when the rounded root does not exceed the covariance.
  EXPECT_GE(map.CrossCorrNormalized(t.get(), image.get(), 10, 15, var, mean).Raw(), 1023) << "a perfect match";
  auto [mo, vo] = TemplateStats(*other);
  // Against doubles: the normalised correlation of the unrelated template and the patch, in 10 bits.
  auto patch = Cut(*image, 9, 14, 8, 12);
  // The coefficient is scaled to the 10-bit raw form; the allowance of 12 is about 0.012.
  const double expected = Pearson(*other, *patch) * 1024.0;
  EXPECT_NEAR(map.CrossCorrNormalized(other.get(), image.get(), 9, 14, vo, mo).Raw(), expected, 12.0);
  // Partly outside: 0.
  for (auto pos : {std::make_pair(3, 15), std::make_pair(16, 15), std::make_pair(10, 5), std::make_pair(10, 24)}) {
    // At (16, 15) the patch would need rows 13 to 20 and at (10, 24) columns 19 to 30, past the
    // last row 19 and column 29. On the low side, (3, 15) is refused already at a start row of 3 -
    // 4 + 1 = 0.
    EXPECT_EQ(map.CrossCorrNormalized(t.get(), image.get(), pos.first, pos.second, var, mean).Raw(), 0);
  }
  // A flat patch (zero denominator) scores 0, not the largest value.
  auto flatImage = MakeWindow<Fixed_t>(20, 30, Grey(90));
  EXPECT_EQ(map.CrossCorrNormalized(t.get(), flatImage.get(), 10, 15, var, mean).Raw(), 0);
  // High-contrast patches: the product of the two variances needs more than 32 bits.
  auto stripes = MakeWindowFrom<Fixed_t>(20, 30, [](int r, int c) { return Grey((r + c) % 2 ? 250 : 10); });
  auto stripeT = Cut(*stripes, 10, 15, 8, 12);
  // Stripes of 10 and 250 have mean 130 and variance 120 * 120 = 14400, or 14745600 raw. The
  // product of two such values is about 2.2e14.
  auto [sm, sv] = TemplateStats(*stripeT);
  EXPECT_GE(map.CrossCorrNormalized(stripeT.get(), stripes.get(), 10, 15, sv, sm).Raw(), 1023);
  // Moving one column swaps light and dark in the checkerboard, so the same template scores -1.0,
  // raw -1024.
  EXPECT_NEAR(map.CrossCorrNormalized(stripeT.get(), stripes.get(), 10, 16, sv, sm).Raw(), -1024, 4);
}

TEST(ICFenetreCrossCorr, SpiralScanStopsAtFirstScoreAboveThreshold) {
  auto image = RandomGrey(20, 30, 13, 20, 220);
  // The template matches the patch at (10, 16): fourth position of ring 1.
  auto t = Cut(*image, 10, 16, 8, 12);
  // Each cell starts at raw -7, so a cell that still holds -7 was not visited. A real score could
  // also be -7, so new seeds or sizes would have to be checked for that coincidence.
  auto map = MakeWindow<Fixed_t>(20, 30, Fixed_t(-7));
  map->CrossCorr(t.get(), image.get(), 0.99f);
  // The threshold 0.99 is 1013.76 in raw units, so the match has to reach 1014. The two loops
  // below pin the scan order: the centre (10, 15) and three cells of ring 1 come before the match,
  // the other four and ring 2 after it.
  EXPECT_GE(map->GetPixel(10, 16).Raw(), 1014);
  for (auto p : {std::make_pair(10, 15), std::make_pair(9, 14), std::make_pair(9, 16), std::make_pair(10, 14)}) {
    EXPECT_NE(map->GetPixel(p.first, p.second).Raw(), -7) << "scored before the match: " << p.first << "," << p.second;
  }
  for (auto p : {std::make_pair(11, 14), std::make_pair(11, 16), std::make_pair(9, 15), std::make_pair(11, 15),
                 std::make_pair(8, 15)}) {
    EXPECT_EQ(map->GetPixel(p.first, p.second).Raw(), -7) << "after the stop: " << p.first << "," << p.second;
  }

  // Without a match every ring is scanned: rings 0..9 around (10, 15) cover rows 1..19 and columns 6..24.
  auto unrelated = RandomGrey(8, 12, 14, 20, 220);
  // The earlier scan left scores in the map, so it is reset before visited cells are told apart
  // again. An unrelated template does not reach 1.1, so nothing stops this scan early.
  map->Fill(Fixed_t(-7));
  map->CrossCorr(unrelated.get(), image.get(), 1.1f);
  EXPECT_EQ(map->GetPixel(0, 15).Raw(), -7);
  EXPECT_EQ(map->GetPixel(10, 5).Raw(), -7);
  EXPECT_EQ(map->GetPixel(1, 15).Raw(), 0) << "visited; the patch does not fit there";
  EXPECT_NE(map->GetPixel(12, 17).Raw(), -7);
  // The stored cell equals a direct call with TemplateStats, which ties the mean and variance
  // computed inside CrossCorr to the helper's integer rounding.
  EXPECT_EQ(map->GetPixel(12, 17), map->CrossCorrNormalized(unrelated.get(), image.get(), 12, 17,
                                                            TemplateStats(*unrelated).second,
                                                            TemplateStats(*unrelated).first));
}

// Maps taller than wide, and templates of odd height, stay inside their windows.
TEST(ICFenetreCrossCorr, ScanAndPatchStayInsideTheirWindows) {
  auto tall = RandomGrey(40, 8, 15);
  auto t = RandomGrey(4, 4, 16);
  auto map = MakeWindow<Fixed_t>(40, 8, Fixed_t(-7));
  map->CrossCorr(t.get(), tall.get(), 1.1f);
  // The centre (20, 4) must be scored, while the corner keeps its marker, so the rings do not
  // spread over the whole tall map.
  EXPECT_NE(map->GetPixel(20, 4).Raw(), -7);
  EXPECT_EQ(map->GetPixel(0, 0).Raw(), -7);

  auto image = RandomGrey(12, 16, 17);
  auto odd = RandomGrey(5, 4, 18);
  auto oddMap = MakeWindow<Fixed_t>(12, 16, Fixed_t(-7));
  oddMap->CrossCorr(odd.get(), image.get(), 1.1f);
  auto [m, v] = TemplateStats(*odd);
  // Half of 5 is 2 in integer division, so the patch starts at 9 - 2 + 1 = 8 and needs rows 8 to
  // 12 of an image whose last row is 11. A 4-row template would end at row 11 and fit.
  EXPECT_EQ(oddMap->CrossCorrNormalized(odd.get(), image.get(), 9, 8, v, m).Raw(), 0)
      << "the patch of a 5-row template at row 9 would reach row 12";

  struct Bad {
    int tRows, tCols, mapRows, mapCols;
  };
  // Against the 12 x 16 image these are a 6-column template, refused although it would fit, a map
  // one column narrower than the image, a template taller than the image, and a template without a
  // size.
  const Bad bad[] = {{4, 6, 12, 16}, {4, 4, 12, 15}, {13, 4, 12, 16}, {0, 4, 12, 16}};
  for (const Bad& b : bad) {
    FenetreLogRecorder log;
    // init throws on zero rows, so the case without a size uses a window that was never
    // initialised.
    auto tb = b.tRows > 0 ? MakeWindow<Fixed_t>(b.tRows, b.tCols, Fixed_t(0)) : std::make_unique<ICFenetre<Fixed_t>>();
    auto mb = MakeWindow<Fixed_t>(b.mapRows, b.mapCols, Fixed_t(-7));
    mb->CrossCorr(tb.get(), image.get(), 1.1f);
    EXPECT_EQ(log.Only(), "(ICFenetre) Error in ICFenetre::CrossCorr arg non compatibles");
    // This cell lies next to the centre of the map, where the scan would start, so the marker
    // shows that the refusal came before any scoring.
    EXPECT_EQ(mb->GetPixel(6, 7).Raw(), -7);
  }
}

TEST(ICFenetreCrossCorr, FloatScoresEveryPositionAndOtherTypesThrow) {
  std::mt19937 rng(19);
  auto image = MakeWindowFrom<float>(10, 12, [&](int, int) { return static_cast<float>(rng() % 200); });
  auto t = MakeWindow<float>(4, 4, 0.0f);
  for (int r = 0; r < 4; ++r) {
    // Writes through the row table, using the same placement as Cut: the 4 x 4 patch for position
    // (5, 6) covers rows 4 to 7 and columns 5 to 8.
    for (int c = 0; c < 4; ++c) t->GetRows()[r][c] = image->GetPixel(5 - 2 + 1 + r, 6 - 2 + 1 + c);
  }
  auto map = MakeWindow<float>(10, 12, -7.0f);
  // The match far exceeds the 0.5 threshold, yet the later position (7, 9) is expected to hold a
  // score: the float form does not stop early. Positions where the patch does not fit are set to 0
  // instead of keeping -7.
  map->CrossCorr(t.get(), image.get(), 0.5f);
  EXPECT_NEAR(map->GetPixel(5, 6), 1.0f, 1e-5f);
  EXPECT_EQ(map->GetPixel(0, 0), 0.0f);
  EXPECT_EQ(map->GetPixel(8, 6), 0.0f) << "row 8 + 2 reaches past the image";
  EXPECT_NE(map->GetPixel(7, 9), -7.0f);
  EXPECT_LT(map->GetPixel(7, 9), 1.0f);

  auto u = MakeWindow<unsigned char>(4, 4, 0);
  try {
    u->CrossCorr(u.get(), u.get(), 1.0f);
    // Reached only if CrossCorr returns normally, so a missing exception fails the test.
    ADD_FAILURE();
  } catch (const ImagingError& error) {
    EXPECT_EQ(ImagingError::Kind::kNotImplemented, error.kind());
    // The message holds single-byte accented letters, so the bytes are written as escapes. The
    // literal is split after the second one because a hex escape takes in every following hex
    // digit, and the next letter, e, is one.
    EXPECT_STREQ(error.what(), "Fonction non Impl\xe9lent\xe9" "e : in ICFenetre<unsigned char>::CrossCorr");
  }
}

TEST(ICFenetreStats, MeansOfWindowsAndRows) {
  auto u = MakeWindowFrom<unsigned char>(2, 3, [](int r, int c) { return static_cast<unsigned char>(r * 3 + c); });
  EXPECT_EQ(u->Moyenne(), 2.5f);
  auto fx = MakeWindow<Fixed_t>(2, 2, Grey(1));
  {
    FenetreLogRecorder log;
    // The Fixed_t form returns 0 for a window full of ones and reports itself in the log, so its
    // result cannot be used as a mean.
    EXPECT_EQ(fx->Moyenne(), 0.0f);
    EXPECT_EQ(log.Only(), "ICFenetre<Fixed_t>::Moyenne() => NOT IMPLEMENTED");
  }

  auto big = MakeWindowFrom<int>(4, 5, [](int r, int c) { return r * 5 + c; });
  auto piece = MakeWindow<int>(2, 2, 0);
  // The block at (1, 1) holds 6, 7, 11 and 12, a mean difference of 9 from zero; the further
  // division by 12 gives 0.75.
  EXPECT_EQ(big->MeanAbsDiff(1, 1, piece.get()), ((6 + 7 + 11 + 12) / 4.0f) / (4.0f * 3.0f))
      << "the int form divides once more by the rest of the window";
  auto bytes = MakeWindowFrom<unsigned char>(4, 5, [](int r, int c) { return static_cast<unsigned char>(r * 5 + c); });
  auto bytePiece = MakeWindow<unsigned char>(2, 2, 10);
  // The block at (2, 3) holds 13, 14, 18 and 19, so against 10 the mean difference is 6. A block
  // that does not fit returns -1, which no mean of absolute values can equal.
  EXPECT_EQ(bytes->MeanAbsDiff(2, 3, bytePiece.get()), (3 + 4 + 8 + 9) / 4.0f);
  EXPECT_EQ(bytes->MeanAbsDiff(2, 4, bytePiece.get()), -1.0f) << "one column past the window";
  EXPECT_EQ(bytes->MeanAbsDiff(-1, 0, bytePiece.get()), -1.0f);
  EXPECT_EQ(bytes->MeanAbsDiff(0, 0, bytes.get()), 0.0f);

  auto column = MakeWindow<unsigned char>(4, 1, 0);
  const unsigned from = 1, to = 4, divisor = 1, two = 2, zero = 0;
  auto bright = MakeWindow<unsigned char>(4, 5, 250);
  auto wide = MakeWindow<unsigned char>(4, 5, 0);
  wide->Fill(200);
  column->Moyenner1D(bytes.get(), from, to, divisor);
  // The range excludes its end: from 1 to 4 means columns 1, 2 and 3. The sum 51 is divided by the
  // width times the divisor, giving 17 with divisor 1 and 51 / 6 = 8, truncated, with divisor 2.
  EXPECT_EQ(column->GetPixel(3, 0), (16 + 17 + 18) / 3);
  column->Moyenner1D(bytes.get(), from, to, two);
  EXPECT_EQ(column->GetPixel(3, 0), (16 + 17 + 18) / 6);
  auto ints = MakeWindow<int>(4, 1, 0);
  auto negatives = MakeWindow<int>(4, 5, -9);
  ints->Moyenner1D(negatives.get(), from, to, two);
  // The row sum is -27, and -27 / 6 truncates toward zero to -4. Converting it to unsigned for the
  // division would give 715827878 instead.
  EXPECT_EQ(ints->GetPixel(0, 0), -4) << "signed division of a negative sum";
  try {
    // An empty range, with start equal to end, throws, while a zero divisor, tried at the end, is
    // only logged and returns normally. Callers therefore have two kinds of failure to handle.
    column->Moyenner1D(bytes.get(), from, from, divisor);
    ADD_FAILURE();
  } catch (const ImagingError& error) {
    EXPECT_EQ(ImagingError::Kind::kRange, error.kind());
    EXPECT_STREQ(error.what(), "Out of Range : in ICFenetre::Moyenner1D");
  }
  FenetreLogRecorder log;
  column->Moyenner1D(bytes.get(), from, to, zero);
  EXPECT_EQ(log.Only(), "Error in ICFenetre::Moyenner1D arg non compatibles");
  (void)bright;
}
