// The VUCHIP-6 overlay layout: a YUV 4:2:0 picture, one luma byte per pixel in rows of the buffer width, then one
// interleaved (blue, red) chroma pair per 2 x 2 block, block rows of width bytes; each pair is the mean over the
// block's drawn pixels (128, 128 when none). A per-pixel index shadow keeps the overwrite rule and the means.
// Kept for that chip generation; the system constructs the VUCHIP-5 layout.
#pragma once

#include "camera/OrbitaneStream.h"

class OrbitaneStreamVuchip6 : public OrbitaneStream {
 public:
  OrbitaneStreamVuchip6(int streamId, int width, int height, bool argbSwap, int rotation, OrbitaneOverlay* owner);
  void PutPixel(int x, int y, int index, bool overwrite) override;
  void Clear() override;

  // Luma plane followed by the chroma pairs.
  const std::vector<uint8_t>& Picture() const { return picture_; }
  int IndexAt(int x, int y) const { return shadow_[static_cast<size_t>(y) * BufferWidth() + x]; }

 private:
  void UpdateChroma(int x, int y);

  std::vector<uint8_t> picture_;
  std::vector<uint8_t> shadow_;
};
