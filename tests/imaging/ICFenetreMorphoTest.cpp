// Thresholds, masks, morphology and labelling of the image windows.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "FenetreLogRecorder.h"
#include "FenetreTestUtil.h"
#include "imaging/ICFenetre.h"
#include "imaging/ImagingError.h"

namespace {

// A window drawn as text: '.' is 0, digits are their value, '#' is 255.
template <typename T>
std::unique_ptr<ICFenetre<T>> Drawn(const std::vector<std::string>& rows) {
  // The width comes from rows[0], so the list must not be empty and no later row may be shorter
  // than the first. Longer rows are cut to that width without a message.
  return MakeWindowFrom<T>(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), [&](int r, int c) {
    const char ch = rows[r][c];
    return static_cast<T>(ch == '.' ? 0 : ch == '#' ? 255 : ch - '0');
  });
}

// Inverse of Drawn for 0 to 9, but '#' here stands for any value of 10 or more, so a match on '#'
// does not prove 255. Floats are truncated first: 0.5 is drawn as '.'. Checks that need the exact
// large value read GetPixel instead.
template <typename T>
std::vector<std::string> Draw(ICFenetre<T>& w) {
  std::vector<std::string> out;
  for (int r = 0; r < w.GetNbRows(); ++r) {
    std::string line;
    for (int c = 0; c < w.GetNbCols(); ++c) {
      const int v = static_cast<int>(w.GetPixel(r, c));
      line += v == 0 ? '.' : v < 10 ? static_cast<char>('0' + v) : '#';
    }
    out.push_back(line);
  }
  return out;
}

// Independent labelling: 4-neighbours joined, except that row 0 and column 0 elements are joined only to the
// element below or to the right of them (never along the first row or the first column); labels numbered in
// row-major order of first appearance; components smaller than minSize dropped.
std::vector<int> ReferenceLabels(const std::vector<int>& src, int rows, int cols, unsigned minSize, int* count) {
  std::vector<int> parent(src.size());
  std::iota(parent.begin(), parent.end(), 0);
  // Union-find root lookup that also shortens the path: each element visited is re-pointed
  // straight at its root. It is a std::function because the lambda has to call itself by name.
  std::function<int(int)> find = [&](int x) { return parent[x] == x ? x : parent[x] = find(parent[x]); };
  auto join = [&](int a, int b) { parent[find(a)] = find(b); };
  // Starting at 1 in both directions is what keeps row 0 and column 0 from joining along
  // themselves: such elements are reached just as the upper or left neighbour of an inner one. It
  // also keeps i - cols and i - 1 inside the same image and row.
  for (int r = 1; r < rows; ++r) {
    for (int c = 1; c < cols; ++c) {
      const int i = r * cols + c;
      if (!src[i]) continue;
      if (src[i - cols]) join(i, i - cols);
      if (src[i - 1]) join(i, i - 1);
    }
  }
  // Sizes are counted after all joins are done, because a root can stop being a root while joining
  // is still going on.
  std::vector<unsigned> size(src.size(), 0);
  for (size_t i = 0; i < src.size(); ++i) {
    if (src[i]) ++size[find(static_cast<int>(i))];
  }
  std::vector<int> number(src.size(), 0);
  std::vector<int> out(src.size(), 0);
  *count = 0;
  // Row-major order gives a component its number at its first element. 0 in number means not
  // numbered yet, so labels start at 1. Small components are skipped before the counter moves,
  // which leaves the numbers without gaps: if the second of three is dropped, the others are 1 and
  // 2.
  for (size_t i = 0; i < src.size(); ++i) {
    if (!src[i]) continue;
    const int root = find(static_cast<int>(i));
    if (size[root] < minSize) continue;
    if (!number[root]) number[root] = ++*count;
    out[i] = number[root];
  }
  return out;
}

}  // namespace

