// Conversions, copies and pixel arithmetic of ICFenetre<T>.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "imaging/FenetreLog.h"
#include "imaging/FenetreOps.h"
#include "imaging/ICFenetre.h"
#include "imaging/VN_OBJET2.h"

using FenetreOps::kIsFixed;
using FenetreOps::TruncateFloat;

namespace {

// One element converted between pixel types (the pairs with Fixed_t on one side only as listed).
template <typename D, typename S>
D ConvertElement(S v) {
  // Equal types are taken out first, so Fixed_t to Fixed_t returns here and the assertion below
  // concerns mixed pairs only.
  if constexpr (std::is_same_v<D, S>) {
    return v;
  } else if constexpr (std::is_same_v<D, Fixed_t>) {
    static_assert(std::is_same_v<S, unsigned char>, "Fixed_t windows convert from unsigned char only");
    // FromInt converts the number. Passing the byte to the constructor would instead take it as
    // raw bits, as ElementFromBits does when loading a file.
    return Fixed_t::FromInt(v);
  } else if constexpr (std::is_same_v<D, unsigned char>) {
    if constexpr (std::is_same_v<S, float>) {
      // A direct cast of a float outside the range of unsigned char is undefined in C++, so the
      // value becomes an integer first and then keeps its low byte.
      return static_cast<unsigned char>(TruncateFloat(v) & 0xFF);
    } else {
      // Keeps the low eight bits and does not clamp: 300 becomes 44 and -1 becomes 255.
      return static_cast<unsigned char>(v & 0xFF);
    }
  } else if constexpr (std::is_same_v<D, int>) {
    if constexpr (std::is_same_v<S, float>) {
      // Narrowed in a second step, because casting a float beyond the int range straight to int is
      // undefined.
      return WrapTo32(TruncateFloat(v));
    } else {
      return static_cast<int>(v);
    }
  } else {
    // An int beyond 2 to the power 24 may be rounded, since a float has 24 significant bits:
    // 16777217 becomes 16777216.
    return static_cast<float>(v);
  }
}

}  // namespace

// Copies a region of a raw record into this window as grey values. Unlike the window overloads, it
// logs nothing when the image is null, of another kind or too small for the region; it returns
// with the window untouched.
template <typename T>
void ICFenetre<T>::convert(int dstRow, int dstCol, int srcRow, int srcCol, int nRows, int nCols, VN_OBJET2* image) {
  if constexpr (kIsFixed<T>) {
    FenetreOps::NotImplemented("void ICFenetre<Fixed_t>::convert(...VN_OBJET2)");
  } else {
    if (image == nullptr || image->kind != VN_OBJET_RAW) return;
    const int height = image->height;
    const int width = image->width;
    if (!RegionInside(dstRow, nRows, this->m_nbRows) || !RegionInside(dstCol, nCols, this->m_nbCols)) return;
    if (!RegionInside(srcRow, nRows, height) || !RegionInside(srcCol, nCols, width)) return;
    // The region checks demand a start that is at least 0 and below the limit, so width and height
    // are at least 1 here and widening them cannot turn a negative size into a huge one.
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // The data length alone tells grey from colour. For a 4 x 2 picture, 8 bytes mean grey, 24 or
    // more mean three bytes a pixel, and 9 to 23 are refused below.
    const bool grey = image->length == pixels;
    // A colour record shorter than three bytes a pixel is refused rather than read past its end.
    if (!grey && image->length < pixels * 3) return;
    // The pixels follow the header in the same memory block, so the address is counted in bytes
    // from the start of the record.
    const unsigned char* data = reinterpret_cast<const unsigned char*>(image) + VN_OBJET_HEADER_SIZE;
    for (int k = 0; k < nRows; ++k) {
      for (int l = 0; l < nCols; ++l) {
        // Record rows follow each other without padding, so width is the step between rows. With
        // width 5, row 2 and column 3 give index 13, which is byte 39 in a colour record. The cast
        // makes the product a size_t rather than an int.
        const size_t index = static_cast<size_t>(srcRow + k) * width + srcCol + l;
        unsigned char value;
        if (grey) {
          value = data[index];
        } else {
          const unsigned char* p = data + index * 3;
          // The weights 3, 6 and 1 add up to 10, so three bytes of 255 give 2550 / 10 = 255 and
          // the result fits a byte. The division truncates: 10, 20 and 30 give 180 / 10 = 18.
          value = static_cast<unsigned char>((3 * p[0] + 6 * p[1] + p[2]) / 10);
        }
        At(dstRow + k, dstCol + l) = ConvertElement<T, unsigned char>(value);
      }
    }
  }
}

