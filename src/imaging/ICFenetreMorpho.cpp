// Thresholds, masks, morphology and labelling of ICFenetre<T>.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "imaging/FenetreLog.h"
#include "imaging/FenetreOps.h"
#include "imaging/ICFenetre.h"
#include "imaging/ImagingError.h"

using FenetreOps::AtLeast;
using FenetreOps::kIsFixed;
using FenetreOps::NotImplemented;
using FenetreOps::Refuse;

namespace {

// 255 for an element that passes (255.0 for float).
template <typename T>
T Pass() {
  return static_cast<T>(255);
}

// In a table of labels, every entry equal to from becomes to.
void Replace(std::vector<int32_t>& table, int32_t from, int32_t to) {
  // The table is scanned in full on each call. Because from is taken by value, a caller can pass
  // an entry of the same table: with a reference, the target value would change during the loop.
  for (int32_t& e : table) {
    if (e == from) e = to;
  }
}

// Incrementer (up) and Decrementer: v moved by pas while it stays clear of palier, else palier.
template <typename T>
void StepWithBound(T** out, int rows, int cols, CFenetre<T>* fen, T pas, T palier, bool up) {
  // The destination's size drives the loop, so fen must cover at least rows by cols pixels.
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const T v = *fen->GetPixelPtr(i, j);
      if constexpr (std::is_same_v<T, float>) {
        // With pas 10 and palier 255, going up, 240 becomes 250, while 250 fails 250 < 245 and
        // lands on 255. A value already beyond the bound is pulled back to it, so 300 also gives
        // 255.
        out[i][j] = up ? (v < palier - pas ? v + pas : palier) : (v > palier + pas ? v - pas : palier);
      } else {
        // The sums are done in 64 bits so that the bound cannot wrap. For unsigned char with
        // palier 5 and pas 10 the limit is -5, no pixel is below it, and the result is 5.
        const int64_t step = up ? int64_t{pas} : -int64_t{pas};
        const bool clear = up ? v < int64_t{palier} - pas : v > int64_t{palier} + pas;
        out[i][j] = clear ? static_cast<T>(v + step) : palier;
      }
    }
  }
}

// Negating INT32_MIN as a signed value is undefined, so the subtraction is done unsigned: -5 gives
// 5, and INT32_MIN comes back as itself, still negative.
int32_t WrapNeg(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

}  // namespace

// Binarises fen into this window, with a pixel equal to the threshold counted as passing. The high
// value depends on the type: 255 for float but 1 for unsigned char and int, unlike seuillageSup,
// which writes 255 for all three.
template <typename T>
void ICFenetre<T>::seuil(CFenetre<T>* fen, T seuil) {
  if constexpr (kIsFixed<T>) {
    NotImplemented("ICFenetre<Fixed_t>::seuil(CFenetre<Fixed_t> *fen, Fixed_t seuil)");
  } else {
    if (!AtLeast<T>(fen, this->m_nbRows, this->m_nbCols)) {
      Refuse("seuil", "arg non compatibles");
      return;
    }
    T** src = fen->GetRows();
    const T high = std::is_same_v<T, float> ? static_cast<T>(255) : static_cast<T>(1);
    for (int i = 0; i < this->m_nbRows; ++i) {
      for (int j = 0; j < this->m_nbCols; ++j) At(i, j) = src[i][j] >= seuil ? high : static_cast<T>(0);
    }
  }
}