// The source columns hold 40, 42, 44, 46 and 48, so each threshold below falls exactly on one
// column and shows that the comparison includes equality: 44 passes seuillageSup at 44, and 42
// passes seuillageInf at 42.
TEST(ICFenetreThreshold, SeuillageCoversPaddingAndTakesByteArguments) {
  auto src = MakeWindowFrom<unsigned char>(2, 5, [](int, int c) { return static_cast<unsigned char>(40 + 2 * c); });
  // Padding of the source is 0 (new storage is zeroed): under the threshold.
  auto dst = MakeWindow<unsigned char>(2, 5, 7);
  dst->seuillageSup(src.get(), static_cast<unsigned char>(300 & 0xFF));  // 300 thresholds at 44
  EXPECT_EQ(Draw(*dst), (std::vector<std::string>{"..###", "..###"}));
  // Stride() - 1 is the last stored element of row 0, beyond the five visible columns when the
  // stride is wider than the window. The 0 here, and the 3 further down, show that the operation
  // runs over whole stored rows.
  EXPECT_EQ(dst->Data()[dst->Stride() - 1], 0) << "padding elements are written too";
  dst->seuillageInf(src.get(), static_cast<unsigned char>(42), static_cast<unsigned char>(3));
  EXPECT_EQ(Draw(*dst), (std::vector<std::string>{"33...", "33..."}));
  EXPECT_EQ(dst->Data()[dst->Stride() - 1], 3) << "a padding 0 is below 42";

  // The values are -0.5, 0.5 and 1.5. The middle one equals the threshold and still gives 255, the
  // default output value when none is passed.
  auto f = MakeWindowFrom<float>(1, 3, [](int, int c) { return c - 0.5f; });
  auto fo = MakeWindow<float>(1, 3, 9.0f);
  fo->seuillageSup(f.get(), 0.5f);
  EXPECT_EQ(fo->GetPixel(0, 1), 255.0f);
  EXPECT_EQ(fo->GetPixel(0, 0), 0.0f);

  auto b = MakeWindow<unsigned char>(2, 5, 0);
  // seuil writes 1 where seuillageSup writes 255: 46 and 48 reach the threshold, 40 to 44 do not.
  b->seuil(src.get(), static_cast<unsigned char>(46));
  EXPECT_EQ(Draw(*b), (std::vector<std::string>{"...11", "...11"}));
  auto band = MakeWindow<int>(2, 5, 0);
  auto isrc = MakeWindowFrom<int>(2, 5, [](int, int c) { return c; });
  // The upper bound comes first, then the lower one, and both are inside the band: of the values 0
  // to 4, the elements 1, 2 and 3 are set.
  band->slVar(isrc.get(), 3, 1);
  EXPECT_EQ(Draw(*band), (std::vector<std::string>{".###.", ".###."}));
}

TEST(ICFenetreThreshold, StepsWithCeilingAndFloor) {
  struct Case {
    int value, up, down;
  };
  // With step 10 and limit 200, Incrementer gives min(value + 10, 200) and Decrementer gives
  // max(value - 10, 200). A value already past the limit is pulled back to it: 210 goes up to 200,
  // and 150 goes down to 200.
  const Case cases[] = {{150, 160, 200}, {190, 200, 200}, {250, 200, 240}, {210, 200, 200}, {0, 10, 200}};
  for (const Case& c : cases) {
    auto src = MakeWindow<unsigned char>(1, 2, static_cast<unsigned char>(c.value));
    auto inc = MakeWindow<unsigned char>(1, 2, 0);
    inc->Incrementer(src.get(), 10, 200);
    EXPECT_EQ(inc->GetPixel(0, 1), c.up) << c.value;
    inc->Decrementer(src.get(), 10, 200);
    EXPECT_EQ(inc->GetPixel(0, 0), c.down) << c.value;
  }
  auto src = MakeWindow<unsigned char>(1, 2, 5);
  auto inc = MakeWindow<unsigned char>(1, 2, 0);
  // 5 + 30 = 35 is over 20, so the ceiling is stored. The case guards against a limit test built
  // on ceiling - step, which would be 20 - 30 and fall below zero.
  inc->Incrementer(src.get(), 30, 20);
  EXPECT_EQ(inc->GetPixel(0, 0), 20) << "a step above the ceiling gives the ceiling";
  // Two rows against one: a size mismatch is reported by a single log record and does not throw.
  auto other = MakeWindow<unsigned char>(2, 2, 5);
  FenetreLogRecorder log;
  inc->Incrementer(other.get(), 1, 2);
  EXPECT_EQ(log.Only(), "Error in ICFenetre<unsigned char>::Incrementer");
}

