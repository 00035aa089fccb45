// Raster operations of the overlay pictures on one stream: the transform T from analysis to buffer pixels,
// outlined lines, outlined text, glyph and indexed-image blits and a filled disc sector. Coordinates of any int
// size are safe: arithmetic is 64-bit, lines are clipped before stepping, blits and sectors only visit pixels
// inside the buffer and bytes inside their image.
#pragma once

#include <cstdint>
#include <vector>

#include "camera/OrbitaneStream.h"

namespace OverlayRaster {

struct Point {
  int64_t x;
  int64_t y;
};

// Analysis point to buffer pixel with the stream's scale N / D, centred across the axis the scale does not fit;
// A and B are the analysis width and height. Products are divided truncating toward zero, in this order.
Point Transform(const OrbitaneStream& stream, int a, int b, int64_t x, int64_t y);

// Line between two analysis points in index, each pixel with a four-neighbour outline in index 7 (no overwrite).
void DrawLine(OrbitaneStream& stream, int a, int b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int index);
// Text at an analysis point in the small font (8 x 12 cells) or, when the buffer height is more than twice the
// analysis height, the large one (16 x 24); centred moves it left by half its width and up by half a cell.
// Codes outside 32 to 127 are skipped.
void DrawText(OrbitaneStream& stream, int a, int b, int64_t x, int64_t y, const char* text, int index,
              bool centred);
// One glyph at a buffer position; large doubles every cell.
void DrawChar(OrbitaneStream& stream, bool large, int64_t x, int64_t y, int code, int index);
// Every non-zero byte of a width x rows image drawn in index 14 at T(x, y) + (dx + 17, dy + 42).
void BlitImage(OrbitaneStream& stream, int a, int b, int64_t x, int64_t y, int width, int rows,
               const std::vector<uint8_t>* image, int dx, int dy);
// A 112 x 108 image of palette indices at a buffer position; 0 is not drawn.
void BlitIndexed(OrbitaneStream& stream, int64_t x, int64_t y, const std::vector<uint8_t>* image);
// The disc mask's pixels about T(x, y) + (55, 55) from twelve o'clock clockwise through angle degrees, in index
// 13: whole quarters, then the quarter the angle ends in up to the angle. 0 draws nothing.
void FillSector(OrbitaneStream& stream, int a, int b, int64_t x, int64_t y, int angle,
                const std::vector<uint8_t>* disc);

}  // namespace OverlayRaster
