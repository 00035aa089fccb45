// The VUCHIP-7 overlay layout: 4 bits per pixel in plain rows of width / 2 bytes; an even x is the low nibble.
// Kept for that chip generation; the system constructs the VUCHIP-5 layout.
#pragma once

#include "camera/OrbitaneStream.h"

class OrbitaneStreamVuchip7 : public OrbitaneStream {
 public:
  using OrbitaneStream::OrbitaneStream;
  void PutPixel(int x, int y, int index, bool overwrite) override;
  // Byte offset of pixel (x, y) inside the buffer.
  size_t ByteOf(int x, int y) const { return static_cast<size_t>(y) * (BufferWidth() / 2) + static_cast<size_t>(x) / 2; }
};