// The two operations are complements: with the same mask, each source element appears in exactly
// one of the two results. The 9s that fill the output first show that masked-out elements are
// written as 0 and not just skipped.
TEST(ICFenetreThreshold, MasksPickOrClearSource) {
  auto src = Drawn<unsigned char>({"1234", "5678"});
  auto mask = Drawn<unsigned char>({"#..#", ".#.#"});
  auto out = MakeWindow<unsigned char>(2, 4, 9);
  out->MasqueValide(src.get(), mask.get());
  EXPECT_EQ(Draw(*out), (std::vector<std::string>{"1..4", ".6.8"}));
  out->MasqueInhibe(src.get(), mask.get());
  EXPECT_EQ(Draw(*out), (std::vector<std::string>{".23.", "5.7."}));
  auto fsrc = MakeWindow<float>(1, 3, 2.0f);
  // The mask holds -1, 0 and 1, which separates a test for greater than zero from a test for not
  // zero.
  auto fmask = MakeWindowFrom<float>(1, 3, [](int, int c) { return c - 1.0f; });
  auto fout = MakeWindow<float>(1, 3, 9.0f);
  fout->MasqueValide(fsrc.get(), fmask.get());
  EXPECT_EQ(fout->GetPixel(0, 0), 0.0f) << "a negative mask does not pass for float";
  EXPECT_EQ(fout->GetPixel(0, 2), 2.0f);
}

TEST(ICFenetreThreshold, UncheckedOperationsNowCheckTheirWindows) {
  auto big = MakeWindow<unsigned char>(4, 4, 1);
  auto small = MakeWindow<unsigned char>(2, 2, 1);
  // Each entry pairs a call with the exact text it must log. In the first RefINRETS entry the
  // second source is 2x2, but a 2x2 area starting at (1, 1) would need three rows. In the second,
  // a 3x3 area does not fit the 2x2 negative output.
  const std::vector<std::pair<std::function<void()>, std::string>> calls = {
      {[&] { big->seuil(small.get(), 1); }, "Error in ICFenetre::seuil arg non compatibles"},
      {[&] { big->seuillageSup(small.get(), 1); }, "Error in ICFenetre::seuillageSup arg non compatibles"},
      {[&] { big->seuillageInf(small.get(), 1, 2); }, "Error in ICFenetre::seuillageInf arg non compatibles"},
      {[&] { big->MasqueValide(big.get(), small.get()); }, "Error in ICFenetre::MasqueValide arg non compatibles"},
      {[&] { big->MasqueInhibe(small.get(), big.get()); }, "Error in ICFenetre::MasqueInhibe arg non compatibles"},
      {[&] { small->slVar(big.get(), 3, 1); }, "Error in ICFenetre::slVar arg non compatibles"},
      {[&] { big->RefINRETS(big.get(), small.get(), 0, 0, 1, 1, 0, 0, 2, 2, big.get(), big.get()); },
       "Error in ICFenetre::RefINRETS arg non compatibles"},
      {[&] { big->RefINRETS(big.get(), big.get(), 0, 0, 0, 0, 0, 0, 3, 3, big.get(), small.get()); },
       "Error in ICFenetre::RefINRETS arg non compatibles"},
  };
  for (const auto& call : calls) {
    // A new recorder for each call, so that Only() and OnlyCode() see the record of this call
    // alone.
    FenetreLogRecorder log;
    call.first();
    EXPECT_EQ(log.Only(), call.second);
    EXPECT_EQ(log.OnlyCode(), FenetreLog::kSystemException);
    // The last element of both windows must still hold its initial 1 after the refused call.
    EXPECT_EQ(big->GetPixel(3, 3), 1);
    EXPECT_EQ(small->GetPixel(1, 1), 1);
  }
}

