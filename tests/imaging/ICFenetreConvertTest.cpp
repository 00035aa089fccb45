// Conversions, copies and pixel arithmetic of the image windows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "FenetreLogRecorder.h"
#include "FenetreTestUtil.h"
#include "imaging/ICFenetre.h"
#include "imaging/VN_OBJET2.h"

namespace {

// An uncompressed image record of height x width with the given data bytes.
class Record {
 public:
  // Header and data share one block, as the record layout expects. The vector starts zeroed, so
  // header fields not set here are 0. The data length is taken from the vector and not checked
  // against height and width, which lets a test build a record that contradicts itself.
  Record(int height, int width, const std::vector<unsigned char>& data, uint8_t kind = VN_OBJET_RAW)
      : bytes_(VN_OBJET_HEADER_SIZE + data.size()) {
    VN_OBJET2* r = Get();
    r->kind = kind;
    r->length = static_cast<uint32_t>(data.size());
    r->height = height;
    r->width = width;
    r->total = static_cast<uint32_t>(bytes_.size());
    std::memcpy(bytes_.data() + VN_OBJET_HEADER_SIZE, data.data(), data.size());
  }
  // Points into bytes_, so it is valid only while this Record lives and must not be freed by the
  // caller.
  VN_OBJET2* Get() { return reinterpret_cast<VN_OBJET2*>(bytes_.data()); }

 private:
  std::vector<unsigned char> bytes_;
};

// 7 and 256 have no common factor, so values repeat only after 256 entries. Within the 200 bytes
// of a test image all differ, and a pixel read from a wrong position cannot match by chance.
std::vector<unsigned char> Ramp(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 3);
  return v;
}

}  // namespace

// For records the arguments run destination row and column, source row and column, then the
// counts. Source pixel (3, 7) is byte 3 * 20 + 7 = 67; it lands at (0, 0) in one window and at (1,
// 1) in the other.
TEST(ICFenetreConvert, GreyRecordRegionIntoWindow) {
  const std::vector<unsigned char> data = Ramp(200);
  Record grey(10, 20, data);
  auto u = MakeWindow<unsigned char>(4, 5, 0);
  u->convert(0, 0, 3, 7, 4, 5, grey.Get());
  auto f = MakeWindow<float>(6, 6, -1.0f);
  f->convert(1, 1, 3, 7, 4, 5, grey.Get());
  for (int k = 0; k < 4; ++k) {
    for (int l = 0; l < 5; ++l) {
      const unsigned char expected = data[(3 + k) * 20 + 7 + l];
      EXPECT_EQ(u->GetPixel(k, l), expected);
      EXPECT_EQ(f->GetPixel(1 + k, 1 + l), static_cast<float>(expected));
    }
  }
  EXPECT_EQ(f->GetPixel(0, 0), -1.0f) << "outside the destination region nothing changes";
}

TEST(ICFenetreConvert, ColourRecordIsWeightedToGrey) {
  std::vector<unsigned char> data(600, 0);
  const unsigned char pixels[][3] = {{255, 255, 255}, {10, 20, 30}, {0, 0, 255}, {1, 1, 1}};
  // Places the four pixels side by side from row 2, column 5, at 3 bytes a pixel.
  for (int p = 0; p < 4; ++p) std::memcpy(&data[((2 * 20) + 5 + p) * 3], pixels[p], 3);
  Record colour(10, 20, data);
  auto w = MakeWindow<int>(1, 4, -1);
  w->convert(0, 0, 2, 5, 1, 4, colour.Get());
  // Equal channels must keep their level, 255 as well as 1, so the weighting may not lose a step
  // to rounding. The third byte alone at 255 yields 25, about a tenth.
  EXPECT_EQ(w->GetPixel(0, 0), 255);
  EXPECT_EQ(w->GetPixel(0, 1), 18);
  EXPECT_EQ(w->GetPixel(0, 2), 25);
  EXPECT_EQ(w->GetPixel(0, 3), 1);
}

