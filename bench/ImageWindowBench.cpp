// Per-frame costs of the image-window operations that the stopped-vehicle detector calls, on a whole
// 320 x 240 analysis frame and on a lane-sized window.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "imaging/ICFenetre.h"

namespace {

constexpr int kFrameRows = 240;
constexpr int kFrameCols = 320;
constexpr int kLaneRows = 64;
constexpr int kLaneCols = 24;

std::unique_ptr<ICFenetre<Fixed_t>> GreyWindow(int rows, int cols, unsigned seed) {
  std::mt19937 rng(seed);
  auto w = std::make_unique<ICFenetre<Fixed_t>>();
  w->init(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) w->GetRows()[r][c] = Fixed_t(static_cast<int32_t>(rng() % (256 * 1024)));
  }
  return w;
}

int RowsArg(const benchmark::State& state) { return state.range(0) ? kFrameRows : kLaneRows; }
int ColsArg(const benchmark::State& state) { return state.range(0) ? kFrameCols : kLaneCols; }

void BM_EcartType(benchmark::State& state) {
  auto w = GreyWindow(RowsArg(state), ColsArg(state), 1);
  for (auto _ : state) benchmark::DoNotOptimize(w->EcartType());
}

void BM_Correlation(benchmark::State& state) {
  auto a = GreyWindow(RowsArg(state), ColsArg(state), 2);
  auto b = GreyWindow(RowsArg(state), ColsArg(state), 3);
  for (auto _ : state) benchmark::DoNotOptimize(a->Correlation(b.get()));
}

void BM_MoyenneExp(benchmark::State& state) {
  auto ref = GreyWindow(RowsArg(state), ColsArg(state), 4);
  auto cur = GreyWindow(RowsArg(state), ColsArg(state), 5);
  for (auto _ : state) {
    ref->MoyenneExp(cur.get(), 0.05f, 0);
    benchmark::ClobberMemory();
  }
}

void BM_MoyenneCoeff(benchmark::State& state) {
  auto ref = GreyWindow(RowsArg(state), ColsArg(state), 6);
  auto cur = GreyWindow(RowsArg(state), ColsArg(state), 7);
  for (auto _ : state) {
    ref->MoyenneCoeff(ref.get(), 0.5f, cur.get(), 0.5f);
    benchmark::ClobberMemory();
  }
}

// Sampling the grey frame into a fixed-point window, as the detector does every frame.
void BM_SampleGreyToFixed(benchmark::State& state) {
  const int rows = RowsArg(state);
  const int cols = ColsArg(state);
  ICFenetre<unsigned char> grey;
  grey.init(kFrameRows, kFrameCols);
  std::mt19937 rng(8);
  for (int r = 0; r < kFrameRows; ++r) {
    for (int c = 0; c < kFrameCols; ++c) grey.GetRows()[r][c] = static_cast<unsigned char>(rng());
  }
  ICFenetre<Fixed_t> fixed;
  fixed.init(rows, cols);
  for (auto _ : state) {
    fixed.convert(0, 0, 0, 0, rows, cols, &grey);
    benchmark::ClobberMemory();
  }
}

// Template search around the centre of a search area; a 1.1 threshold scans every ring.
void BM_CrossCorr(benchmark::State& state) {
  const int rows = state.range(0) ? 48 : 24;
  const int cols = state.range(0) ? 64 : 32;
  auto image = GreyWindow(rows, cols, 9);
  auto templ = GreyWindow(8, 12, 10);
  ICFenetre<Fixed_t> scores;
  scores.init(rows, cols);
  for (auto _ : state) {
    scores.Fill(Fixed_t(0));
    scores.CrossCorr(templ.get(), image.get(), 1.1f);
    benchmark::ClobberMemory();
  }
}

}  // namespace

// Argument 1: the 320 x 240 frame (CrossCorr: the larger search area); 0: a lane-sized window.
BENCHMARK(BM_EcartType)->Arg(0)->Arg(1);
BENCHMARK(BM_Correlation)->Arg(0)->Arg(1);
BENCHMARK(BM_MoyenneExp)->Arg(0)->Arg(1);
BENCHMARK(BM_MoyenneCoeff)->Arg(0)->Arg(1);
BENCHMARK(BM_SampleGreyToFixed)->Arg(0)->Arg(1);
BENCHMARK(BM_CrossCorr)->Arg(0)->Arg(1);
