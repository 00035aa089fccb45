/*
 * Keeps a palette index per pixel in shadow_ and derives the YUV picture_ from it. PutPixel stores
 * the index, writes that pixel's luma, then has UpdateChroma recompute the block's shared pair.
 * Clear sizes both arrays, so it must run before the first pixel is put.
 */
#include "camera/OrbitaneStreamVuchip6.h"

#include <algorithm>

#include "camera/OverlayPalette.h"

OrbitaneStreamVuchip6::OrbitaneStreamVuchip6(int streamId, int width, int height, bool argbSwap, int rotation,
                                             OrbitaneOverlay* owner)
    : OrbitaneStream(streamId, width, height, argbSwap, rotation, owner) {
  // The base constructor cannot reach this override, so the arrays get their size here.
  Clear();
}

void OrbitaneStreamVuchip6::Clear() {
  OrbitaneStream::Clear();
  const size_t area = static_cast<size_t>(BufferWidth()) * BufferHeight();
  shadow_.assign(area, 0);
  picture_.assign(area + area / 2, 0);
  std::fill(picture_.begin() + static_cast<std::ptrdiff_t>(area), picture_.end(), 128);
}

void OrbitaneStreamVuchip6::PutPixel(int x, int y, int index, bool overwrite) {
  if (x < 0 || y < 0 || x >= BufferWidth() || y >= BufferHeight()) return;
  uint8_t& shadow = shadow_[static_cast<size_t>(y) * BufferWidth() + x];
  if (!overwrite && shadow >= 1 && shadow <= 7) return;
  // Stored before UpdateChroma, which reads the new index back from the shadow.
  shadow = static_cast<uint8_t>(index & 15);
  const OverlayColor& color = kOverlayPalette[shadow];
  picture_[static_cast<size_t>(y) * BufferWidth() + x] =
      static_cast<uint8_t>((587 * color.green + 299 * color.red + 114 * color.blue) / 1000);
  UpdateChroma(x, y);
}

void OrbitaneStreamVuchip6::UpdateChroma(int x, int y) {
  int blue = 0;
  int red = 0;
  int drawn = 0;
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      // x / 2 * 2 is the block's left column; buffer sides are multiples of 16, so the block never
      // crosses an edge.
      const int index = shadow_[static_cast<size_t>(y / 2 * 2 + dy) * BufferWidth() + x / 2 * 2 + dx];
      if (index == 0) continue;
      const OverlayColor& c = kOverlayPalette[index];
      blue += (500 * c.blue - 331 * c.green - 169 * c.red) / 1000 + 128;
      red += (500 * c.red - 419 * c.green - 81 * c.blue) / 1000 + 128;
      ++drawn;
    }
  }
  // In a 32 x 16 buffer, pixel (5, 3) gives 512 + 1 * 32 + 2 * 2 = 548.
  const size_t pair = static_cast<size_t>(BufferWidth()) * BufferHeight() +
                      static_cast<size_t>(y / 2) * BufferWidth() + static_cast<size_t>(x / 2) * 2;
  picture_[pair] = static_cast<uint8_t>(drawn > 0 ? blue / drawn : 128);
  picture_[pair + 1] = static_cast<uint8_t>(drawn > 0 ? red / drawn : 128);
}