TEST(ICFenetreThreshold, RefINRETSSplitsDifferences) {
  auto a = Drawn<unsigned char>({"59", "11"});
  auto b = Drawn<unsigned char>({"73", "11"});
  auto pos = MakeWindow<unsigned char>(3, 3, 8);
  auto neg = MakeWindow<unsigned char>(3, 3, 8);
  auto abs = MakeWindow<unsigned char>(3, 3, 8);
  // The arguments after the two sources are three row and column origins (first source, second
  // source, outputs), then the height and width. One row of two elements is compared: 5 - 7 = -2
  // puts 2 in neg, 9 - 3 = 6 puts 6 in pos, and the called window receives both magnitudes.
  // Results land at (1, 1) and (1, 2), and the surrounding 8s stay.
  abs->RefINRETS(a.get(), b.get(), 0, 0, 0, 0, 1, 1, 1, 2, pos.get(), neg.get());
  EXPECT_EQ(Draw(*pos), (std::vector<std::string>{"888", "8.6", "888"}));
  EXPECT_EQ(Draw(*neg), (std::vector<std::string>{"888", "82.", "888"}));
  EXPECT_EQ(Draw(*abs), (std::vector<std::string>{"888", "826", "888"}));
  auto i = MakeWindow<int>(1, 1, 0);
  // For int windows the operation throws instead of logging. ADD_FAILURE is reached when nothing
  // is thrown, so a silent return fails the test.
  try {
    i->RefINRETS(i.get(), i.get(), 0, 0, 0, 0, 0, 0, 1, 1, i.get(), i.get());
    ADD_FAILURE();
  } catch (const ImagingError& error) {
    EXPECT_EQ(ImagingError::Kind::kRange, error.kind());
    EXPECT_STREQ(error.what(), "Out of Range : in ICFenetre<int>::RefINRETS");
  }
}

TEST(ICFenetreMorphology, ErosionAndDilationOfASquare) {
  // Erosion sets to 0 the border where the 3x3 box does not fit, while dilation of the same
  // constant window keeps 9 up to the edge.
  auto nines = MakeWindow<unsigned char>(5, 5, 9);
  auto out = MakeWindow<unsigned char>(5, 5, 1);
  EXPECT_EQ(out->erosion(nines.get(), 1, 1), 1);
  EXPECT_EQ(Draw(*out), (std::vector<std::string>{".....", ".999.", ".999.", ".999.", "....."}));
  EXPECT_EQ(out->dilatation(nines.get(), 1, 1), 1);
  EXPECT_EQ(Draw(*out), (std::vector<std::string>{"99999", "99999", "99999", "99999", "99999"}));

  auto dot = Drawn<unsigned char>({"......", "......", "...5..", "......", "......"});
  // The output must be given the source's size first, since a size mismatch makes these operations
  // return 0. Half-sizes 1 and 2 then spread the 5 at (2, 3) over rows 1 to 3 and columns 1 to 5.
  out->init(5, 6);
  EXPECT_EQ(out->dilatation(dot.get(), 1, 2), 1);
  EXPECT_EQ(Draw(*out), (std::vector<std::string>{"......", ".55555", ".55555", ".55555", "......"}));

  // Half-height 3 on 6 rows: copied vertically, still filtered horizontally.
  auto tall = Drawn<unsigned char>({"1111", "2222", "3333", "4444", "5555", "6666"});
  // A half-height of 3 spans 2 * 3 + 1 = 7 rows, one more than there are. The horizontal pass with
  // half-width 1 still clears columns 0 and 3.
  auto eroded = MakeWindow<unsigned char>(6, 4, 7);
  EXPECT_EQ(eroded->erosion(tall.get(), 3, 1), 1);
  EXPECT_EQ(Draw(*eroded), (std::vector<std::string>{".11.", ".22.", ".33.", ".44.", ".55.", ".66."}));

  auto wrongSize = MakeWindow<unsigned char>(4, 4, 0);
  // Wrong size, negative half-size and the float type are all signalled by the return value 0
  // alone, so the caller must test it: nothing is logged.
  FenetreLogRecorder log;
  EXPECT_EQ(eroded->erosion(wrongSize.get(), 1, 1), 0);
  EXPECT_EQ(eroded->dilatation(tall.get(), -1, 1), 0);
  auto fl = MakeWindow<float>(2, 2, 0.0f);
  EXPECT_EQ(fl->erosion(fl.get(), 1, 1), 0);
  EXPECT_TRUE(log.All().empty());
}