// Minimum or maximum over a box of 2 * halfHeight + 1 by 2 * halfWidth + 1 pixels, split into a
// vertical and a horizontal pass, so the cost per pixel grows with the sum of the two sides and
// not with their product. The source is read only by the first pass and this window is written
// only by the second, so source may be this window. Returns 1 on success and 0 otherwise.
template <typename T>
template <bool kErode>
int ICFenetre<T>::MinMaxFilter(CFenetre<T>* source, int halfHeight, int halfWidth) {
  if constexpr (!std::is_same_v<T, unsigned char>) {
    (void)source, (void)halfHeight, (void)halfWidth;
    // Other pixel types report failure through the return value alone: nothing is logged and the
    // window is left as it was.
    return 0;
  } else {
    const int rows = this->m_nbRows;
    const int cols = this->m_nbCols;
    // A half size of 0 is valid and makes that pass a plain copy.
    if (!SameSize(source, rows, cols) || halfHeight < 0 || halfWidth < 0) return 0;
    try {
      ICFenetre<T> tmp;
      tmp.init(rows, cols);
      unsigned char** src = source->GetRows();
      auto pick = [](unsigned char a, unsigned char b) { return kErode ? std::min(a, b) : std::max(a, b); };
      // Vertical pass into tmp. Border rows: 0 for erosion, the clipped box for dilation.
      if (2 * halfHeight < rows) {
        for (int r = 0; r < rows; ++r) {
          const bool border = r < halfHeight || r >= rows - halfHeight;
          for (int c = 0; c < cols; ++c) {
            if (border && kErode) {
              tmp.At(r, c) = 0;
              continue;
            }
            // The clamping only matters for dilation, since erosion has already dealt with its
            // border rows. For row 0 and halfHeight 1 the range is rows 0 to 1.
            const int lo = std::max(0, r - halfHeight);
            const int hi = std::min(rows - 1, r + halfHeight);
            unsigned char v = src[lo][c];
            for (int o = lo + 1; o <= hi; ++o) v = pick(v, src[o][c]);
            tmp.At(r, c) = v;
          }
        }
      } else {
        // The second pass reads tmp in every case, so the pixels must be carried over even when
        // this direction is not filtered.
        for (int r = 0; r < rows; ++r) {
          for (int c = 0; c < cols; ++c) tmp.At(r, c) = src[r][c];
        }
      }
      // Horizontal pass from tmp into this window.
      if (2 * halfWidth < cols) {
        for (int r = 0; r < rows; ++r) {
          for (int c = 0; c < cols; ++c) {
            // For erosion, the rows zeroed by the vertical pass stay 0 here, because the minimum
            // of zeros is 0. The result therefore has a zero frame on all four sides when both
            // passes run.
            const bool border = c < halfWidth || c >= cols - halfWidth;
            if (border && kErode) {
              At(r, c) = 0;
              continue;
            }
            const int lo = std::max(0, c - halfWidth);
            const int hi = std::min(cols - 1, c + halfWidth);
            unsigned char v = tmp.At(r, lo);
            for (int o = lo + 1; o <= hi; ++o) v = pick(v, tmp.At(r, o));
            At(r, c) = v;
          }
        }
      } else {
        for (int r = 0; r < rows; ++r) {
          for (int c = 0; c < cols; ++c) At(r, c) = tmp.At(r, c);
        }
      }
      return 1;
    } catch (...) {
      // Exceptions stop here: the caller sees a logged error and a return value of 0.
      FenetreLog::ErrorIn("unsigned char", kErode ? "erosion" : "dilatation");
      return 0;
    }
  }
}

// Grows bright areas: each pixel takes the maximum of its box, and the box is clipped at the
// window edges.
template <typename T>
int ICFenetre<T>::dilatation(CFenetre<T>* source, int halfHeight, int halfWidth) {
  return MinMaxFilter<false>(source, halfHeight, halfWidth);
}

// Shrinks bright areas: each pixel takes the minimum of its box. Pixels whose box would cross an
// edge become 0.
template <typename T>
int ICFenetre<T>::erosion(CFenetre<T>* source, int halfHeight, int halfWidth) {
  return MinMaxFilter<true>(source, halfHeight, halfWidth);
}

