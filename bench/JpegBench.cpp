// Compression of analysis frames at the rates the system uses (30, 50, 70, 75).
#include <benchmark/benchmark.h>

#include <vector>

#include "imaging/JpegFrameCompressor.h"
#include "imaging/VN_OBJET2.h"

namespace {

// Times JPEG compression of synthetic frames, through the plain buffer call for three pixel
// formats and through the image-record call that also stamps the picture. Both paths draw their
// pixels from a fixed arithmetic pattern, so each run compresses the same bytes: byte 640 is (4480
// + 1) & 0xFF = 129. Frames are built before the timed loop.
std::vector<unsigned char> Frame(int width, int height, int bytesPerPixel) {
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * bytesPerPixel);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>((i * 7 + i / 640) & 0xFF);
  return pixels;
}

void Compress(benchmark::State& state, int width, int height, int format, int bytesPerPixel) {
  const std::vector<unsigned char> frame = Frame(width, height, bytesPerPixel);
  const int rate = static_cast<int>(state.range(0));
  int length = 0;
  for (auto _ : state) {
    unsigned char* jpeg = JpegCompressToBuffer(frame.data(), width, height, format, rate, &length);
    benchmark::DoNotOptimize(jpeg);
    // The caller owns the returned array, so the time includes freeing it.
    delete[] jpeg;
  }
  // The size of the last JPEG, to set speed against compression.
  state.counters["bytes"] = length;
}

// The last number must match the format's bytes per pixel, as it sizes the frame: 320 x 240 x 1 =
// 76,800 bytes here.
void BM_JpegGrey320x240(benchmark::State& state) { Compress(state, 320, 240, JPEG_FORMAT_GREY, 1); }
void BM_JpegYCbCr422_640x480(benchmark::State& state) { Compress(state, 640, 480, JPEG_FORMAT_YCBCR422, 2); }
void BM_JpegRgb640x480(benchmark::State& state) { Compress(state, 640, 480, JPEG_FORMAT_RGB, 3); }

// The image-record path: stamped JPEG of a colour record.
void BM_JpegStampedRecord640x480(benchmark::State& state) {
  const std::vector<unsigned char> frame = Frame(640, 480, 3);
  VN_OBJET2* record = VN_CreateObjet(640, 480, 640 * 3, 3, 1, 0, 0, frame.data());
  const int rate = static_cast<int>(state.range(0));
  for (auto _ : state) {
    VN_OBJET2* jpeg = VN_CompressionImageJpeg(record, rate, 2026, 12, 9, 8, 5, 3, 7, "BENCH", 1);
    benchmark::DoNotOptimize(jpeg);
    // Each pass makes a new record, so it is freed inside the loop.
    FreeObjet(&jpeg);
  }
  FreeObjet(&record);
}

}  // namespace

BENCHMARK(BM_JpegGrey320x240)->Arg(30)->Arg(50)->Arg(70)->Arg(75);
BENCHMARK(BM_JpegYCbCr422_640x480)->Arg(30)->Arg(50)->Arg(70)->Arg(75);
BENCHMARK(BM_JpegRgb640x480)->Arg(30)->Arg(50)->Arg(70)->Arg(75);
BENCHMARK(BM_JpegStampedRecord640x480)->Arg(30)->Arg(50)->Arg(70)->Arg(75);
