// Small helpers shared by the ICFenetre operation files: log lines of refused or unsupported calls,
// size checks and element loops.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "imaging/CFenetre.h"
#include "imaging/FenetreLog.h"

namespace FenetreOps {

template <typename T>
constexpr bool kIsFixed = std::is_same_v<T, Fixed_t>;

// The statistics' 32-bit row loops give the 64-bit forms' results exactly while every raw value of the row lies in
// [-kNarrow, kNarrow) (grey levels are far inside it) and a row is at most kNarrowCols long: no product, rounding
// sum or row sum can leave 32 bits then. They vectorise; the 64-bit forms do not.
inline constexpr int32_t kNarrow = 1 << 18;
inline constexpr int kNarrowCols = 128;

// A raw value offset by kNarrow: below 2 * kNarrow (a power of two) exactly when the value is narrow, so a row's
// offsets can be or-ed together and tested once, in a loop that vectorises without min or max instructions.
inline uint32_t NarrowBits(const Fixed_t& value) {
  return static_cast<uint32_t>(value.Raw()) + static_cast<uint32_t>(kNarrow);
}

// True when the n raw values lie in [-kNarrow, kNarrow).
inline bool Narrow(const Fixed_t* values, int n) {
  uint32_t bits = 0;
  for (int j = 0; j < n; ++j) bits |= NarrowBits(values[j]);
  return bits < 2u * kNarrow;
}

// Narrow for two rows of n values at once.
inline bool Narrow(const Fixed_t* a, const Fixed_t* b, int n) {
  uint32_t bits = 0;
  for (int j = 0; j < n; ++j) bits |= NarrowBits(a[j]) | NarrowBits(b[j]);
  return bits < 2u * kNarrow;
}

// A float truncated toward zero to an integer; values beyond 64 bits (and NaN) give 0.
inline int64_t TruncateFloat(float v) { return v > -9.2e18f && v < 9.2e18f ? static_cast<int64_t>(v) : 0; }

// Diagnostic "<signature> => NOT IMPLEMENTED".
inline void NotImplemented(const char* signature) {
  char text[256];
  std::snprintf(text, sizeof text, "%s => NOT IMPLEMENTED", signature);
  FenetreLog::Diagnostic(text);
}

// Non-fatal "Error in ICFenetre::<operation> <why>" for a call refused by a check.
inline void Refuse(const char* operation, const char* why) {
  char text[256];
  std::snprintf(text, sizeof text, "Error in ICFenetre::%s %s", operation, why);
  FenetreLog::Refused(text);
}

// True when the window has at least rows x cols.
template <typename U>
bool AtLeast(CFenetre<U>* w, int rows, int cols) {
  return w != nullptr && w->GetNbRows() >= rows && w->GetNbCols() >= cols;
}

// out(i, j) = op(a(i, j), b(i, j)) over rows x cols, the sources read through GetPixelPtr. An "Acces Error"
// from a smaller source ends it with "Error in ICFenetre<type>::operation"; rows before it stay written.
template <typename T, typename S, typename Op>
void CombineChecked(T** out, int rows, int cols, CFenetre<S>* a, CFenetre<S>* b, const char* type,
                    const char* operation, Op op) {
  try {
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < cols; ++j) out[i][j] = op(*a->GetPixelPtr(i, j), *b->GetPixelPtr(i, j));
    }
  } catch (...) {
    FenetreLog::ErrorIn(type, operation);
  }
}

}  // namespace FenetreOps