// Labels of any number of components: the label table grows as needed and the size counters are 32-bit.
// unsigned char windows hold labels up to 255; later components share 255 while nbLabels counts them all.
template <typename T>
int ICFenetre<T>::segmentation(CFenetre<T>* source, int& nbLabels, unsigned minSize) {
  // The first scan gives provisional labels and records in equiv which of them belong together;
  // the table is then applied, sizes are counted and the kept classes are renumbered. Only the
  // pixels above and to the left are looked at, so a diagonal contact alone does not join two
  // pixels.
  if constexpr (!std::is_same_v<T, unsigned char> && !std::is_same_v<T, int>) {
    (void)source, (void)nbLabels, (void)minSize;
    return 0;
  } else {
    const int rows = this->m_nbRows;
    const int cols = this->m_nbCols;
    // On any failure nbLabels keeps the caller's value, so test the return code before using it.
    if (!SameSize(source, rows, cols)) return 0;
    try {
      T** src = source->GetRows();
      // The cast comes before the product, so the pixel count is computed in size_t and not in
      // int.
      std::vector<int32_t> label(static_cast<size_t>(rows) * cols, 0);
      auto lab = [&](int r, int c) -> int32_t& { return label[static_cast<size_t>(r) * cols + c]; };
      // Entry 0 stands for the background and must keep mapping to 0, since the final lookup runs
      // over background pixels too.
      std::vector<int32_t> equiv(1, 0);  // equiv[i]: the class of provisional label i
      auto newLabel = [&]() {
        // A new label is the current table size, so it indexes its own entry and starts as its own
        // class.
        const int32_t n = static_cast<int32_t>(equiv.size());
        equiv.push_back(n);
        return equiv[n];
      };
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
          if (src[r][c] == 0) continue;
          // The first row and the first column are never joined to their neighbours.
          if (r == 0 || c == 0) {
            // In a 2 by 2 window with all pixels set, the first row gets 1 and 2 and pixel (1, 0)
            // gets 3. Pixel (1, 1) then merges 2 and 3 into 2, while 1 stays apart, so two
            // components are counted.
            lab(r, c) = newLabel();
            continue;
          }
          const bool upSet = src[r - 1][c] != 0;
          const bool leftSet = src[r][c - 1] != 0;
          // These are the labels as stored when the neighbours were visited. Later merges change
          // equiv and not label, which is why the branches below go through the table.
          const int32_t up = lab(r - 1, c);
          const int32_t left = lab(r, c - 1);
          if (!upSet && !leftSet) {
            lab(r, c) = newLabel();
          } else if (!leftSet) {
            lab(r, c) = equiv[up];
          } else if (!upSet) {
            lab(r, c) = equiv[left];
          } else if (up == left) {
            // Equal labels need no merge. The label may no longer be its own class, but the lookup
            // after the scan resolves it.
            lab(r, c) = up;
          } else {
            int32_t m;
            if (up < left) {
              Replace(equiv, left, up);
              m = up;
            } else {
              Replace(equiv, up, left);
              m = left;
            }
            // Read after the Replace above, which may have changed this very entry.
            const int32_t a = equiv[up];
            if (a <= m) {
              Replace(equiv, equiv[left], a);
              m = a;
            }
            const int32_t b = equiv[left];
            if (m < b) {
              lab(r, c) = m;
            } else {
              Replace(equiv, equiv[up], b);
              lab(r, c) = b;
            }
          }
        }
      }
      // From here on label holds classes instead of provisional labels. It has to run after the
      // whole scan, because a merge near the bottom can affect pixels at the top.
      for (int32_t& l : label) l = equiv[l];
      // Slot 0 collects the background pixels; the test on l below keeps it from being numbered.
      std::vector<uint32_t> size(equiv.size(), 0);
      for (int32_t l : label) ++size[l];
      std::vector<int32_t> number(equiv.size(), 0);
      int32_t count = 0;
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
          const int32_t l = lab(r, c);
          int32_t out = 0;
          if (l != 0 && size[l] >= minSize) {
            // Numbers are handed out in scan order, and 0 in number means not numbered yet. With
            // minSize 5, a class 1 of 2 pixels is erased to 0 and a class 4 of 10 pixels becomes
            // component 1, so the numbering has no gaps.
            if (number[l] == 0) number[l] = ++count;
            out = number[l];
          }
          if constexpr (std::is_same_v<T, unsigned char>) {
            At(r, c) = static_cast<unsigned char>(std::min<int32_t>(out, 255));
          } else {
            At(r, c) = out;
          }
        }
      }
      nbLabels = count;
      return 1;
    } catch (...) {
      FenetreLog::ErrorIn(FenetrePixel<T>::kName, "segmentation");
      return 0;
    }
  }
}

// Over the whole data block, padding included; fen must have this window's size.
template <typename T>
void ICFenetre<T>::Threshold(CFenetre<T>* fen, T seuil, T output, bool above, const char* name) {
  if (!SameSize(fen, this->m_nbRows, this->m_nbCols)) {
    Refuse(name, "arg non compatibles");
    return;
  }
  // An empty block has no first row to take the address from.
  if (this->BlockSize() == 0) return;
  // Both blocks are walked as one flat run starting at row 0, so they must share the same layout.
  // This is why the size check asks for equality.
  const T* src = fen->GetRows()[0];
  T* out = this->m_data;
  const size_t n = this->BlockSize();
  for (size_t k = 0; k < n; ++k) {
    // The limit itself passes in both directions. A float NaN fails either comparison and gives 0.
    const bool pass = above ? src[k] >= seuil : src[k] <= seuil;
    out[k] = pass ? output : static_cast<T>(0);
  }
}

// Keeps the low side: pixels at or below seuil become 255 and the others 0.
template <typename T>
void ICFenetre<T>::seuillageInf(CFenetre<T>* fen, T seuil) {
  if constexpr (kIsFixed<T>) {
    NotImplemented("ICFenetre<Fixed_t>::seuillageInf(CFenetre<Fixed_t> *fen, Fixed_t seuil)");
  } else {
    Threshold(fen, seuil, Pass<T>(), false, "seuillageInf");
  }
}

