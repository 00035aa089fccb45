// Small helpers shared by the ICFenetre operation files: log lines of refused or unsupported calls,
// size checks and element loops.
#pragma once

#include <cstdio>
#include <type_traits>

#include "imaging/CFenetre.h"
#include "imaging/FenetreLog.h"

namespace FenetreOps {

template <typename T>
constexpr bool kIsFixed = std::is_same_v<T, Fixed_t>;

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