TEST(ICFenetreLabelling, BlobsRowZeroAndMinimumSize) {
  auto src = Drawn<unsigned char>({"......", ".##...", ".##.#.", ".#..#.", "......"});
  auto out = MakeWindow<unsigned char>(5, 6, 9);
  // Starts at -1 so that the check proves the count was written. The left shape has 5 elements and
  // is kept. The right one has 2, under the minimum of 3, so it is erased and not counted.
  int n = -1;
  EXPECT_EQ(out->segmentation(src.get(), n, 3), 1);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(Draw(*out), (std::vector<std::string>{"......", ".11...", ".11...", ".1....", "......"}));

  auto lab = MakeWindow<int>(3, 5, 0);
  auto row0i = Drawn<int>({"###..", ".....", "....."});
  EXPECT_EQ(lab->segmentation(row0i.get(), n, 0), 1);
  EXPECT_EQ(n, 3) << "the first row is never joined along itself";
  EXPECT_EQ(Draw(*lab), (std::vector<std::string>{"123..", ".....", "....."}));

  // A U shape merges two provisional labels into one.
  auto u = Drawn<int>({".....", ".#.#.", ".#.#.", ".###.", "....."});
  lab->init(5, 5);
  // The arms start apart at columns 1 and 3 of row 1 and meet only on row 3, so the elements of
  // the right arm must end up with the label of the left one.
  EXPECT_EQ(lab->segmentation(u.get(), n, 0), 1);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(Draw(*lab), (std::vector<std::string>{".....", ".1.1.", ".1.1.", ".111.", "....."}));

  auto wrong = MakeWindow<int>(2, 2, 0);
  EXPECT_EQ(lab->segmentation(wrong.get(), n, 0), 0);
}

TEST(ICFenetreLabelling, MatchesIndependentLabellingOnRandomImages) {
  // The fixed seed repeats the same 60 images on each run, so a trial number in a failure message
  // can be reproduced. Sizes run from 3x3 to 22x27, density from 30 to 69 percent and minimum size
  // from 0 to 3.
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 60; ++trial) {
    const int rows = 3 + static_cast<int>(rng() % 20);
    const int cols = 3 + static_cast<int>(rng() % 25);
    const int density = 30 + static_cast<int>(rng() % 40);
    const unsigned minSize = rng() % 4;
    std::vector<int> bits(static_cast<size_t>(rows) * cols);
    for (int& b : bits) b = static_cast<int>(rng() % 100) < density ? 1 : 0;
    // Set elements are 7 in the window but 1 in the reference, which checks that any non-zero
    // value counts as set. The output starts at -1, so background elements must be written as 0.
    auto src = MakeWindowFrom<int>(rows, cols, [&](int r, int c) { return bits[r * cols + c] * 7; });
    auto out = MakeWindow<int>(rows, cols, -1);
    int n = -1;
    ASSERT_EQ(out->segmentation(src.get(), n, minSize), 1);
    int expectedCount = 0;
    const std::vector<int> expected = ReferenceLabels(bits, rows, cols, minSize, &expectedCount);
    ASSERT_EQ(n, expectedCount) << "trial " << trial;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) ASSERT_EQ(out->GetPixel(r, c), expected[r * cols + c]) << trial << " " << r << "," << c;
    }
  }
}

