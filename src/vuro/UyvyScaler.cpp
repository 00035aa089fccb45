/*
 * Resizes a packed UYVY picture by picking source pixels without blending, using a column table
 * computed once and a source row chosen per output row.
 */
#include "vuro/UyvyScaler.h"

#include <cstring>

namespace vuro {

void ScaleUyvy(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth, int dstHeight) {
  const size_t srcStride = static_cast<size_t>(srcWidth) * 2;
  const size_t dstStride = static_cast<size_t>(dstWidth) * 2;
  if (srcWidth == dstWidth && srcHeight == dstHeight) {
    std::memcpy(dst, src, dstStride * static_cast<size_t>(dstHeight));
    return;
  }
  std::vector<int> column(static_cast<size_t>(dstWidth));
  for (int x = 0; x < dstWidth; ++x)
    column[static_cast<size_t>(x)] = static_cast<int>(static_cast<int64_t>(x) * srcWidth / dstWidth);
  for (int y = 0; y < dstHeight; ++y) {
    const uint8_t* in = src + static_cast<size_t>(static_cast<int64_t>(y) * srcHeight / dstHeight) * srcStride;
    uint8_t* out = dst + static_cast<size_t>(y) * dstStride;
    // dstWidth must be even, as each step reads column[x + 1] and writes four bytes.
    for (int x = 0; x < dstWidth; x += 2) {
      int first = column[static_cast<size_t>(x)];
      int second = column[static_cast<size_t>(x + 1)];
      // Two pixels share four bytes: first = 5 lies in the pair at byte 8, and its luma is at byte
      // 11.
      size_t pair = static_cast<size_t>(first / 2) * 4;
      out[x * 2 + 0] = in[pair];      // U
      out[x * 2 + 1] = in[static_cast<size_t>(first) * 2 + 1];
      out[x * 2 + 2] = in[pair + 2];  // V
      out[x * 2 + 3] = in[static_cast<size_t>(second) * 2 + 1];
    }
  }
}

}  // namespace vuro
