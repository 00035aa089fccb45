// What a viewer of a camera stream sees: the stream's picture (the sensor's UYVY frame scaled to the stream's
// size) with the overlays the overlay service was given drawn over it, each with its palette's alpha, and the
// result as a JPEG. Pictures are kept as Y, Cb, Cr (full range, as the frames and JPEG have them), so nothing is
// converted twice. Plain functions on caller-owned data; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vuro {

// width x height pixels of three bytes: Y, Cb, Cr.
struct VideoPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> ycc;
};

// One palette entry as "SetColor" gave it; alpha 0 draws nothing, 255 covers the picture.
struct PaletteEntry {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 0;
};
using OverlayPalette = std::array<PaletteEntry, 16>;

// An overlay's last submitted picture: width x height 4-bit palette indices in the camera's layout (16 x 16
// tiles of 128 bytes, tiles row by row, each tile 16 rows of 8 bytes; the even pixel in the low nibble).
// Position: a negative x or y ("-1,-1", what the application asks) stretches the overlay over the whole picture;
// otherwise its top left corner sits at (x, y) of the picture at its own size, cut at the picture's edges.
struct OverlayLayer {
  int width = 0;
  int height = 0;
  int x = -1;
  int y = -1;
  std::shared_ptr<const std::vector<uint8_t>> pixels;
};

// Bytes of an overlay buffer of that size, 0 when the size is no multiple of 16.
size_t OverlayBufferBytes(int width, int height);

// The frame (srcWidth x srcHeight UYVY, stride 2 x srcWidth, even width) scaled to width x height by taking
// the nearest pixel, as the capture scales.
void PictureFromUyvy(const uint8_t* uyvy, int srcWidth, int srcHeight, int width, int height, VideoPicture* picture);

// Draws the layer over the picture; a layer whose pixels do not match its size draws nothing.
void ComposeOverlay(const OverlayLayer& layer, const OverlayPalette& palette, VideoPicture* picture);

// Baseline JPEG of the picture at the quality (1-100); false when libjpeg refused.
bool EncodeJpeg(const VideoPicture& picture, int quality, std::string* jpeg);

}  // namespace vuro