// Past 254 components every one keeps its own label, and counters do not stop at 255.
TEST(ICFenetreLabelling, ManyAndLargeComponents) {
  // Odd rows and odd columns from 1 to 39 give 20 * 20 = 400 isolated elements, none on row 0 or
  // column 0. The last in row-major order is (39, 39), hence label 400, and (1, 3) is the second.
  const int rows = 41, cols = 41;
  auto dots = MakeWindowFrom<int>(rows, cols, [](int r, int c) { return (r % 2 == 1 && c % 2 == 1) ? 1 : 0; });
  auto labels = MakeWindow<int>(rows, cols, 0);
  int n = 0;
  ASSERT_EQ(labels->segmentation(dots.get(), n, 1), 1);
  EXPECT_EQ(n, 400);
  EXPECT_EQ(labels->GetPixel(39, 39), 400);
  EXPECT_EQ(labels->GetPixel(1, 3), 2);

  auto bytes = MakeWindowFrom<unsigned char>(rows, cols, [](int r, int c) {
    return static_cast<unsigned char>((r % 2 == 1 && c % 2 == 1) ? 1 : 0);
  });
  // The count is returned through an int and stays exact at 400, even though a byte window cannot
  // hold the labels. Above 254 components, byte labels no longer identify a component uniquely.
  auto byteLabels = MakeWindow<unsigned char>(rows, cols, 0);
  ASSERT_EQ(byteLabels->segmentation(bytes.get(), n, 1), 1);
  EXPECT_EQ(n, 400);
  EXPECT_EQ(byteLabels->GetPixel(1, 1), 1);
  EXPECT_EQ(byteLabels->GetPixel(39, 39), 255) << "labels past 255 share the largest byte value";

  // 19 * 19 = 361. An 8-bit size counter would wrap to 105 or stop at 255, and either would
  // wrongly drop the block at a minimum of 300.
  auto block = MakeWindowFrom<unsigned char>(20, 20, [](int r, int c) {
    return static_cast<unsigned char>(r >= 1 && c >= 1 ? 1 : 0);
  });  // 361 elements
  auto blockLabels = MakeWindow<unsigned char>(20, 20, 0);
  ASSERT_EQ(blockLabels->segmentation(block.get(), n, 300), 1);
  EXPECT_EQ(n, 1) << "a component of 361 elements passes a minimum size of 300";
  EXPECT_EQ(blockLabels->GetPixel(19, 19), 1);
}

TEST(ICFenetreMorphology, BoxCountFilter) {
  std::mt19937 rng(7);
  const int rows = 9, cols = 12;
  auto f = MakeWindowFrom<unsigned char>(rows, cols, [&](int, int) { return static_cast<unsigned char>(rng() % 2); });
  // FiltrageMorpho overwrites the window passed as its argument, so the input has to be copied
  // first to compute the expected boxes. The window it is called on matters here for its matching
  // size; its contents are not checked.
  std::vector<std::vector<int>> before(rows, std::vector<int>(cols));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) before[r][c] = f->GetPixel(r, c);
  }
  auto sizeOnly = MakeWindow<unsigned char>(rows, cols, 0);
  sizeOnly->FiltrageMorpho(f.get(), 1, 4);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      int expected = 0;
      // The filtered area is not symmetric: rows 1 to 7, but columns 2 to 10. Column 1 is expected
      // to be 0 although a 3x3 box would fit around it.
      if (r >= 1 && r <= rows - 2 && c >= 2 && c <= cols - 2) {
        int box = 0;
        for (int dr = -1; dr <= 1; ++dr) {
          for (int dc = -1; dc <= 1; ++dc) box += before[r + dr][c + dc];
        }
        // The count must exceed the threshold: with 4 passed in, 4 ones give 0 and 5 ones give 1.
        expected = box >= 5 ? 1 : 0;
      }
      EXPECT_EQ(f->GetPixel(r, c), expected) << r << "," << c;
    }
  }
  FenetreLogRecorder log;
  auto i = MakeWindow<int>(3, 3, 0);
  i->FiltrageMorpho(i.get(), 1, 1);
  EXPECT_EQ(log.Only(), "Error in ICFenetre<int>::FiltrageMorpho");
  // Without this, the record of the unsupported int call would still be there and the empty-log
  // check below would fail.
  log.Clear();
  auto tiny = MakeWindow<unsigned char>(2, 8, 1);
  tiny->FiltrageMorpho(tiny.get(), 1, 0);
  EXPECT_TRUE(log.All().empty()) << "no row has a full neighbourhood: cleared without a copy error";
  EXPECT_EQ(tiny->GetPixel(1, 4), 0);
}