// Keeps the high side: pixels at or above seuil become 255 and the others 0. A pixel equal to
// seuil is thus marked by both this method and seuillageInf.
template <typename T>
void ICFenetre<T>::seuillageSup(CFenetre<T>* fen, T seuil) {
  if constexpr (kIsFixed<T>) {
    NotImplemented("ICFenetre<Fixed_t>::seuillageSup(CFenetre<Fixed_t> *fen, Fixed_t seuil)");
  } else {
    Threshold(fen, seuil, Pass<T>(), true, "seuillageSup");
  }
}

// Same test as the two-argument form, but the caller chooses the value for passing pixels. The
// others still become 0 and never keep their source value.
template <typename T>
void ICFenetre<T>::seuillageInf(CFenetre<T>* fen, T seuil, T output) {
  if constexpr (kIsFixed<T>) {
    NotImplemented("ICFenetre<Fixed_t>::seuillageInf(CFenetre<Fixed_t> *fen, Fixed_t seuil, Fixed_t output)");
  } else {
    Threshold(fen, seuil, output, false, "seuillageInf");
  }
}

// High-side counterpart with a caller-chosen output, sharing the Threshold loop.
template <typename T>
void ICFenetre<T>::seuillageSup(CFenetre<T>* fen, T seuil, T output) {
  if constexpr (kIsFixed<T>) {
    NotImplemented("ICFenetre<Fixed_t>::seuillageSup(CFenetre<Fixed_t> *fen, Fixed_t seuil, Fixed_t output)");
  } else {
    Threshold(fen, seuil, output, true, "seuillageSup");
  }
}

// Noise filter that works in place: f is both input and result, and this window only supplies the
// expected size. A pixel becomes 1 when the sum of f over the square of side 2 * n + 1 around it
// exceeds slBruit, otherwise 0. The sum is a count of set pixels only if f holds 0 and 1.
template <typename T>
void ICFenetre<T>::FiltrageMorpho(CFenetre<T>* f, int tailleVoisinage, unsigned slBruit) {
  if constexpr (kIsFixed<T>) {
    NotImplemented(
        "ICFenetre<Fixed_t>::FiltrageMorpho(CFenetre<Fixed_t> *f, unsigned tailleVoisinage, unsigned slBruit)");
  } else if constexpr (std::is_same_v<T, int>) {
    (void)f, (void)tailleVoisinage, (void)slBruit;
    // For int windows the call is logged and f is left unchanged.
    FenetreLog::ErrorIn("int", "FiltrageMorpho");
  } else {
    const int rows = this->m_nbRows;
    const int cols = this->m_nbCols;
    const int n = tailleVoisinage;
    if (!SameSize(f, rows, cols) || n < 0) {
      FenetreLog::ErrorIn(FenetrePixel<T>::kName, "FiltrageMorpho");
      return;
    }
    try {
      if constexpr (std::is_same_v<T, float>) f->seuillageSup(f, 1.0f, 1.0f);
      // No row has a full neighbourhood: nothing passes.
      if (rows - 2 * n <= 0) {
        f->Fill(static_cast<T>(0));
        return;
      }
      // acc(r, c) = sum of f(r - n .. r + n, c) for rows n .. rows - n - 1, 0 elsewhere.
      ICFenetre<T> acc;
      ICFenetre<T> shifted;
      acc.init(rows, cols);
      shifted.init(rows, cols);
      acc.Fill(static_cast<T>(0));
      for (int o = -n; o <= n; ++o) {
        // Rows outside the copied band must be 0 when added, so that acc keeps its zero border
        // rows.
        shifted.Fill(static_cast<T>(0));
        // The band has a fixed height and its source start slides from row 0 to row 2 * n. With 5
        // rows and n = 1, rows 1 to 3 receive rows 0 to 2, then 1 to 3, then 2 to 4, all inside f.
        shifted.Copy(n, 0, n + o, 0, rows - 2 * n, cols, f);
        acc.AddSaturated(&acc, &shifted);
      }
      // f can be cleared only now, because its pixels have been summed into acc.
      f->Fill(static_cast<T>(0));
      T** out = f->GetRows();
      for (int r = n; r <= rows - n - 1; ++r) {
        // At least 2 * n + 2 columns are needed. This also keeps the first sum, over columns 1 to
        // 2 * n + 1, inside the window.
        if (n + 1 > cols - n - 1) break;
        auto value = [&](int c) -> uint64_t {
          if constexpr (std::is_same_v<T, float>) {
            const float v = acc.At(r, c);
            // Converting a negative, oversized or NaN float to an unsigned integer is undefined,
            // so such values count as 0.
            return v > 0.0f && v < 4.0e9f ? static_cast<uint64_t>(static_cast<uint32_t>(v)) : 0;
          } else {
            return acc.At(r, c);
          }
        };
        // The starting sum belongs to centre column n + 1. With 8 columns and n = 1 it covers
        // columns 1 to 3, and the centres run from 2 to 6; the columns outside that range stay 0.
        uint64_t sum = 0;
        for (int c = 1; c <= 2 * n + 1; ++c) sum += value(c);
        for (int j = n + 1; j <= cols - n - 1; ++j) {
          // Moving one column right adds the entering column and removes the leaving one, so the
          // cost does not depend on n. For n = 1 and j = 3, column 4 enters and column 1 leaves.
          // Adding before subtracting keeps the unsigned sum from dipping below zero.
          if (j > n + 1) sum = sum + value(j + n) - value(j - n - 1);
          // The comparison is strict: with slBruit 4, a sum of 4 gives 0 and a sum of 5 gives 1.
          if (slBruit < sum) out[r][j] = static_cast<T>(1);
        }
      }
    } catch (...) {
      FenetreLog::ErrorIn(FenetrePixel<T>::kName, "FiltrageMorpho");
    }
  }
}

