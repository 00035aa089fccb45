// Nearest-neighbour scaling of UYVY 4:2:2 frames (stride 2 x width on both sides).
#pragma once

#include <cstdint>
#include <vector>

namespace vuro {

// Scales src (srcWidth x srcHeight, both widths even) into dst of dstWidth x dstHeight. Each output pixel takes
// the luma of source pixel (x * srcWidth / dstWidth, y * srcHeight / dstHeight) and each output pixel pair the
// chroma of the source pair holding its first pixel.
void ScaleUyvy(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth, int dstHeight);

}  // namespace vuro
