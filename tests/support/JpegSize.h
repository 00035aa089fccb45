// The size a JPEG decodes to, for tests that check a picture some piece made: (0, 0) when it does not decode.
// Only for programs linking src/imaging.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "imaging/JpegFrameDecompressor.h"

inline std::pair<int, int> JpegSize(const std::string& jpeg) {
  int width = 0;
  int height = 0;
  int colour = 0;
  std::unique_ptr<unsigned char[]> pixels(
      JpegDecompressWithSize(&JpegFrameDecompressor::Instance(), reinterpret_cast<const unsigned char*>(jpeg.data()),
                             static_cast<int>(jpeg.size()), &width, &height, &colour));
  return pixels ? std::make_pair(width, height) : std::make_pair(0, 0);
}
