// Smooth test frames and error measures shared by the JPEG and image-record tests.
// Smooth content keeps JPEG losses small, so a mean-error bound tells a good codec from a broken one.
#pragma once

#include <cstdlib>
#include <vector>

namespace JpegTestImages {

// Grey ramp, 1 byte per pixel.
inline std::vector<unsigned char> Grey(int width, int height) {
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = static_cast<unsigned char>(40 + 150 * x / width + 50 * y / height);
  return pixels;
}

// Colour ramps, 3 bytes per pixel (R, G, B): each channel varies differently.
inline std::vector<unsigned char> Rgb(int width, int height) {
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<unsigned char>(30 + 180 * x / width);
      p[1] = static_cast<unsigned char>(60 + 120 * y / height);
      p[2] = static_cast<unsigned char>(200 - 100 * (x + y) / (width + height));
    }
  }
  return pixels;
}

// Noise that compresses badly: a large JPEG.
inline std::vector<unsigned char> Noise(int width, int height, int components) {
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * components);
  unsigned state = 12345;
  for (unsigned char& b : pixels) {
    state = state * 1103515245u + 12345u;
    b = static_cast<unsigned char>(state >> 16);
  }
  return pixels;
}

inline double MeanAbsError(const unsigned char* a, const unsigned char* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
  return n > 0 ? sum / n : 0;
}

}  // namespace JpegTestImages
