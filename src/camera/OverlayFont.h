// The overlay's own outlined font: 128 glyphs for character codes 32 to 159, 96 bytes each (12 rows of 8 cells,
// one byte per cell: 0 empty, 1 glyph colour, 2 outline). Codes 123 to 125 and 128 to 159 are blank, 127 is a
// checkered block. The table is built once and never changes (safe to read from any thread).
#pragma once

#include <cstdint>

namespace OverlayFont {

constexpr int kColumns = 8;
constexpr int kRows = 12;
constexpr int kGlyphBytes = kColumns * kRows;
constexpr int kFirst = 32;
constexpr int kCount = 128;

// The 96 cells of a character code from 32 to 159 (row by row), or null outside that range.
const uint8_t* Glyph(int code);

}  // namespace OverlayFont