// Copies the source where the mask is set and writes 0 elsewhere. Both inputs are checked against
// this window's size before either is read.
template <typename T>
void ICFenetre<T>::MasqueValide(CFenetre<T>* fSource, CFenetre<T>* fMasque) {
  if constexpr (kIsFixed<T>) {
    NotImplemented("ICFenetre<Fixed_t>::MasqueValide(CFenetre<Fixed_t> *fSource, CFenetre<Fixed_t> *fMasque)");
  } else {
    if (!AtLeast<T>(fSource, this->m_nbRows, this->m_nbCols) || !AtLeast<T>(fMasque, this->m_nbRows, this->m_nbCols)) {
      Refuse("MasqueValide", "arg non compatibles");
      return;
    }
    T** src = fSource->GetRows();
    T** mask = fMasque->GetRows();
    for (int i = 0; i < this->m_nbRows; ++i) {
      for (int j = 0; j < this->m_nbCols; ++j) {
        // For int and float a negative mask value counts as not set.
        const bool pass = std::is_same_v<T, unsigned char> ? mask[i][j] != 0 : mask[i][j] > 0;
        At(i, j) = pass ? src[i][j] : static_cast<T>(0);
      }
    }
  }
}

// Complement of MasqueValide: the same mask test, but set pixels are blanked and the others
// copied. Change the two tests together, or a pixel could be kept or dropped by both.
template <typename T>
void ICFenetre<T>::MasqueInhibe(CFenetre<T>* fSource, CFenetre<T>* fMasque) {
  if constexpr (kIsFixed<T>) {
    FenetreLog::Diagnostic("ICFenetre<Fixed_t>::MasqueInhibe(CFenetre<Fixed_t> *fSource, CFenetre<Fixed_t> *fMasque)");
  } else {
    if (!AtLeast<T>(fSource, this->m_nbRows, this->m_nbCols) || !AtLeast<T>(fMasque, this->m_nbRows, this->m_nbCols)) {
      Refuse("MasqueInhibe", "arg non compatibles");
      return;
    }
    T** src = fSource->GetRows();
    T** mask = fMasque->GetRows();
    for (int i = 0; i < this->m_nbRows; ++i) {
      for (int j = 0; j < this->m_nbCols; ++j) {
        const bool pass = std::is_same_v<T, unsigned char> ? mask[i][j] != 0 : mask[i][j] > 0;
        At(i, j) = pass ? static_cast<T>(0) : src[i][j];
      }
    }
  }
}

// Raises each pixel by pas and stops at palier, so repeated calls settle on palier when pas is
// positive.
template <typename T>
void ICFenetre<T>::Incrementer(CFenetre<T>* fen, T pas, T palier) {
  if constexpr (kIsFixed<T>) {
    NotImplemented("ICFenetre<Fixed_t>::Incrementer(CFenetre<Fixed_t> *fen, Fixed_t pas, Fixed_t palier)");
  } else {
    if (!SameSize(fen, this->m_nbRows, this->m_nbCols)) {
      FenetreLog::ErrorIn(FenetrePixel<T>::kName, "Incrementer");
      return;
    }
    StepWithBound(this->m_rows, this->m_nbRows, this->m_nbCols, fen, pas, palier, true);
  }
}

