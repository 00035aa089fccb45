// Small builders for window tests: owned windows filled with one value or from a generator.
// Grey(g) is the Fixed_t of a whole grey level.
#pragma once

#include <memory>

#include "imaging/ICFenetre.h"

template <typename T>
std::unique_ptr<ICFenetre<T>> MakeWindow(int rows, int cols, T fill) {
  auto w = std::make_unique<ICFenetre<T>>();
  w->init(rows, cols);
  w->Fill(fill);
  return w;
}

// Window whose element (r, c) is gen(r, c).
template <typename T, typename Gen>
std::unique_ptr<ICFenetre<T>> MakeWindowFrom(int rows, int cols, Gen gen) {
  auto w = std::make_unique<ICFenetre<T>>();
  w->init(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) w->GetRows()[r][c] = gen(r, c);
  }
  return w;
}

inline Fixed_t Grey(int g) { return Fixed_t::FromInt(g); }
