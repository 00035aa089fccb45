// Helpers of the overlay tests: in-memory streams, a stream between guard bytes, palette-index pictures decoded
// from the VUCHIP-5 layout, and pixel counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera/OrbitaneStream.h"
#include "camera/OrbitaneStreamVuchip5.h"

// One byte per pixel between guard bytes, written without any bounds check of its own: only the primitives'
// clipping keeps writes inside. Calls outside the buffer are counted.
class GuardedStream : public OrbitaneStream {
 public:
  static constexpr size_t kGuard = 256;
  static constexpr uint8_t kGuardByte = 0xA5;

  GuardedStream(int width, int height, int rotation = 0)
      : OrbitaneStream(1, width, height, false, rotation, nullptr),
        store_(kGuard * 2 + static_cast<size_t>(BufferWidth()) * BufferHeight(), 0) {
    std::fill(store_.begin(), store_.begin() + kGuard, kGuardByte);
    std::fill(store_.end() - kGuard, store_.end(), kGuardByte);
  }
  void PutPixel(int x, int y, int index, bool) override {
    if (x < 0 || y < 0 || x >= BufferWidth() || y >= BufferHeight()) ++outside_;
    const int64_t at = static_cast<int64_t>(kGuard) + int64_t{y} * BufferWidth() + x;
    if (at >= 0 && at < static_cast<int64_t>(store_.size())) store_[static_cast<size_t>(at)] = static_cast<uint8_t>(index);
    ++written_;
  }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (store_[i] != kGuardByte || store_[store_.size() - 1 - i] != kGuardByte) return false;
    }
    return true;
  }
  int Outside() const { return outside_; }
  long Written() const { return written_; }

 private:
  std::vector<uint8_t> store_;
  int outside_ = 0;
  long written_ = 0;
};

// A picture of palette indices, row by row.
struct IndexPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> index;
  int At(int x, int y) const { return index[static_cast<size_t>(y) * width + x]; }
};

// Decodes VUCHIP-5 tiles (16 x 16 pixels, 128 bytes each, an even x in the low nibble).
inline IndexPicture DecodeVuchip5(const std::vector<uint8_t>& bytes, int width, int height) {
  IndexPicture picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 0)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t at = static_cast<size_t>(y / 16) * (width / 16) * 128 + static_cast<size_t>(x / 16) * 128 +
                        static_cast<size_t>(y % 16) * 8 + static_cast<size_t>(x % 16) / 2;
      if (at >= bytes.size()) continue;
      picture.index[static_cast<size_t>(y) * width + x] = x % 2 == 0 ? bytes[at] & 15 : bytes[at] >> 4;
    }
  }
  return picture;
}

inline IndexPicture Decode(const OrbitaneStream& stream) {
  return DecodeVuchip5(stream.Pixels(), stream.BufferWidth(), stream.BufferHeight());
}

inline int CountNonZero(const OrbitaneStream& stream) {
  int count = 0;
  for (uint8_t byte : stream.Pixels()) count += ((byte & 15) != 0) + ((byte >> 4) != 0);
  return count;
}