// A record that does not fit is ignored without a log entry, unlike a window that does not fit,
// which is reported. Among the cases, source rows 7 + 4 pass the 10 available, columns 18 + 3 pass
// 20, and destination rows 2 + 4 pass 4.
TEST(ICFenetreConvert, RejectedRecordsLeaveWindowAndLogSilent) {
  FenetreLogRecorder log;
  Record grey(10, 20, Ramp(200));
  Record compressed(10, 20, Ramp(200), VN_OBJET_JPEG);
  // 200 pixels need 200 bytes for grey or 600 for colour.
  Record shortColour(10, 20, Ramp(401));  // neither grey nor three bytes a pixel
  struct Case {
    VN_OBJET2* record;
    int dstRow, dstCol, srcRow, srcCol, nRows, nCols;
  };
  const Case cases[] = {
      {nullptr, 0, 0, 0, 0, 1, 1},   {compressed.Get(), 0, 0, 0, 0, 2, 2}, {grey.Get(), 0, 0, 7, 0, 4, 2},
      {grey.Get(), -1, 0, 0, 0, 1, 1}, {grey.Get(), 0, 0, 0, 18, 2, 3},     {grey.Get(), 2, 0, 0, 0, 4, 1},
      {grey.Get(), 0, 0, -1, 0, 1, 1}, {shortColour.Get(), 0, 0, 0, 0, 2, 2},
  };
  for (const Case& c : cases) {
    auto w = MakeWindow<unsigned char>(4, 5, 99);
    w->convert(c.dstRow, c.dstCol, c.srcRow, c.srcCol, c.nRows, c.nCols, c.record);
    for (int r = 0; r < 4; ++r) {
      for (int col = 0; col < 5; ++col) ASSERT_EQ(w->GetPixel(r, col), 99);
    }
  }
  EXPECT_TRUE(log.All().empty());
}

TEST(ICFenetreConvert, BetweenPixelTypes) {
  auto u = MakeWindowFrom<unsigned char>(2, 3, [](int r, int c) { return static_cast<unsigned char>(100 * r + c); });
  auto fx = MakeWindow<Fixed_t>(2, 3, Fixed_t(0));
  fx->convert(0, 0, 0, 0, 2, 3, u.get());
  // A whole level is scaled by 1024, the 10 fraction bits of Fixed_t.
  EXPECT_EQ(fx->GetPixel(1, 2).Raw(), 102 * 1024);
  EXPECT_EQ(fx->GetPixel(0, 0).Raw(), 0);

  // 16777217 is 2^24 + 1, the first whole number a float cannot hold, so the conversion to float
  // must land on 2^24.
  auto i = MakeWindowFrom<int>(1, 4, [](int, int c) { return c == 0 ? 300 : c == 1 ? -1 : c == 2 ? 16777217 : 7; });
  auto fromInt = MakeWindow<unsigned char>(1, 4, 0);
  fromInt->convert(0, 0, 0, 0, 1, 4, i.get());
  // 300 - 256 = 44: this conversion wraps and does not limit.
  EXPECT_EQ(fromInt->GetPixel(0, 0), 44) << "low 8 bits";
  EXPECT_EQ(fromInt->GetPixel(0, 1), 255);
  auto floats = MakeWindow<float>(1, 4, 0.0f);
  floats->convert(0, 0, 0, 0, 1, 4, i.get());
  EXPECT_EQ(floats->GetPixel(0, 2), 16777216.0f) << "nearest single-precision value";

  auto f = MakeWindowFrom<float>(1, 3, [](int, int c) { return c == 0 ? 2.9f : c == 1 ? -2.9f : 257.5f; });
  auto toInt = MakeWindow<int>(1, 3, 0);
  toInt->convert(0, 0, 0, 0, 1, 3, f.get());
  // The fraction is cut toward zero, so -2.9 gives -2 and not -3.
  EXPECT_EQ(toInt->GetPixel(0, 0), 2);
  EXPECT_EQ(toInt->GetPixel(0, 1), -2);
  auto toByte = MakeWindow<unsigned char>(1, 3, 0);
  toByte->convert(0, 0, 0, 0, 1, 3, f.get());
  EXPECT_EQ(toByte->GetPixel(0, 2), 1) << "257 keeps its low 8 bits";

  // Source position first: source (1, 1) lands at destination (0, 2).
  auto region = MakeWindow<int>(2, 4, -5);
  // The order is the reverse of the one for records. Read as destination first, this call would
  // put the value 2 from source (0, 2) at (1, 1).
  region->convert(1, 1, 0, 2, 1, 2, u.get());
  EXPECT_EQ(region->GetPixel(0, 2), 101);
  EXPECT_EQ(region->GetPixel(0, 3), 102);
  EXPECT_EQ(region->GetPixel(0, 1), -5);
}