// Converts a region of im into this window, pixel by pixel. Unsupported type pairs are settled at
// compile time and reported as not implemented; a null source or a region outside either window is
// logged and nothing is written.
template <typename T>
template <typename S>
void ICFenetre<T>::ConvertFrom(int srcRow, int srcCol, int dstRow, int dstCol, int nRows, int nCols,
                               CFenetre<S>* im) {
  // True when both types are Fixed_t, when neither is, or when the source is unsigned char. So int
  // to float and unsigned char to Fixed_t pass, while int to Fixed_t and Fixed_t to int do not.
  constexpr bool kSupported = !(kIsFixed<T> != kIsFixed<S>) || std::is_same_v<S, unsigned char>;
  // This has to be decided at compile time: with an ordinary if, the loop below would still be
  // compiled for int to Fixed_t and trip the assertion in ConvertElement.
  if constexpr (!kSupported) {
    char text[160];
    std::snprintf(text, sizeof text, "ICFenetre<%s>::convert(...CFenetre<%s> *im)", FenetrePixel<T>::kName,
                  FenetrePixel<S>::kName);
    FenetreOps::NotImplemented(text);
  } else {
    const char* typeName = kIsFixed<T> ? "fract16" : FenetrePixel<T>::kName;
    try {
      // The null test comes first because the tests after it call methods on im.
      if (im == nullptr || !RegionInside(srcRow, nRows, im->GetNbRows()) ||
          !RegionInside(srcCol, nCols, im->GetNbCols()) || !RegionInside(dstRow, nRows, this->m_nbRows) ||
          !RegionInside(dstCol, nCols, this->m_nbCols)) {
        char text[128];
        std::snprintf(text, sizeof text, "Error in ICFenetre::convert(%s->%s) arg non compatibles",
                      FenetrePixel<S>::kWord, FenetrePixel<T>::kWord);
        FenetreLog::Error(text);
        return;
      }
      S** source = im->GetRows();
      for (int k = 0; k < nRows; ++k) {
        for (int l = 0; l < nCols; ++l) {
          At(dstRow + k, dstCol + l) = ConvertElement<T, S>(source[srcRow + k][srcCol + l]);
        }
      }
    } catch (...) {
      // The operation text names the source type, while typeName gives the type of this window.
      char operation[64];
      std::snprintf(operation, sizeof operation, "convert %s", FenetrePixel<S>::kWord);
      FenetreLog::ErrorIn(typeName, operation);
    }
  }
}

// This overload and the three after it only forward. S is deduced from the type of im, so the
// compiler picks the conversion and no type is tested at run time.
template <typename T>
void ICFenetre<T>::convert(int srcRow, int srcCol, int dstRow, int dstCol, int nRows, int nCols,
                           CFenetre<unsigned char>* im) {
  ConvertFrom(srcRow, srcCol, dstRow, dstCol, nRows, nCols, im);
}
template <typename T>
void ICFenetre<T>::convert(int srcRow, int srcCol, int dstRow, int dstCol, int nRows, int nCols, CFenetre<int>* im) {
  ConvertFrom(srcRow, srcCol, dstRow, dstCol, nRows, nCols, im);
}
template <typename T>
void ICFenetre<T>::convert(int srcRow, int srcCol, int dstRow, int dstCol, int nRows, int nCols,
                           CFenetre<float>* im) {
  ConvertFrom(srcRow, srcCol, dstRow, dstCol, nRows, nCols, im);
}
template <typename T>
void ICFenetre<T>::convert(int srcRow, int srcCol, int dstRow, int dstCol, int nRows, int nCols,
                           CFenetre<Fixed_t>* im) {
  ConvertFrom(srcRow, srcCol, dstRow, dstCol, nRows, nCols, im);
}