// Mirror of Incrementer: lowers each pixel by pas, with palier as the floor.
template <typename T>
void ICFenetre<T>::Decrementer(CFenetre<T>* fen, T pas, T palier) {
  if constexpr (kIsFixed<T>) {
    NotImplemented("ICFenetre<Fixed_t>::Decrementer(CFenetre<Fixed_t> *fen, Fixed_t pas, Fixed_t palier)");
  } else {
    if (!SameSize(fen, this->m_nbRows, this->m_nbCols)) {
      FenetreLog::ErrorIn(FenetrePixel<T>::kName, "Decrementer");
      return;
    }
    StepWithBound(this->m_rows, this->m_nbRows, this->m_nbCols, fen, pas, palier, false);
  }
}

// Every region is checked: one that leaves its window is refused instead of read or written.
template <typename T>
void ICFenetre<T>::RefINRETS(CFenetre<T>* fen1, CFenetre<T>* fen2, int r1, int c1, int r2, int c2, int r3, int c3,
                             int nRows, int nCols, CFenetre<T>* positive, CFenetre<T>* negative) {
  if constexpr (!std::is_same_v<T, unsigned char>) {
    // Other pixel types throw instead of logging, so callers working with several types must be
    // ready for an ImagingError here.
    constexpr ImagingError::Kind kRange = ImagingError::Kind::kRange;
    if constexpr (std::is_same_v<T, int>) throw ImagingError(kRange, "Out of Range : in ICFenetre<int>::RefINRETS");
    if constexpr (std::is_same_v<T, float>) throw ImagingError(kRange, "Out of Range : in ICFenetre<float>::RefINRETS");
    throw ImagingError(kRange, "Out of Range : in ICFenetre<Fixed_t>::RefINRETS");
  } else {
    // An empty region is a silent no-op that comes before the window checks, so even null windows
    // are accepted with it.
    if (nRows <= 0 || nCols <= 0) return;
    auto inside = [&](CFenetre<T>* w, int r, int c) {
      return w != nullptr && RegionInside(r, nRows, w->GetNbRows()) && RegionInside(c, nCols, w->GetNbCols());
    };
    // The three results share one origin (r3, c3), while each input has its own. All five regions
    // are checked before the first write, so a refusal leaves the results untouched.
    if (!inside(fen1, r1, c1) || !inside(fen2, r2, c2) || !inside(this, r3, c3) || !inside(positive, r3, c3) ||
        !inside(negative, r3, c3)) {
      Refuse("RefINRETS", "arg non compatibles");
      return;
    }
    T** a = fen1->GetRows();
    T** b = fen2->GetRows();
    T** pos = positive->GetRows();
    T** neg = negative->GetRows();
    for (int i = 0; i < nRows; ++i) {
      for (int j = 0; j < nCols; ++j) {
        // Widened to int so that the difference can be negative before it is split. For 10 and 30,
        // positive gets 0, negative gets 20 and this window gets 20.
        const int x = a[r1 + i][c1 + j];
        const int y = b[r2 + i][c2 + j];
        const int r = r3 + i;
        const int c = c3 + j;
        // Equal pixels take the else branch, which writes 0 to both sides.
        if (x > y) {
          pos[r][c] = static_cast<T>(x - y);
          neg[r][c] = 0;
        } else {
          neg[r][c] = static_cast<T>(y - x);
          pos[r][c] = 0;
        }
        At(r, c) = static_cast<T>(std::abs(x - y));
      }
    }
  }
}