TEST(ICFenetreConvert, CheckFailuresAndUnsupportedPairs) {
  auto u = MakeWindow<unsigned char>(2, 3, 1);
  auto fx = MakeWindow<Fixed_t>(2, 3, Fixed_t(5));
  auto i = MakeWindow<int>(2, 3, 1);
  {
    // The braces end this recorder before the next one is made. There is only one sink and one
    // shared list, and a recorder's destructor removes the sink whoever installed it.
    FenetreLogRecorder log;
    // Asks for 3 rows where both windows have 2; the call is refused whole, before any pixel is
    // written.
    fx->convert(0, 0, 0, 0, 3, 3, u.get());
    EXPECT_EQ(log.Only(), "Error in ICFenetre::convert(uchar->fract16) arg non compatibles");
    EXPECT_EQ(fx->GetPixel(0, 0).Raw(), 5);
  }
  {
    FenetreLogRecorder log;
    // Here the destination is too small: columns 1 to 3 in a window of 3 columns.
    u->convert(0, 0, 0, 1, 2, 3, i.get());
    EXPECT_EQ(log.Only(), "Error in ICFenetre::convert(int->uchar) arg non compatibles");
  }
  struct Case {
    // The call is stored and run later, inside the loop, so that what it logs reaches the recorder
    // made for that case.
    std::function<void()> call;
    const char* line;
  };
  const Case cases[] = {
      {[&] { fx->convert(0, 0, 0, 0, 1, 1, i.get()); },
       "ICFenetre<Fixed_t>::convert(...CFenetre<int> *im) => NOT IMPLEMENTED"},
      {[&] { u->convert(0, 0, 0, 0, 1, 1, fx.get()); },
       "ICFenetre<unsigned char>::convert(...CFenetre<Fixed_t> *im) => NOT IMPLEMENTED"},
      {[&] { fx->DivideBy(2); }, "ICFenetre<Fixed_t>::DivideBy(const int val) => NOT IMPLEMENTED"},
      {[&] { fx->plusMoy(u.get(), u.get()); },
       "ICFenetre<Fixed_t>::plusMoy(CFenetre<unsigned char> *fen1, CFenetre<unsigned char> *fen2) => NOT "
       "IMPLEMENTED"},
      {[&] { fx->moinsPl(fx.get(), fx.get()); },
       "ICFenetre<Fixed_t>::moinsPl(CFenetre<Fixed_t> *fen1, CFenetre<Fixed_t> *fen2) => NOT IMPLEMENTED"},
      {[&] { i->anamorph(u.get(), u.get()); }, "Error in ICFenetre<int>::anamorph"},
  };
  for (const Case& c : cases) {
    // A new recorder empties the shared list, so Only() sees the entry of this one call.
    FenetreLogRecorder log;
    c.call();
    EXPECT_EQ(log.Only(), c.line);
    EXPECT_EQ(fx->GetPixel(1, 2).Raw(), 5);
  }
}