// Replaces each source pixel by its entry in a lookup table: a source value of 17 takes the value
// in row 17, column 0 of table. Pixel types other than unsigned char only leave a log entry.
template <typename T>
void ICFenetre<T>::anamorph(CFenetre<unsigned char>* source, CFenetre<unsigned char>* table) {
  if constexpr (!std::is_same_v<T, unsigned char>) {
    FenetreLog::ErrorIn(FenetrePixel<T>::kName, "anamorph");
  } else {
    // The table is asked for 256 rows because a source byte from 0 to 255 is used directly as a
    // row index.
    if (!FenetreOps::AtLeast<unsigned char>(source, this->m_nbRows, this->m_nbCols) || !FenetreOps::AtLeast<unsigned char>(table, 256, 1)) {
      FenetreOps::Refuse("anamorph", "arg non compatibles");
      return;
    }
    unsigned char** src = source->GetRows();
    unsigned char** lut = table->GetRows();
    for (int i = 0; i < this->m_nbRows; ++i) {
      for (int j = 0; j < this->m_nbCols; ++j) At(i, j) = lut[src[i][j]][0];
    }
  }
}

// Stores the mean of two unsigned char windows in a window of type T. Fixed_t has no
// implementation.
template <typename T>
void ICFenetre<T>::plusMoy(CFenetre<unsigned char>* fen1, CFenetre<unsigned char>* fen2) {
  if constexpr (kIsFixed<T>) {
    FenetreOps::NotImplemented(
        "ICFenetre<Fixed_t>::plusMoy(CFenetre<unsigned char> *fen1, CFenetre<unsigned char> *fen2)");
  } else if constexpr (std::is_same_v<T, unsigned char>) {
    if (!FenetreOps::AtLeast<unsigned char>(fen1, this->m_nbRows, this->m_nbCols) || !FenetreOps::AtLeast<unsigned char>(fen2, this->m_nbRows, this->m_nbCols)) {
      FenetreOps::Refuse("plusMoy", "arg non compatibles");
      return;
    }
    unsigned char** a = fen1->GetRows();
    unsigned char** b = fen2->GetRows();
    for (int i = 0; i < this->m_nbRows; ++i) {
      // The operands are promoted to int before the addition, so 255 + 254 = 509 does not
      // overflow, and the halved value 254 fits a byte again.
      for (int j = 0; j < this->m_nbCols; ++j) At(i, j) = static_cast<unsigned char>((a[i][j] + b[i][j]) / 2);
    }
  } else {
    FenetreOps::CombineChecked(this->m_rows, this->m_nbRows, this->m_nbCols, fen1, fen2, FenetrePixel<T>::kName,
                               "plusMoy", [](int a, int b) {
                                 // Only float keeps the half: 3 and 4 give 3.5 in a float window
                                 // and 3 in an int window.
                                 if constexpr (std::is_same_v<T, float>) {
                                   return static_cast<float>(a + b) * 0.5f;
                                 } else {
                                   return (a + b) / 2;
                                 }
                               });
  }
}

// Works for unsigned char only; for the other pixel types the call does nothing and logs nothing.
// Null or differently sized windows are refused before a pixel is written.
template <typename T>
void ICFenetre<T>::plus_abcd_div8(CFenetre<T>* a, CFenetre<T>* b, CFenetre<T>* c, CFenetre<T>* d) {
  if constexpr (std::is_same_v<T, unsigned char>) {
    const int rows = this->m_nbRows;
    const int cols = this->m_nbCols;
    if (!SameSize(a, rows, cols) || !SameSize(b, rows, cols) || !SameSize(c, rows, cols) ||
        !SameSize(d, rows, cols)) {
      FenetreOps::Refuse("plus_abcd_div8", "arg non compatibles");
      return;
    }
    // The whole data block, padding included; the sum of four is divided by 8.
    if (this->BlockSize() == 0) return;
    // Each window is read as one run from its first row on. This relies on equal sizes meaning
    // equal row spacing, with the rows held in one block as they are in this window.
    const unsigned char* pa = a->GetRows()[0];
    const unsigned char* pb = b->GetRows()[0];
    const unsigned char* pc = c->GetRows()[0];
    const unsigned char* pd = d->GetRows()[0];
    unsigned char* out = this->m_data;
    const size_t n = this->BlockSize();
    // The largest sum, 4 x 255 = 1020, gives 127 after the shift, so the cast loses nothing. The
    // result is half the mean of the four pixels.
    for (size_t k = 0; k < n; ++k) out[k] = static_cast<unsigned char>((pa[k] + pb[k] + pc[k] + pd[k]) >> 3);
  } else {
    (void)a, (void)b, (void)c, (void)d;
  }
}