// One-sided difference between fen1 at (i, j) and fen2 at (i + rowShift, j + colShift). The part
// with the unwanted sign is cut to 0, so the result fits an unsigned char.
template <typename T>
void ICFenetre<T>::Gradient(CFenetre<T>* fen1, CFenetre<T>* fen2, int rowShift, int colShift, bool positive) {
  const char* name = positive ? "ComputeGradPos" : "ComputeGradNeg";
  if constexpr (kIsFixed<T>) {
    FenetreLog::Error(positive ? "Error in ICFenetre<Fixed_t>::ComputeGradPos (Not Implemented"
                               : "Error in ICFenetre<Fixed_t>::ComputeGradNeg");
  } else if constexpr (!std::is_same_v<T, unsigned char>) {
    FenetreLog::ErrorIn(FenetrePixel<T>::kName, name);
  } else {
    const int rows = this->m_nbRows;
    const int cols = this->m_nbCols;
    // A negative shift would read before the windows: refused with the size check.
    if (!SameSize(fen1, rows, cols) || !SameSize(fen2, rows, cols) || rowShift < 0 || colShift < 0 ||
        rows < rowShift || static_cast<unsigned>(cols) < static_cast<unsigned>(colShift)) {
      char text[96];
      std::snprintf(text, sizeof text, "Error in ICFenetre::%s arg non compatibles", name);
      FenetreLog::Error(text);
      return;
    }
    try {
      T** a = fen1->GetRows();
      T** b = fen2->GetRows();
      // With 10 rows and rowShift 2, rows 0 to 7 are computed from fen2 rows 2 to 9. The last
      // rowShift rows and colShift columns of this window are not written and keep their earlier
      // content.
      for (int i = 0; i < rows - rowShift; ++i) {
        for (int j = 0; j < cols - colShift; ++j) {
          const int x = a[i][j];
          const int y = b[i + rowShift][j + colShift];
          if (positive) {
            // For x = 50 and y = 20 this gives 30, and the negative variant gives 0.
            At(i, j) = static_cast<T>(x > y ? x - y : 0);
          } else {
            At(i, j) = static_cast<T>(y > x ? y - x : 0);
          }
        }
      }
    } catch (...) {
      FenetreLog::ErrorIn("unsigned char", name);
    }
  }
}

// Keeps the places where fen1 is brighter than the shifted fen2.
template <typename T>
void ICFenetre<T>::ComputeGradPos(CFenetre<T>* fen1, CFenetre<T>* fen2, int rowShift, int colShift) {
  Gradient(fen1, fen2, rowShift, colShift, true);
}

// Keeps the places where the shifted fen2 is brighter than fen1.
template <typename T>
void ICFenetre<T>::ComputeGradNeg(CFenetre<T>* fen1, CFenetre<T>* fen2, int rowShift, int colShift) {
  Gradient(fen1, fen2, rowShift, colShift, false);
}

// Marks with 255 the pixels inside the band from seuilBas to seuilHaut, both ends included. The
// upper bound comes first in the argument list.
template <typename T>
void ICFenetre<T>::slVar(CFenetre<T>* fen, const T& seuilHaut, const T& seuilBas) {
  if constexpr (kIsFixed<T>) {
    NotImplemented(
        "ICFenetre<Fixed_t>::slVar(CFenetre<Fixed_t> *fen, const Fixed_t &seuilHaut, const Fixed_t &seuilBas)");
  } else {
    // Equal bounds are allowed and select a single value.
    if (seuilHaut < seuilBas) {
      FenetreLog::Error("Error in ICFenetre::slVar - seuilHaut < seuilBas");
      return;
    }
    // fen may be smaller than this window. The loops follow fen's size, so pixels beyond it keep
    // their earlier content.
    if (fen == nullptr || fen->GetNbRows() > this->m_nbRows || fen->GetNbCols() > this->m_nbCols) {
      Refuse("slVar", "arg non compatibles");
      return;
    }
    try {
      for (int i = 0; i < fen->GetNbRows(); ++i) {
        for (int j = 0; j < fen->GetNbCols(); ++j) {
          const T v = *fen->GetPixelPtr(i, j);
          At(i, j) = (seuilBas <= v && v <= seuilHaut) ? Pass<T>() : static_cast<T>(0);
        }
      }
    } catch (...) {
      FenetreLog::ErrorIn(FenetrePixel<T>::kName, "slVar");
    }
  }
}