TEST(ICFenetreArith, AddSaturatedDivideAndReference) {
  auto a = MakeWindow<unsigned char>(3, 17, 200);
  auto b = MakeWindow<unsigned char>(3, 17, 100);
  auto sum = MakeWindow<unsigned char>(3, 17, 0);
  sum->AddSaturated(a.get(), b.get());
  // 200 + 100 stops at 255. Column 16 is the last of 17, so a loop handling only whole groups of
  // 16 would leave it at 0.
  EXPECT_EQ(sum->GetPixel(2, 16), 255);
  auto c = MakeWindow<unsigned char>(3, 17, 54);
  sum->AddSaturated(a.get(), c.get());
  EXPECT_EQ(sum->GetPixel(0, 0), 254);

  auto fa = MakeWindow<Fixed_t>(2, 2, Fixed_t(INT32_MAX));
  auto fb = MakeWindow<Fixed_t>(2, 2, Fixed_t(2));
  auto fs = MakeWindow<Fixed_t>(2, 2, Fixed_t(0));
  fs->AddSaturated(fa.get(), fb.get());
  // INT32_MAX + 2 passes the top by two steps and lands on INT32_MIN + 1, despite the method's
  // name.
  EXPECT_EQ(fs->GetPixel(1, 1).Raw(), INT32_MIN + 1) << "Fixed_t sums wrap";

  auto three = MakeWindow<Fixed_t>(1, 1, Fixed_t(3));
  auto two = MakeWindow<Fixed_t>(1, 1, Fixed_t(2));
  auto q = MakeWindow<Fixed_t>(1, 1, Fixed_t(0));
  q->AddSandDivide(three.get(), two.get(), 2);
  EXPECT_EQ(q->GetPixel(0, 0).Raw(), 3) << "2.5 rounded away from zero";
  auto m3 = MakeWindow<Fixed_t>(1, 1, Fixed_t(-3));
  auto m2 = MakeWindow<Fixed_t>(1, 1, Fixed_t(-2));
  q->AddSandDivide(m3.get(), m2.get(), 2);
  // -5 / 2 = -2.5 also moves away from zero, to -3; rounding halves upward would give -2.
  EXPECT_EQ(q->GetPixel(0, 0).Raw(), -3);
  {
    FenetreLogRecorder log;
    q->AddSandDivide(three.get(), two.get(), 0);
    EXPECT_EQ(log.Only(), "Error in ICFenetre::AddSandDivide - division par zero");
    // The refused division leaves the -3 of the previous call in place.
    EXPECT_EQ(q->GetPixel(0, 0).Raw(), -3);
  }
  auto ia = MakeWindow<int>(1, 2, -7);
  auto ib = MakeWindow<int>(1, 2, 0);
  auto iq = MakeWindow<int>(1, 2, 0);
  iq->AddSandDivide(ia.get(), ib.get(), 2);
  // -7 / 2 = -3.5 becomes -3 here, where the Fixed_t rule would give -4.
  EXPECT_EQ(iq->GetPixel(0, 1), -3) << "int truncates toward zero";
}

// UpdateReference is called once for each window with the series length and an index from 0. It
// adds up as it goes, divides on the last index, and only then returns 1; until that call the
// reference holds a sum, not a mean.
TEST(ICFenetreArith, UpdateReferenceAveragesSeries) {
  const int values[] = {1000, 2000, 4001};
  auto ref = MakeWindow<Fixed_t>(2, 5, Fixed_t(-1));
  int results[3];
  for (int k = 0; k < 3; ++k) {
    auto w = MakeWindow<Fixed_t>(2, 5, Fixed_t(values[k]));
    results[k] = ref->UpdateReference(w.get(), 3, k);
  }
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
  EXPECT_EQ(results[2], 1);
  // The reference began at -1, and index 0 must discard that: had it been added, 7000 / 3 would
  // round to 2333.
  EXPECT_EQ(ref->GetPixel(1, 4).Raw(), 2334) << "7001 / 3 rounded";

  auto bytes = MakeWindow<unsigned char>(1, 1, 0);
  for (int k = 0; k < 3; ++k) {
    auto w = MakeWindow<unsigned char>(1, 1, 200);
    bytes->UpdateReference(w.get(), 3, k);
  }
  // 200 + 200 stops at 255, while the last step adds without that limit before dividing: (255 +
  // 200) / 3 = 151, fraction cut.
  EXPECT_EQ(bytes->GetPixel(0, 0), 151) << "the unsigned char sum saturates at 255 before the last add";
}