// Whole-window copy, padding included. The sizes must match exactly, since the copy length comes
// from this window alone; a null or differently sized source is logged and nothing changes.
template <typename T>
void ICFenetre<T>::copy(CFenetre<T>* source) {
  if (!SameSize(source, this->m_nbRows, this->m_nbCols)) {
    FenetreLog::ErrorIn(FenetrePixel<T>::kName, "Copy");
    return;
  }
  // Leaves before row 0 is looked up, as an empty window has nothing to copy.
  if (this->BlockSize() == 0) return;
  const T* from = source->GetRows()[0];
  // Copying a window onto itself is skipped, because memcpy must not be given overlapping ranges.
  // BlockSize counts elements, hence the factor sizeof(T).
  if (from != this->m_data) std::memcpy(this->m_data, from, this->BlockSize() * sizeof(T));
}

// The two int arguments are ignored; the size rule and the log entry are those of copy.
template <typename T>
void ICFenetre<T>::CopyFrom(CFenetre<T>* source, int, int) {
  copy(source);
}

template <typename T>
void ICFenetre<T>::Fill(T value) {
  // Local bounds: a byte store may alias the members, which would be reloaded for every pixel.
  T** rows = this->m_rows;
  const int nRows = this->m_nbRows;
  const int nCols = this->m_nbCols;
  // Fills the nCols visible pixels of each row; any padding after them keeps its old content.
  for (int i = 0; i < nRows; ++i) std::fill(rows[i], rows[i] + nCols, value);
}

// Adds two windows pixel by pixel. The clamp at 255 applies to unsigned char only; int goes
// through WrapAdd, and float and Fixed_t use their own addition.
template <typename T>
void ICFenetre<T>::AddSaturated(CFenetre<T>* a, CFenetre<T>* b) {
  if (!FenetreOps::AtLeast<T>(a, this->m_nbRows, this->m_nbCols) || !FenetreOps::AtLeast<T>(b, this->m_nbRows, this->m_nbCols)) {
    FenetreOps::Refuse("AddSaturated", "arg non compatibles");
    return;
  }
  T** pa = a->GetRows();
  T** pb = b->GetRows();
  for (int i = 0; i < this->m_nbRows; ++i) {
    for (int j = 0; j < this->m_nbCols; ++j) {
      if constexpr (std::is_same_v<T, unsigned char>) {
        // Held in an int so that the excess can be seen: 200 + 100 = 300 is stored as 255. A sum
        // of exactly 255 gives 255 on either side of the test.
        const int sum = pa[i][j] + pb[i][j];
        At(i, j) = static_cast<unsigned char>(sum > 254 ? 255 : sum);
      } else if constexpr (std::is_same_v<T, int>) {
        At(i, j) = WrapAdd(pa[i][j], pb[i][j]);
      } else {
        At(i, j) = pa[i][j] + pb[i][j];
      }
    }
  }
}

// Moves a region between windows of any size. The regions are checked before anything is written,
// and a refused call leaves only a log entry.
template <typename T>
void ICFenetre<T>::Copy(int dstRow, int dstCol, int srcRow, int srcCol, int nRows, int nCols, CFenetre<T>* source) {
  try {
    if (source == nullptr || !RegionInside(dstRow, nRows, this->m_nbRows) ||
        !RegionInside(dstCol, nCols, this->m_nbCols) || !RegionInside(srcRow, nRows, source->GetNbRows()) ||
        !RegionInside(srcCol, nCols, source->GetNbCols())) {
      FenetreLog::Error("Error in ICFenetre::Copy arg non compatibles");
      return;
    }
    T** src = source->GetRows();
    const size_t stride = static_cast<size_t>(this->m_stride);
    // Full width on both sides is needed for the single move, which also overwrites the padding
    // between rows; with a narrower region it would overwrite pixels outside it.
    const bool wholeRows = nCols == this->m_nbCols && nCols == source->GetNbCols();
    // Testing nRows > 1 first keeps src[srcRow + 1] inside the region. The second row and the last
    // row must both lie where this window's stride puts them, otherwise the rows are moved one by
    // one.
    if (nRows > 1 && wholeRows && src[srcRow + 1] == src[srcRow] + stride &&
        src[srcRow + nRows - 1] == src[srcRow] + static_cast<size_t>(nRows - 1) * stride) {
      // Whole rows laid out alike in both windows: one move, row padding included.
      std::memmove(&At(dstRow, 0), src[srcRow], sizeof(T) * (static_cast<size_t>(nRows - 1) * stride + nCols));
      return;
    }
    for (int i = 0; i < nRows; ++i) {
      // A count of 0 or less is skipped, since a negative int would become a huge size_t in the
      // length. Within a row, memmove allows source and destination to overlap.
      if (nCols > 0) std::memmove(&At(dstRow + i, dstCol), &src[srcRow + i][srcCol], sizeof(T) * nCols);
    }
  } catch (...) {
    FenetreLog::ErrorIn(FenetrePixel<T>::kName, "Copy fenetre");
  }
}

