// The VUCHIP-5 overlay layout: 4 bits per pixel in tiles of 16 x 16 pixels, tiles row by row, 128 bytes each
// holding 16 rows of 8 bytes; an even x is the low nibble. The layout the system constructs.
#pragma once

#include "camera/OrbitaneStream.h"

class OrbitaneStreamVuchip5 : public OrbitaneStream {
 public:
  using OrbitaneStream::OrbitaneStream;
  void PutPixel(int x, int y, int index, bool overwrite) override;
  // Byte offset of pixel (x, y) inside the buffer.
  size_t ByteOf(int x, int y) const {
    return static_cast<size_t>(y / 16) * (BufferWidth() / 16) * 128 + static_cast<size_t>(x / 16) * 128 +
           static_cast<size_t>(y % 16) * 8 + static_cast<size_t>(x % 16) / 2;
  }
};