TEST(ICFenetreArith, RegionCopyChecksBothWindows) {
  auto src = MakeWindowFrom<int>(4, 6, [](int r, int c) { return r * 10 + c; });
  auto dst = MakeWindow<int>(3, 5, -1);
  {
    FenetreLogRecorder log;
    // Destination (1, 2), source (2, 3), 2 rows by 3 columns: source (2, 3) holds 23 and (3, 5)
    // holds 35.
    dst->Copy(1, 2, 2, 3, 2, 3, src.get());
    EXPECT_TRUE(log.All().empty());
  }
  EXPECT_EQ(dst->GetPixel(1, 2), 23);
  EXPECT_EQ(dst->GetPixel(2, 4), 35);
  EXPECT_EQ(dst->GetPixel(0, 2), -1);
  EXPECT_EQ(dst->GetPixel(1, 1), -1);

  struct Case {
    int dstRow, dstCol, srcRow, srcCol, nRows, nCols;
  };
  // In order: destination rows 2 + 2 pass 3, source rows 3 + 2 pass 4, destination columns 4 + 2
  // pass 5, a negative start, source columns 5 + 2 pass 6, a start row outside the window even
  // with a count of 0, and a negative count.
  const Case bad[] = {{2, 0, 0, 0, 2, 1}, {0, 0, 3, 0, 2, 1}, {0, 4, 0, 0, 1, 2}, {-1, 0, 0, 0, 1, 1},
                      {0, 0, 0, 5, 1, 2}, {3, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 1, -1}};
  for (const Case& c : bad) {
    auto d = MakeWindow<int>(3, 5, -1);
    FenetreLogRecorder log;
    d->Copy(c.dstRow, c.dstCol, c.srcRow, c.srcCol, c.nRows, c.nCols, src.get());
    EXPECT_EQ(log.Only(), "Error in ICFenetre::Copy arg non compatibles");
    EXPECT_EQ(d->GetPixel(0, 0), -1);
  }
  {
    FenetreLogRecorder log;
    dst->Copy(0, 0, 0, 0, 0, 3, src.get());
    EXPECT_TRUE(log.All().empty()) << "a count of 0 copies nothing and logs nothing";
  }
}

// Whole rows move as one block, between windows and within one (overlapping either way); the columns of other
// rows and the rows outside the range stay as they were.
TEST(ICFenetreArith, WholeRowCopiesMatchRowByRowCopies) {
  struct Case {
    int dstRows, dstRow, srcRow, nRows;
    bool self;
  };
  // With self set, the source rows overlap the destination. Moving rows 1 to 5 onto 3 to 7 in
  // rising order would overwrite row 3 before it is read, and moving 3 to 7 onto 1 to 5 has the
  // same trouble in falling order.
  const Case cases[] = {{3, 0, 1, 3, false}, {8, 2, 3, 5, false}, {8, 3, 1, 5, true}, {8, 1, 3, 5, true},
                        {8, 0, 0, 8, true},  {4, 1, 6, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dstRow) + " from " + std::to_string(c.srcRow) + " x" + std::to_string(c.nRows));
    auto src = MakeWindowFrom<int>(8, 6, [](int r, int col) { return 100 * r + col; });
    auto dst = c.self ? MakeWindowFrom<int>(8, 6, [](int r, int col) { return 100 * r + col; })
                      : MakeWindow<int>(c.dstRows, 6, -1);
    ICFenetre<int>* from = c.self ? dst.get() : src.get();
    dst->Copy(c.dstRow, 0, c.srcRow, 0, c.nRows, 6, from);
    for (int r = 0; r < dst->GetNbRows(); ++r) {
      const bool copied = r >= c.dstRow && r < c.dstRow + c.nRows;
      for (int col = 0; col < 6; ++col) {
        const int before = c.self ? 100 * r + col : -1;
        // Expected values are computed from the original pattern, not read from the source, which
        // the copy may have changed. Copying rows 1 to 5 onto 3 to 7, row 5 must hold 300 + col,
        // the old row 3.
        ASSERT_EQ(dst->GetPixel(r, col), copied ? 100 * (r - c.dstRow + c.srcRow) + col : before) << r << "," << col;
      }
    }
  }
}

TEST(ICFenetreArith, WholeWindowCopies) {
  auto a = MakeWindowFrom<float>(3, 5, [](int r, int c) { return r - c * 0.5f; });
  auto b = MakeWindow<float>(3, 5, 0.0f);
  b->copy(a.get());
  EXPECT_EQ(b->GetPixel(2, 4), 0.0f);
  EXPECT_EQ(b->GetPixel(1, 0), 1.0f);
  auto c = MakeWindow<float>(3, 5, 9.0f);
  // The numbers 7 and 8 exceed the 3 x 5 window, yet the copy is complete and unshifted.
  c->CopyFrom(a.get(), 7, 8);
  EXPECT_EQ(c->GetPixel(0, 1), -0.5f);
  auto small = MakeWindow<float>(3, 4, 1.0f);
  FenetreLogRecorder log;
  // One column fewer is enough to refuse the copy, and b keeps what it received before.
  b->copy(small.get());
  EXPECT_EQ(log.Only(), "Error in ICFenetre<float>::Copy");
  EXPECT_EQ(b->GetPixel(1, 0), 1.0f);
  EXPECT_EQ(b->GetPixel(0, 1), -0.5f);
}