// A zero divisor (for unsigned char: any multiple of 256) is refused instead of dividing by zero.
template <typename T>
void ICFenetre<T>::DivideBy(const int val) {
  if constexpr (kIsFixed<T>) {
    FenetreOps::NotImplemented("ICFenetre<Fixed_t>::DivideBy(const int val)");
  } else {
    // For unsigned char only the low byte of val counts, so 256 is refused as 0 while 260 is
    // accepted and divides by 4.
    const bool zero = std::is_same_v<T, unsigned char> ? (val & 0xFF) == 0 : val == 0;
    if (zero) {
      FenetreOps::Refuse("DivideBy", "- division par zero");
      return;
    }
    // Used by the float branch only. Multiplying by the reciprocal can differ from a true division
    // in the last bits.
    const float reciprocal = 1.0f / static_cast<float>(val);
    for (int i = 0; i < this->m_nbRows; ++i) {
      for (int j = 0; j < this->m_nbCols; ++j) {
        T& e = At(i, j);
        if constexpr (std::is_same_v<T, unsigned char>) {
          // The same low byte that was tested above is the divisor: 200 with val 260 gives 200 / 4
          // = 50.
          e = static_cast<unsigned char>(e / static_cast<unsigned>(val & 0xFF));
        } else if constexpr (std::is_same_v<T, int>) {
          // Divided in 64 bits because -2147483648 / -1 does not fit an int; the quotient is
          // narrowed afterwards.
          e = WrapTo32(static_cast<int64_t>(e) / val);
        } else {
          e = e * reciprocal;
        }
      }
    }
  }
}

// Builds a reference picture from n pictures, one call for each, with k counting from 0. With n =
// 4, k = 0 copies the source, k = 1 and 2 add to the sum, and k = 3 adds the last and divides by
// 4. This window holds the running sum in between and keeps no count itself, so the caller must
// pass k in order and leave the window alone until the call that returns 1.
template <typename T>
int ICFenetre<T>::UpdateReference(CFenetre<T>* source, int n, int k) {
  try {
    if (k == 0) {
      CopyFrom(source, 0, 0);
      return 0;
    }
    if (n == k + 1) {
      // This window is both operand and result. That works because each pixel is read before the
      // same position is written.
      AddSandDivide(this, source, n);
      return 1;
    }
    AddSaturated(this, source);
    return 0;
  } catch (...) {
    FenetreLog::ErrorIn(FenetrePixel<T>::kName, "UpdateReference");
    return 0;
  }
}

// Stores (a + b) / divisor for each pixel. The divisor is tested before the windows, ahead of the
// reciprocal that needs it to be non-zero.
template <typename T>
void ICFenetre<T>::AddSandDivide(CFenetre<T>* a, CFenetre<T>* b, int divisor) {
  if (divisor == 0) {
    FenetreLog::Error("Error in ICFenetre::AddSandDivide - division par zero");
    return;
  }
  if (!FenetreOps::AtLeast<T>(a, this->m_nbRows, this->m_nbCols) || !FenetreOps::AtLeast<T>(b, this->m_nbRows, this->m_nbCols)) {
    FenetreOps::Refuse("AddSandDivide", "arg non compatibles");
    return;
  }
  T** pa = a->GetRows();
  T** pb = b->GetRows();
  const float reciprocal = 1.0f / static_cast<float>(divisor);
  // Only the Fixed_t branch uses this. The factor 1024 is 2 to the power 10 and goes with the 10
  // passed to FixDiv64, so the two must change together. The product is taken in 64 bits because a
  // large divisor times 1024 exceeds an int.
  const int64_t fixedDivisor = static_cast<int64_t>(divisor) * 1024;
  for (int i = 0; i < this->m_nbRows; ++i) {
    for (int j = 0; j < this->m_nbCols; ++j) {
      if constexpr (std::is_same_v<T, unsigned char>) {
        // The sum is an int and the division truncates: (200 + 101) / 2 = 150. A quotient above
        // 255 keeps its low byte, so the same pixels with divisor 1 give 301 and store 45.
        At(i, j) = static_cast<unsigned char>(((pa[i][j] + pb[i][j]) / divisor) & 0xFF);
      } else if constexpr (std::is_same_v<T, int>) {
        // The sum is reduced to 32 bits before the division, not after it. The division itself
        // runs in 64 bits, where -2147483648 / -1 is representable.
        At(i, j) = WrapTo32(static_cast<int64_t>(WrapAdd(pa[i][j], pb[i][j])) / divisor);
      } else if constexpr (std::is_same_v<T, float>) {
        At(i, j) = (pa[i][j] + pb[i][j]) * reciprocal;
      } else {
        At(i, j) = Fixed_t(WrapTo32(FixDiv64((pa[i][j] + pb[i][j]).Raw(), fixedDivisor, 10)));
      }
    }
  }
}