TEST(ICFenetreMorphology, GradientsOfShiftedWindows) {
  auto a = MakeWindow<unsigned char>(3, 4, 50);
  auto b = MakeWindow<unsigned char>(3, 4, 50);
  auto out = MakeWindow<unsigned char>(3, 4, 7);
  // Equal windows give 0. With a shift of one column the last column has no partner, so it is left
  // alone and keeps its 7.
  out->ComputeGradPos(a.get(), b.get(), 0, 1);
  EXPECT_EQ(Draw(*out), (std::vector<std::string>{"...7", "...7", "...7"}));
  auto ramp = MakeWindowFrom<unsigned char>(3, 4, [](int r, int c) { return static_cast<unsigned char>(10 * r + c); });
  // Refilled so that the row left unwritten can be told from old results. Rows of the ramp one
  // apart differ by 10, with a negative sign, so ComputeGradNeg stores 10 and ComputeGradPos
  // stores 0 for the same pair.
  out->Fill(7);
  out->ComputeGradNeg(ramp.get(), ramp.get(), 1, 0);
  EXPECT_EQ(Draw(*out), (std::vector<std::string>{"####", "####", "7777"}));
  EXPECT_EQ(out->GetPixel(0, 0), 10);
  out->ComputeGradPos(ramp.get(), ramp.get(), 1, 0);
  EXPECT_EQ(out->GetPixel(0, 0), 0);
  // A shift of 4 rows on 3, a negative shift and a shift of 5 columns on 4 are each refused with
  // one record.
  for (auto shifts : {std::make_pair(4, 0), std::make_pair(-1, 0), std::make_pair(0, 5)}) {
    FenetreLogRecorder log;
    out->ComputeGradPos(a.get(), b.get(), shifts.first, shifts.second);
    EXPECT_EQ(log.Only(), "Error in ICFenetre::ComputeGradPos arg non compatibles");
  }
  FenetreLogRecorder log;
  auto fx = MakeWindow<Fixed_t>(2, 2, Fixed_t(0));
  fx->ComputeGradPos(fx.get(), fx.get(), 0, 0);
  fx->ComputeGradNeg(fx.get(), fx.get(), 0, 0);
  // An ASSERT, not an EXPECT, because the next lines index the records and must not run when there
  // are fewer.
  ASSERT_EQ(log.All().size(), 2u);
  EXPECT_EQ(log.All()[0].text, "Error in ICFenetre<Fixed_t>::ComputeGradPos (Not Implemented");
  EXPECT_EQ(log.All()[1].text, "Error in ICFenetre<Fixed_t>::ComputeGradNeg");
}

TEST(ICFenetreMorphology, EdgeDetector) {
  // A vertical step from 0 to 4.0 between columns 5 and 6.
  const int rows = 8, cols = 12;
  auto step = MakeWindowFrom<Fixed_t>(rows, cols, [](int, int c) { return Grey(c >= 6 ? 4 : 0); });
  // Fixed_t(-1) is the raw value -1, which tells an element that was never written from one
  // computed as 0.
  auto edges = MakeWindow<Fixed_t>(rows, cols, Fixed_t(-1));
  edges->DetectionContours(step.get());
  // Centre (i, 5) and (i, 6) see Gx = 4 * 4.0 = 16.0, a quarter of which is 4.0; written 3 columns left.
  for (int i = 3; i <= rows - 4; ++i) {
    EXPECT_EQ(edges->GetPixel(i, 2).Raw(), 4 * 1024) << i;
    EXPECT_EQ(edges->GetPixel(i, 3).Raw(), 4 * 1024) << i;
    EXPECT_EQ(edges->GetPixel(i, 1).Raw(), 0) << i;
  }
  EXPECT_EQ(edges->GetPixel(2, 2).Raw(), -1) << "rows no centre reaches keep their values";
  EXPECT_EQ(edges->GetPixel(3, cols - 1).Raw(), -1);

  // With 6 rows the range 3 to rows - 4 = 2 is empty, so the output keeps its -1.
  auto small = MakeWindow<Fixed_t>(6, 6, Grey(1));
  auto smallOut = MakeWindow<Fixed_t>(6, 6, Fixed_t(-1));
  smallOut->DetectionContours(small.get());
  EXPECT_EQ(smallOut->GetPixel(3, 0).Raw(), -1) << "fewer than 7 rows computes nothing";

  FenetreLogRecorder log;
  auto two = MakeWindow<float>(2, 5, 0.0f);
  two->DetectionContours(two.get());
  auto u = MakeWindow<unsigned char>(4, 4, 0);
  u->DetectionContours(u.get());
  ASSERT_EQ(log.All().size(), 2u);
  EXPECT_EQ(log.All()[0].text, "Error in ICFenetre<float>::DetectionContours - Noyau plus grand que fenetre source");
  // The escape is a single byte, so the logged text is matched in a one-byte encoding and not in
  // UTF-8. It ends before the 't', which is not a hexadecimal digit.
  EXPECT_EQ(log.All()[1].text, "Error in ICFenetre<unsigned char>::DetectionContours - m\xe9thode non disponible");
}