TEST(ICFenetreArith, FourWindowMeanAndLookup) {
  auto full = MakeWindow<unsigned char>(2, 17, 255);
  auto out = MakeWindow<unsigned char>(2, 17, 0);
  // 4 * 255 = 1020, which needs more than 8 bits on the way; divided by 8 it gives 127.5, cut to
  // 127.
  out->plus_abcd_div8(full.get(), full.get(), full.get(), full.get());
  EXPECT_EQ(out->GetPixel(1, 16), 127) << "the sum of four is divided by 8";

  // Each source value picks a row of the table and the result comes from column 0. Column 1 is all
  // zeros, so reading the wrong column would show.
  auto table = MakeWindowFrom<unsigned char>(256, 2, [](int r, int c) {
    return static_cast<unsigned char>(c == 0 ? 255 - r : 0);
  });
  auto src = MakeWindowFrom<unsigned char>(2, 3, [](int r, int c) { return static_cast<unsigned char>(r * 100 + c); });
  auto mapped = MakeWindow<unsigned char>(2, 3, 0);
  mapped->anamorph(src.get(), table.get());
  EXPECT_EQ(mapped->GetPixel(1, 2), 255 - 102);
  EXPECT_EQ(mapped->GetPixel(0, 0), 255);

  FenetreLogRecorder log;
  // The source values reach only 102 and would all find a row in this table: it is the table's
  // size that is checked, not the values.
  auto shortTable = MakeWindow<unsigned char>(200, 1, 0);
  mapped->anamorph(src.get(), shortTable.get());
  EXPECT_EQ(log.OnlyCode(), FenetreLog::kSystemException) << "a table shorter than 256 rows is refused";
  EXPECT_EQ(mapped->GetPixel(0, 0), 255);
}

TEST(ICFenetreArith, DivideByAndRefusedZero) {
  auto u = MakeWindow<unsigned char>(2, 3, 200);
  // The divisor is reduced to a byte first: 258 becomes 2, and 200 / 2 = 100.
  u->DivideBy(258);
  EXPECT_EQ(u->GetPixel(1, 2), 100) << "258 is taken modulo 256";
  auto i = MakeWindow<int>(1, 2, -7);
  i->DivideBy(2);
  EXPECT_EQ(i->GetPixel(0, 0), -3);
  auto f = MakeWindow<float>(1, 1, 3.0f);
  f->DivideBy(4);
  EXPECT_EQ(f->GetPixel(0, 0), 0.75f);
  // 256 and 512 also reduce to 0 as bytes, so the test for zero has to come after the reduction.
  for (int divisor : {0, 256, 512}) {
    FenetreLogRecorder log;
    u->DivideBy(divisor);
    EXPECT_EQ(log.Only(), "Error in ICFenetre::DivideBy - division par zero");
    EXPECT_EQ(log.OnlyCode(), FenetreLog::kSystemException);
    EXPECT_EQ(u->GetPixel(0, 0), 100);
  }
  FenetreLogRecorder log;
  i->DivideBy(0);
  EXPECT_EQ(log.Only(), "Error in ICFenetre::DivideBy - division par zero");
  EXPECT_EQ(i->GetPixel(0, 0), -3);
}