// The three regions are checked: a region outside its window is refused instead of read or written.
template <typename T>
void ICFenetre<T>::moins(CFenetre<T>* fen1, CFenetre<T>* fen2, int r1, int c1, int r2, int c2, int r3, int c3,
                         int nRows, int nCols) {
  if constexpr (kIsFixed<T>) {
    FenetreOps::NotImplemented("ICFenetre<Fixed_t>::moins(CFenetre<Fixed_t> *fen1, CFenetre<Fixed_t> *fen2...)");
  } else {
    // An empty region is no error: it returns before the pointer and range checks, without a log
    // entry. It also stops negative counts, some of which RegionInside would accept.
    if (nRows <= 0 || nCols <= 0) return;
    if (fen1 == nullptr || fen2 == nullptr || !RegionInside(r1, nRows, fen1->GetNbRows()) ||
        !RegionInside(c1, nCols, fen1->GetNbCols()) || !RegionInside(r2, nRows, fen2->GetNbRows()) ||
        !RegionInside(c2, nCols, fen2->GetNbCols()) || !RegionInside(r3, nRows, this->m_nbRows) ||
        !RegionInside(c3, nCols, this->m_nbCols)) {
      FenetreOps::Refuse("moins", "arg non compatibles");
      return;
    }
    T** a = fen1->GetRows();
    T** b = fen2->GetRows();
    for (int i = 0; i < nRows; ++i) {
      for (int j = 0; j < nCols; ++j) {
        const T x = a[r1 + i][c1 + j];
        const T y = b[r2 + i][c2 + j];
        if constexpr (std::is_same_v<T, unsigned char>) {
          // The difference is taken modulo 256: 10 - 20 = -10 is stored as 246. moinsPl is the
          // variant that stops at 0.
          At(r3 + i, c3 + j) = static_cast<unsigned char>(x - y);
        } else if constexpr (std::is_same_v<T, int>) {
          At(r3 + i, c3 + j) = WrapSub(x, y);
        } else {
          At(r3 + i, c3 + j) = x - y;
        }
      }
    }
  }
}

// Subtracts fen2 from fen1 and replaces negative results by 0, so 10 - 20 gives 0. CombineChecked
// receives the windows and this window's rows and size; the lambda supplies only the rule for one
// pixel.
template <typename T>
void ICFenetre<T>::moinsPl(CFenetre<T>* fen1, CFenetre<T>* fen2) {
  if constexpr (kIsFixed<T>) {
    FenetreOps::NotImplemented("ICFenetre<Fixed_t>::moinsPl(CFenetre<Fixed_t> *fen1, CFenetre<Fixed_t> *fen2)");
  } else {
    FenetreOps::CombineChecked(this->m_rows, this->m_nbRows, this->m_nbCols, fen1, fen2, FenetrePixel<T>::kName,
                               "moinsPl", [](T a, T b) {
                                 if constexpr (std::is_same_v<T, float>) {
                                   const float d = a - b;
                                   // Written as d >= 0 so that a NaN difference fails the test and
                                   // becomes 0 as well.
                                   return d >= 0.0f ? d : 0.0f;
                                 } else {
                                   // Taken in 64 bits, so that a difference such as -2147483648 -
                                   // 1 stays negative and is caught by the test instead of
                                   // overflowing.
                                   const int64_t d = static_cast<int64_t>(a) - b;
                                   return d >= 0 ? static_cast<T>(d) : T(0);
                                 }
                               });
  }
}