TEST(ICFenetreMorphology, FixedWindowsReportUnsupportedOperations) {
  // Raw value 5, not 5.0. It is read back after each call to show that an unsupported operation
  // leaves the window as it was.
  auto fx = MakeWindow<Fixed_t>(2, 2, Fixed_t(5));
  const Fixed_t one(1);
  const std::vector<std::pair<std::function<void()>, std::string>> calls = {
      {[&] { fx->seuil(fx.get(), one); },
       "ICFenetre<Fixed_t>::seuil(CFenetre<Fixed_t> *fen, Fixed_t seuil) => NOT IMPLEMENTED"},
      {[&] { fx->seuillageSup(fx.get(), one, one); },
       "ICFenetre<Fixed_t>::seuillageSup(CFenetre<Fixed_t> *fen, Fixed_t seuil, Fixed_t output) => NOT "
       "IMPLEMENTED"},
      {[&] { fx->MasqueInhibe(fx.get(), fx.get()); },
       "ICFenetre<Fixed_t>::MasqueInhibe(CFenetre<Fixed_t> *fSource, CFenetre<Fixed_t> *fMasque)"},
      {[&] { fx->Incrementer(fx.get(), one, one); },
       "ICFenetre<Fixed_t>::Incrementer(CFenetre<Fixed_t> *fen, Fixed_t pas, Fixed_t palier) => NOT IMPLEMENTED"},
      {[&] { fx->slVar(fx.get(), one, one); },
       "ICFenetre<Fixed_t>::slVar(CFenetre<Fixed_t> *fen, const Fixed_t &seuilHaut, const Fixed_t &seuilBas) => "
       "NOT IMPLEMENTED"},
  };
  for (const auto& call : calls) {
    FenetreLogRecorder log;
    call.first();
    EXPECT_EQ(log.Only(), call.second);
    EXPECT_EQ(log.OnlyCode(), 0) << "a diagnostic record, not an event";
    EXPECT_EQ(fx->GetPixel(1, 1).Raw(), 5);
  }
  FenetreLogRecorder log;
  auto band = MakeWindow<int>(1, 1, 0);
  // The high bound 10 lies below the low bound 20, so the band would be empty, and the call is
  // reported instead of giving a blank result.
  band->slVar(band.get(), 10, 20);
  EXPECT_EQ(log.Only(), "Error in ICFenetre::slVar - seuilHaut < seuilBas");
}

TEST(ICFenetreMorphology, FloatBoxCountBinarisesFirst) {
  // Values of 0.5 count as 0 and values of 3.0 as 1: only boxes inside the 3.0 block pass a threshold of 4.
  auto f = MakeWindowFrom<float>(7, 8, [](int r, int c) {
    // The 3x3 block starts at column 2, the first column the filter evaluates, so none of it is
    // lost to the cleared border.
    if (r >= 2 && r <= 4 && c >= 2 && c <= 4) return 3.0f;
    return 0.5f;
  });
  auto sizeOnly = MakeWindow<float>(7, 8, 0.0f);
  // The centre box holds 9 ones and those at the middle of each side 6, while corner boxes hold
  // exactly 4, which does not exceed the threshold. Summing raw values would give 4 * 3.0 + 5 *
  // 0.5 = 14.5 at a corner and let it pass. Kept elements become 1, not 3.0.
  sizeOnly->FiltrageMorpho(f.get(), 1, 4);
  // Boxes of 9 and 6 ones pass; the block's corners see 4.
  EXPECT_EQ(Draw(*f), (std::vector<std::string>{"........", "........", "...1....", "..111...", "...1....",
                                                "........", "........"}));
}