TEST(ICFenetreArith, DifferencesAndSums) {
  auto a = MakeWindowFrom<unsigned char>(3, 4, [](int r, int c) { return static_cast<unsigned char>(10 * r + c); });
  auto b = MakeWindow<unsigned char>(3, 4, 12);
  auto d = MakeWindow<unsigned char>(3, 4, 0);
  // The three positions are those of the first operand, the second and the result, followed by the
  // size. a(1, 1) - b(0, 0) = 11 - 12 goes to (0, 2) and wraps to 255.
  d->moins(a.get(), b.get(), 1, 1, 0, 0, 0, 2, 2, 2);
  EXPECT_EQ(d->GetPixel(0, 2), 11 - 12 + 256) << "modulo 256";
  EXPECT_EQ(d->GetPixel(1, 3), 22 - 12);
  // Unlike moins, this difference stops at 0: 3 - 12 gives 0 and not 247.
  d->moinsPl(a.get(), b.get());
  EXPECT_EQ(d->GetPixel(0, 3), 0);
  EXPECT_EQ(d->GetPixel(2, 1), 21 - 12);
  // The last argument is a ceiling: 11 + 12 = 23 passes unchanged, 20 + 12 = 32 is held at 30.
  d->plusPl(a.get(), b.get(), static_cast<unsigned char>(30));
  EXPECT_EQ(d->GetPixel(1, 1), 23);
  EXPECT_EQ(d->GetPixel(2, 0), 30);

  auto fa = MakeWindow<float>(2, 2, 1.5f);
  auto fb = MakeWindow<float>(2, 2, 2.0f);
  auto fd = MakeWindow<float>(2, 2, 9.0f);
  fd->moinsPl(fa.get(), fb.get());
  EXPECT_EQ(fd->GetPixel(1, 1), 0.0f);
  auto small = MakeWindow<float>(1, 2, 0.0f);
  fd->Fill(9.0f);
  FenetreLogRecorder log;
  // The second operand has only one row, and this is noticed when row 1 is reached rather than
  // beforehand, so a failed call can leave the result partly written.
  fd->plusPl(fa.get(), small.get(), 10.0f);
  EXPECT_EQ(log.Only(), "Error in ICFenetre<float>::plusPl");
  EXPECT_EQ(fd->GetPixel(0, 1), 1.5f) << "rows before the access error are written";
  EXPECT_EQ(fd->GetPixel(1, 0), 9.0f) << "the row that failed is not";

  auto u1 = MakeWindow<unsigned char>(2, 2, 3);
  auto u2 = MakeWindow<unsigned char>(2, 2, 4);
  auto mean = MakeWindow<int>(2, 2, 0);
  mean->plusMoy(u1.get(), u2.get());
  // (3 + 4) / 2 = 3.5 loses its half in an int window, while the float window below keeps it.
  EXPECT_EQ(mean->GetPixel(1, 1), 3);
  auto fmean = MakeWindow<float>(2, 2, 0.0f);
  fmean->plusMoy(u1.get(), u2.get());
  EXPECT_EQ(fmean->GetPixel(0, 0), 3.5f);
}

// moins names three regions; one that leaves its window is refused instead of overrunning it.
TEST(ICFenetreArith, DifferenceRegionsAreChecked) {
  auto a = MakeWindow<int>(3, 3, 5);
  auto b = MakeWindow<int>(3, 3, 1);
  struct Case {
    int r1, c1, r2, c2, r3, c3, n, m;
  };
  // The first three cases each overrun a different region: the first operand by rows (2 + 2 > 3),
  // the second by columns (2 + 2 > 3) and the result by both. The fourth has a negative start.
  const Case bad[] = {{2, 0, 0, 0, 0, 0, 2, 1}, {0, 0, 0, 2, 0, 0, 1, 2}, {0, 0, 0, 0, 2, 2, 2, 2},
                      {-1, 0, 0, 0, 0, 0, 1, 1}};
  for (const Case& c : bad) {
    auto d = MakeWindow<int>(3, 3, -9);
    FenetreLogRecorder log;
    d->moins(a.get(), b.get(), c.r1, c.c1, c.r2, c.c2, c.r3, c.c3, c.n, c.m);
    EXPECT_EQ(log.Only(), "Error in ICFenetre::moins arg non compatibles");
    EXPECT_EQ(d->GetPixel(2, 2), -9);
  }
}

// Windows that were never sized have no storage: whole-block operations on them do nothing.
TEST(ICFenetreArith, EmptyWindowsAreHarmless) {
  // Neither init nor any size is given, so both windows have 0 rows.
  ICFenetre<unsigned char> a, b;
  a.copy(&b);
  a.plus_abcd_div8(&b, &b, &b, &b);
  a.seuillageSup(&b, 1);
  a.Fill(3);
  EXPECT_EQ(a.GetNbRows(), 0);
  // With no pixels there is no count to divide by, so the mean and the deviation are given as 0.
  EXPECT_EQ(a.Moyenne(), 0.0f);
  EXPECT_EQ(a.EcartType(), 0.0f);
  // Access to a single pixel stays checked: (0, 0) is already out of range in an empty window and
  // throws instead of returning a pointer.
  EXPECT_ANY_THROW(a.GetPixelPtr(0, 0));
}