// Adds two windows and limits each sum to constante: with a limit of 250, 200 + 100 gives 250 and
// 100 + 100 gives 200. There is no lower limit.
template <typename T>
void ICFenetre<T>::plusPl(CFenetre<T>* fen1, CFenetre<T>* fen2, const T& constante) {
  if constexpr (kIsFixed<T>) {
    FenetreOps::NotImplemented(
        "ICFenetre<Fixed_t>::plusPl(CFenetre<Fixed_t> *fen1, CFenetre<Fixed_t> *fen2,const Fixed_t &constante)");
  } else {
    // A copy, not the reference, goes into the lambda: constante could refer to a pixel of this
    // window, which the writes would change halfway through.
    const T ceiling = constante;
    FenetreOps::CombineChecked(this->m_rows, this->m_nbRows, this->m_nbCols, fen1, fen2, FenetrePixel<T>::kName,
                               "plusPl", [ceiling](T a, T b) {
                                 if constexpr (std::is_same_v<T, float>) {
                                   const float sum = a + b;
                                   // A NaN sum fails the comparison and is stored as the ceiling.
                                   return sum <= ceiling ? sum : ceiling;
                                 } else {
                                   // In 64 bits the true sum is compared with the ceiling; two
                                   // large ints added as int could overflow before the test.
                                   const int64_t sum = static_cast<int64_t>(a) + b;
                                   return sum <= ceiling ? static_cast<T>(sum) : ceiling;
                                 }
                               });
  }
}

// The member templates above are defined in this source file, so other files can link only to the
// instantiations named here. A new member defined here needs its own line in the macro, with a
// matching signature, or its callers get an unresolved symbol.
#define CW_INSTANTIATE_CONVERT(T)                                                                          \
  template void ICFenetre<T>::convert(int, int, int, int, int, int, VN_OBJET2*);                          \
  template void ICFenetre<T>::convert(int, int, int, int, int, int, CFenetre<unsigned char>*);            \
  template void ICFenetre<T>::convert(int, int, int, int, int, int, CFenetre<int>*);                      \
  template void ICFenetre<T>::convert(int, int, int, int, int, int, CFenetre<float>*);                    \
  template void ICFenetre<T>::convert(int, int, int, int, int, int, CFenetre<Fixed_t>*);                  \
  template void ICFenetre<T>::anamorph(CFenetre<unsigned char>*, CFenetre<unsigned char>*);               \
  template void ICFenetre<T>::plusMoy(CFenetre<unsigned char>*, CFenetre<unsigned char>*);                \
  template void ICFenetre<T>::plus_abcd_div8(CFenetre<T>*, CFenetre<T>*, CFenetre<T>*, CFenetre<T>*);     \
  template void ICFenetre<T>::copy(CFenetre<T>*);                                                         \
  template void ICFenetre<T>::CopyFrom(CFenetre<T>*, int, int);                                           \
  template void ICFenetre<T>::Fill(T);                                                                    \
  template void ICFenetre<T>::AddSaturated(CFenetre<T>*, CFenetre<T>*);                                   \
  template void ICFenetre<T>::Copy(int, int, int, int, int, int, CFenetre<T>*);                           \
  template void ICFenetre<T>::DivideBy(const int);                                                        \
  template int ICFenetre<T>::UpdateReference(CFenetre<T>*, int, int);                                     \
  template void ICFenetre<T>::AddSandDivide(CFenetre<T>*, CFenetre<T>*, int);                             \
  template void ICFenetre<T>::moins(CFenetre<T>*, CFenetre<T>*, int, int, int, int, int, int, int, int);  \
  template void ICFenetre<T>::moinsPl(CFenetre<T>*, CFenetre<T>*);                                        \
  template void ICFenetre<T>::plusPl(CFenetre<T>*, CFenetre<T>*, const T&);

// Each member is compiled for all four pixel types, including those it does not support. That is
// why the bodies choose their branch with if constexpr: a discarded branch need not be valid for
// the type.
CW_INSTANTIATE_CONVERT(unsigned char)
CW_INSTANTIATE_CONVERT(int)
CW_INSTANTIATE_CONVERT(float)
CW_INSTANTIATE_CONVERT(Fixed_t)