// Edge strength from the 3 by 3 Sobel kernels: the larger of the horizontal and vertical responses
// in absolute value. Source and result must be different windows, because row i is still read
// after its results have been written.
template <typename T>
void ICFenetre<T>::DetectionContours(CFenetre<T>* source) {
  if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, int>) {
    (void)source;
    char text[128];
    std::snprintf(text, sizeof text, "Error in ICFenetre<%s>::DetectionContours - m\xe9thode non disponible",
                  FenetrePixel<T>::kName);
    FenetreLog::Error(text);
  } else {
    // This test also covers null, so the later messages are only reached with a real source.
    if (source == nullptr || source->GetNbRows() < 3 || source->GetNbCols() < 3) {
      FenetreLog::ErrorIn(FenetrePixel<T>::kName, "DetectionContours - Noyau plus grand que fenetre source");
      return;
    }
    if (!SameSize(source, this->m_nbRows, this->m_nbCols)) {
      FenetreLog::ErrorIn(FenetrePixel<T>::kName,
                          "DetectionContours - dimension fenetre source et fenetre resultat incompatibles");
      return;
    }
    try {
      T** s = source->GetRows();
      const int rows = this->m_nbRows;
      // The last column depends on the type. With 10 columns, float handles source columns 3 to 7
      // and Fixed_t 3 to 6.
      const int lastCol = std::is_same_v<T, float> ? this->m_nbCols - 3 : this->m_nbCols - 4;
      // Three rows are skipped at the top and at the bottom, so a window of fewer than 7 rows
      // passes the checks but gets nothing written.
      for (int i = 3; i <= rows - 4; ++i) {
        for (int j = 3; j <= lastCol; ++j) {
          // The middle row is added twice to give weights 1, 2, 1 without a multiplication. A flat
          // area cancels to 0.
          const T gx = (s[i - 1][j + 1] + s[i][j + 1] + s[i][j + 1] + s[i + 1][j + 1]) -
                       (s[i - 1][j - 1] + s[i][j - 1] + s[i][j - 1] + s[i + 1][j - 1]);
          const T gy = (s[i + 1][j - 1] + s[i + 1][j] + s[i + 1][j] + s[i + 1][j + 1]) -
                       (s[i - 1][j - 1] + s[i - 1][j] + s[i - 1][j] + s[i - 1][j + 1]);
          if constexpr (std::is_same_v<T, float>) {
            auto response = [](float g) {
              const int64_t t = FenetreOps::TruncateFloat(g);
              return static_cast<float>(t < 0 ? -t : t) * 0.25f;
            };
            // Results are stored three columns to the left: source column 3 lands in column 0,
            // while rows are not shifted. Pixels outside the computed block are left as they were.
            At(i, j - 3) = std::max(response(gx), response(gy));
          } else {
            auto response = [](Fixed_t g) {
              const int32_t v = FixMul(g.Raw(), 256, 10);
              // WrapNeg keeps the negation defined for the smallest int32_t. That value stays
              // negative, so the max below prefers any larger response.
              return v < 0 ? WrapNeg(v) : v;
            };
            At(i, j - 3) = Fixed_t(std::max(response(gx), response(gy)));
          }
        }
      }
    } catch (...) {
      FenetreLog::ErrorIn(FenetrePixel<T>::kName, "DetectionContours");
    }
  }
}

// The template bodies live in this source file, so other files can link only to what is
// instantiated here: a new public method needs its own line. MinMaxFilter, Threshold and Gradient
// are instantiated through the methods that call them.
#define CW_INSTANTIATE_MORPHO(T)                                                                              \
  template void ICFenetre<T>::seuil(CFenetre<T>*, T);                                                        \
  template int ICFenetre<T>::dilatation(CFenetre<T>*, int, int);                                             \
  template int ICFenetre<T>::erosion(CFenetre<T>*, int, int);                                                \
  template int ICFenetre<T>::segmentation(CFenetre<T>*, int&, unsigned);                                     \
  template void ICFenetre<T>::seuillageInf(CFenetre<T>*, T);                                                 \
  template void ICFenetre<T>::seuillageSup(CFenetre<T>*, T);                                                 \
  template void ICFenetre<T>::seuillageInf(CFenetre<T>*, T, T);                                              \
  template void ICFenetre<T>::seuillageSup(CFenetre<T>*, T, T);                                              \
  template void ICFenetre<T>::FiltrageMorpho(CFenetre<T>*, int, unsigned);                                   \
  template void ICFenetre<T>::MasqueValide(CFenetre<T>*, CFenetre<T>*);                                      \
  template void ICFenetre<T>::MasqueInhibe(CFenetre<T>*, CFenetre<T>*);                                      \
  template void ICFenetre<T>::Incrementer(CFenetre<T>*, T, T);                                               \
  template void ICFenetre<T>::Decrementer(CFenetre<T>*, T, T);                                               \
  template void ICFenetre<T>::RefINRETS(CFenetre<T>*, CFenetre<T>*, int, int, int, int, int, int, int, int,  \
                                        CFenetre<T>*, CFenetre<T>*);                                         \
  template void ICFenetre<T>::ComputeGradPos(CFenetre<T>*, CFenetre<T>*, int, int);                          \
  template void ICFenetre<T>::ComputeGradNeg(CFenetre<T>*, CFenetre<T>*, int, int);                          \
  template void ICFenetre<T>::slVar(CFenetre<T>*, const T&, const T&);                                       \
  template void ICFenetre<T>::DetectionContours(CFenetre<T>*);

// Each method must compile for all four types, so type-specific code belongs inside the if
// constexpr branches.
CW_INSTANTIATE_MORPHO(unsigned char)
CW_INSTANTIATE_MORPHO(int)
CW_INSTANTIATE_MORPHO(float)
CW_INSTANTIATE_MORPHO(Fixed_t)
