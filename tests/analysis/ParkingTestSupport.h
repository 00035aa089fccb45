// Drawn windows, default tuning records and whole-file helpers for the tests of the lane parking classes.
// Patterns are reproducible: the same seed always draws the same window.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "analysis/parking/ParkingTuning.h"
#include "imaging/ICFenetre.h"

namespace parking_test {

using FixedWindow = std::unique_ptr<ICFenetre<Fixed_t>>;
using ByteWindow = std::unique_ptr<ICFenetre<unsigned char>>;

// Grey levels 0..255 from a small linear congruential generator.
class GreyNoise {
 public:
  explicit GreyNoise(uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
  int Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<int>((state_ >> 24) & 0xFF);
  }

 private:
  uint32_t state_;
};

inline FixedWindow NewFixed(int rows, int cols) {
  FixedWindow w(new ICFenetre<Fixed_t>());
  w->init(rows, cols);
  return w;
}

// Every element a random whole grey level: textured, and unrelated to any other seed.
inline FixedWindow Noise(int rows, int cols, uint32_t seed) {
  FixedWindow w = NewFixed(rows, cols);
  GreyNoise noise(seed);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) w->GetRows()[i][j] = Fixed_t::FromInt(noise.Next());
  return w;
}

inline FixedWindow Flat(int rows, int cols, int grey) {
  FixedWindow w = NewFixed(rows, cols);
  w->Fill(Fixed_t::FromInt(grey));
  return w;
}

// weight x a + (1 - weight) x b, element by element, in whole grey levels.
inline FixedWindow Blend(ICFenetre<Fixed_t>* a, ICFenetre<Fixed_t>* b, double weight) {
  FixedWindow w = NewFixed(a->GetNbRows(), a->GetNbCols());
  for (int i = 0; i < a->GetNbRows(); ++i)
    for (int j = 0; j < a->GetNbCols(); ++j) {
      const double v = weight * (a->GetRows()[i][j].Raw() >> 10) + (1.0 - weight) * (b->GetRows()[i][j].Raw() >> 10);
      w->GetRows()[i][j] = Fixed_t::FromInt(static_cast<int>(v));
    }
  return w;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline HistoryTuning History(bool save) { return HistoryTuning{30, 7, save, 600}; }

// A typical free-flow stop tuning: 5 s to a stop, presence above deviations 10 and 20, correlation 0.9.
inline StopTuning Stops() {
  StopTuning t{};
  t.slOccultContinueSec = 4;
  t.slOccultCumulSec = 10;
  t.slEcTypeRef = 10;
  t.slEcTypeDet = 20;
  t.CorrRef = 60;
  t.CorrDet = 90;
  t.surfMinStopM2 = 2;
  t.updatePeriodFrames = 5;
  t.slArretSec = 5;
  t.warningMgt = false;
  t.maxStopLengthSec = 1800;
  return t;
}

}  // namespace parking_test
