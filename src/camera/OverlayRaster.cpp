#include "camera/OverlayRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/OverlayFont.h"
#include "camera/OverlayImages.h"

namespace OverlayRaster {

namespace {

constexpr int kOutline = 7;

void PlotOutlined(OrbitaneStream& stream, int64_t x, int64_t y, int index) {
  stream.Plot(x, y, index, true);
  stream.Plot(x + 1, y, kOutline, false);
  stream.Plot(x - 1, y, kOutline, false);
  stream.Plot(x, y + 1, kOutline, false);
  stream.Plot(x, y - 1, kOutline, false);
}

// Minor coordinate of step k on a line whose major extent is `major` and minor extent `minor` (both >= 0):
// the nearest integer to k x minor / major, halves rounded up. 128-bit so ends far outside int stay exact.
int64_t MinorOffset(int64_t k, int64_t major, int64_t minor) {
  if (major == 0) return 0;
  const __int128 numerator = static_cast<__int128>(2) * k * minor + major;
  return static_cast<int64_t>(numerator / (static_cast<__int128>(2) * major));
}

}  // namespace

Point Transform(const OrbitaneStream& stream, int a, int b, int64_t x, int64_t y) {
  const int64_t n = stream.ScaleNumerator();
  const int64_t d = stream.ScaleDenominator();
  if (stream.Turned()) {
    return {x * n / d, y * n / d - (int64_t{b} * n / d - stream.BufferHeight()) / 2};
  }
  return {x * n / d - (int64_t{a} * n / d - stream.BufferWidth()) / 2, y * n / d};
}

// Steps along the longer axis from the end with the smaller coordinate, but only through the part of the line
// that can touch the buffer (with its outline), so far-away ends cost nothing.
void DrawLine(OrbitaneStream& stream, int a, int b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int index) {
  Point p = Transform(stream, a, b, x0, y0);
  Point q = Transform(stream, a, b, x1, y1);
  const bool xMajor = std::llabs(q.x - p.x) >= std::llabs(q.y - p.y);
  // Work in (major, minor) coordinates.
  int64_t s0 = xMajor ? p.x : p.y, m0 = xMajor ? p.y : p.x;
  int64_t s1 = xMajor ? q.x : q.y, m1 = xMajor ? q.y : q.x;
  if (s1 < s0) {
    std::swap(s0, s1);
    std::swap(m0, m1);
  }
  const int64_t limit = xMajor ? stream.BufferWidth() : stream.BufferHeight();
  const int64_t extent = s1 - s0;
  const int64_t minor = m1 >= m0 ? m1 - m0 : m0 - m1;
  const int64_t direction = m1 >= m0 ? 1 : -1;
  const int64_t first = std::max<int64_t>(0, -1 - s0);
  const int64_t last = std::min<int64_t>(extent, limit - s0);
  for (int64_t k = first; k <= last; ++k) {
    const int64_t s = s0 + k;
    const int64_t m = m0 + direction * MinorOffset(k, extent, minor);
    if (xMajor) {
      PlotOutlined(stream, s, m, index);
    } else {
      PlotOutlined(stream, m, s, index);
    }
  }
}

void DrawChar(OrbitaneStream& stream, bool large, int64_t x, int64_t y, int code, int index) {
  const uint8_t* glyph = OverlayFont::Glyph(code);
  if (glyph == nullptr) return;
  const int size = large ? 2 : 1;
  for (int row = 0; row < OverlayFont::kRows; ++row) {
    for (int column = 0; column < OverlayFont::kColumns; ++column) {
      const uint8_t cell = glyph[row * OverlayFont::kColumns + column];
      if (cell == 0) continue;
      const int color = cell == 1 ? index : kOutline;
      for (int i = 0; i < size * size; ++i) {
        stream.Plot(x + size * column + i % size, y + size * row + i / size, color, true);
      }
    }
  }
}

void DrawText(OrbitaneStream& stream, int a, int b, int64_t x, int64_t y, const char* text, int index,
              bool centred) {
  if (text == nullptr) return;
  const bool large = b > 0 && static_cast<double>(stream.BufferHeight()) / b > 2.0;
  const int64_t cell = large ? 16 : 8;
  Point at = Transform(stream, a, b, x, y);
  if (centred) {
    at.x -= static_cast<int64_t>(std::strlen(text)) * cell / 2;
    at.y -= large ? 12 : 6;
  }
  for (const char* c = text; *c != '\0'; ++c) {
    if (at.x >= stream.BufferWidth()) break;  // the rest lies right of the buffer
    const int code = static_cast<unsigned char>(*c);
    if (code < 32 || code > 127) continue;
    if (at.x + cell > 0) DrawChar(stream, large, at.x, at.y, code, index);
    at.x += cell;
  }
}

namespace {

// Calls draw(column, row) for every cell of a width x rows image whose pixel at origin + cell + offset lies in
// the buffer.
template <typename Draw>
void ForVisibleCells(const OrbitaneStream& stream, int64_t originX, int64_t originY, int width, int rows,
                     Draw draw) {
  const int64_t firstColumn = std::max<int64_t>(0, -originX);
  const int64_t lastColumn = std::min<int64_t>(width, stream.BufferWidth() - originX);
  const int64_t firstRow = std::max<int64_t>(0, -originY);
  const int64_t lastRow = std::min<int64_t>(rows, stream.BufferHeight() - originY);
  for (int64_t row = firstRow; row < lastRow; ++row) {
    for (int64_t column = firstColumn; column < lastColumn; ++column) {
      draw(static_cast<int>(column), static_cast<int>(row));
    }
  }
}

}  // namespace

void BlitImage(OrbitaneStream& stream, int a, int b, int64_t x, int64_t y, int width, int rows,
               const std::vector<uint8_t>* image, int dx, int dy) {
  if (image == nullptr || width <= 0 || rows <= 0) return;
  rows = static_cast<int>(std::min<size_t>(static_cast<size_t>(rows), image->size() / static_cast<size_t>(width)));
  const Point p = Transform(stream, a, b, x, y);
  const int64_t originX = p.x + dx + 17;
  const int64_t originY = p.y + dy + 42;
  ForVisibleCells(stream, originX, originY, width, rows, [&](int column, int row) {
    if ((*image)[static_cast<size_t>(row) * width + column] != 0) {
      stream.Plot(originX + column, originY + row, 14, true);
    }
  });
}

void BlitIndexed(OrbitaneStream& stream, int64_t x, int64_t y, const std::vector<uint8_t>* image) {
  if (image == nullptr) return;
  const int width = OverlayImages::kWideWidth;
  const int rows = static_cast<int>(
      std::min<size_t>(OverlayImages::kBackgroundRows, image->size() / static_cast<size_t>(width)));
  ForVisibleCells(stream, x, y, width, rows, [&](int column, int row) {
    const uint8_t value = (*image)[static_cast<size_t>(row) * width + column];
    if (value != 0) stream.Plot(x + column, y + row, value & 15, true);
  });
}

// Quarters clockwise from twelve o'clock: 0 upper right, 1 lower right, 2 lower left, 3 upper left; each pixel
// of the disc belongs to exactly one. A pixel of a partly covered quarter is drawn when the clockwise angle of its
// centre from twelve o'clock does not exceed the sector's angle.
void FillSector(OrbitaneStream& stream, int a, int b, int64_t x, int64_t y, int angle,
                const std::vector<uint8_t>* disc) {
  if (disc == nullptr || angle <= 0) return;
  angle = std::min(angle, 360);
  const Point t = Transform(stream, a, b, x, y);
  const int64_t cx = t.x + OverlayImages::kDiscCentre;
  const int64_t cy = t.y + OverlayImages::kDiscCentre;
  const int reach = OverlayImages::kDiscCentre;
  const size_t width = OverlayImages::kWideWidth;
  for (int dy = -reach; dy <= reach; ++dy) {
    if (cy + dy < 0 || cy + dy >= stream.BufferHeight()) continue;
    for (int dx = -reach; dx <= reach; ++dx) {
      if (cx + dx < 0 || cx + dx >= stream.BufferWidth()) continue;
      const size_t at = static_cast<size_t>(reach + dy) * width + static_cast<size_t>(reach + dx);
      if (at >= disc->size() || (*disc)[at] == 0) continue;
      int quarter;
      if (dx >= 0 && dy <= 0) {
        quarter = 0;
      } else if (dx > 0) {
        quarter = 1;
      } else if (dy > 0) {
        quarter = 2;
      } else {
        quarter = 3;
      }
      bool inside = angle >= 90 * (quarter + 1);
      if (!inside && angle > 90 * quarter) {
        double degrees = std::atan2(static_cast<double>(dx), static_cast<double>(-dy)) * 180.0 / M_PI;
        if (degrees < 0) degrees += 360.0;
        if (quarter == 0 && dx == 0 && dy == 0) degrees = 0;
        inside = degrees <= angle;
      }
      if (inside) stream.Plot(cx + dx, cy + dy, 13, true);
    }
  }
}

}  // namespace OverlayRaster
