/*
 * Checks the drawing primitives directly on stream buffers, with no service or painter between.
 * Tests that draw through the raster set a scale first, then decode the buffer into palette
 * indexes or compare it with computed values. Guarded streams count the writes inside and outside
 * the buffer, so extreme and random input can be judged without knowing the resulting picture.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "OverlayTestSupport.h"
#include "camera/OrbitaneStreamVuchip6.h"
#include "camera/OrbitaneStreamVuchip7.h"
#include "camera/OverlayFont.h"
#include "camera/OverlayImages.h"
#include "camera/OverlayRaster.h"

namespace {

// A disc mask covering every pixel within radius 40 of the centre.
std::vector<uint8_t> FullDisc() {
  // 12544 bytes are 112 x 112, one per pixel. The disc spans 15 to 95 around the centre 55, so row
  // 111, which the loop leaves at 0, cuts nothing off.
  std::vector<uint8_t> disc(12544, 0);
  for (int y = 0; y < 111; ++y) {
    for (int x = 0; x < 112; ++x) {
      const int dx = x - 55, dy = y - 55;
      if (dx * dx + dy * dy <= 40 * 40) disc[static_cast<size_t>(y) * 112 + x] = 1;
    }
  }
  return disc;
}

}  // namespace

TEST(OverlayRaster, PixelAddressesOfEachLayout) {
  struct Case {
    int x, y;
    size_t byte;
    bool high;
  };
  // 64 x 48 is 4 x 3 tiles of 128 bytes, with 8 bytes to a tile row. Pixel 17, 33 lies in tile 2 *
  // 4 + 1 = 9, which starts at 1152; its row 1 adds 8, giving 1160. The odd column takes the high
  // half of the byte.
  OrbitaneStreamVuchip5 tiles(1, 64, 48, false, 0, nullptr);
  for (const Case& c : {Case{17, 33, 1160, true}, Case{16, 33, 1160, false}, Case{0, 0, 0, false},
                        Case{63, 47, 2 * 4 * 128 + 3 * 128 + 15 * 8 + 7, true}}) {
    tiles.Clear();
    tiles.PutPixel(c.x, c.y, 9, true);
    EXPECT_EQ(tiles.ByteOf(c.x, c.y), c.byte) << c.x << "," << c.y;
    EXPECT_EQ(tiles.Pixels()[c.byte], c.high ? 0x90 : 0x09) << c.x << "," << c.y;
    EXPECT_EQ(CountNonZero(tiles), 1);
  }
  // Without tiles a row is 64 / 2 = 32 bytes, so column 17 is in byte 8 of its row. Writing its
  // neighbour must keep the high half, which turns 0x90 into 0x93.
  OrbitaneStreamVuchip7 rows(1, 64, 48, false, 0, nullptr);
  rows.PutPixel(17, 33, 9, true);
  EXPECT_EQ(rows.Pixels()[33 * 32 + 8], 0x90);
  rows.PutPixel(16, 33, 3, true);
  EXPECT_EQ(rows.Pixels()[33 * 32 + 8], 0x93);
  // Outside the buffer nothing is written.
  for (OrbitaneStream* stream : {static_cast<OrbitaneStream*>(&tiles), static_cast<OrbitaneStream*>(&rows)}) {
    const std::vector<uint8_t> before = stream->Pixels();
    stream->PutPixel(-1, 0, 5, true);
    stream->PutPixel(64, 0, 5, true);
    stream->PutPixel(0, 48, 5, true);
    EXPECT_EQ(stream->Pixels(), before);
  }
}

// With true the pixel is replaced whatever it holds. With false, as for outlines, 7 replaces 0, 8,
// 12 and 15 but leaves 1 and 5 standing.
TEST(OverlayRaster, OverwriteRuleKeepsStrokesUnderOutlines) {
  struct Case {
    int before;
    int after;
  };
  OrbitaneStreamVuchip5 stream(1, 64, 48, false, 0, nullptr);
  for (const Case& c : {Case{12, 7}, Case{5, 5}, Case{0, 7}, Case{1, 1}, Case{8, 7}, Case{15, 7}}) {
    stream.PutPixel(10, 10, c.before, true);
    stream.PutPixel(10, 10, 7, false);
    EXPECT_EQ(Decode(stream).At(10, 10), c.after) << "over " << c.before;
  }
  // A line's outline replaces a pixel of index 12 beside it (so lines of 8 to 15 lose all but their last pixel
  // to their own outlines), and not one of index 5.
  stream.SetScale(1, 1);
  stream.Clear();
  OverlayRaster::DrawLine(stream, 64, 48, 5, 20, 5, 20, 12);
  stream.PutPixel(30, 20, 5, true);
  OverlayRaster::DrawLine(stream, 64, 48, 6, 10, 6, 30, 6);
  OverlayRaster::DrawLine(stream, 64, 48, 31, 10, 31, 30, 6);
  // Each step also tries an outline on the pixel drawn just before. 13 gives way to 7, so column
  // 45 ends as outline, and only column 50 has no later step to cover it.
  OverlayRaster::DrawLine(stream, 64, 48, 40, 40, 50, 40, 13);
  const IndexPicture picture = Decode(stream);
  EXPECT_EQ(picture.At(6, 20), 6);
  EXPECT_EQ(picture.At(5, 20), 7);
  EXPECT_EQ(picture.At(7, 20), 7);
  EXPECT_EQ(picture.At(30, 20), 5);
  EXPECT_EQ(picture.At(32, 20), 7);
  EXPECT_EQ(picture.At(45, 40), 7);
  EXPECT_EQ(picture.At(50, 40), 13);
}

// Upright, 320 columns become 1934 and the offset is (1920 - 1934) / 2 = -7, so 100 goes to 604 -
// 7 = 597. Turned, 180 rows become 607 and the offset is 656, so 50 goes to 168 + 656 = 824. Each
// part is cut towards zero on its own: -3 gives -18.
TEST(OverlayRaster, TransformInBothRotationBranches) {
  struct Case {
    int rotation;
    int64_t x, y;
    int64_t bx, by;
  };
  // 1920 x 1080 on a 320 x 180 analysis: upright the buffer height (1088) sets the scale 272/45 and the width is
  // centred; turned, the overlay width (1080) over 320 sets 27/8 and the height is centred.
  for (const Case& c : {Case{0, 100, 50, 597, 302}, Case{180, 0, 0, -7, 0}, Case{90, 100, 50, 337, 824},
                        Case{270, 0, 0, 0, 656}, Case{0, -3, -3, -25, -18}}) {
    GuardedStream stream(1920, 1080, c.rotation);
    if (stream.Turned()) {
      stream.SetScale(1080, 320);
    } else {
      stream.SetScale(1088, 180);
    }
    const OverlayRaster::Point p = OverlayRaster::Transform(stream, 320, 180, c.x, c.y);
    EXPECT_EQ(p.x, c.bx) << c.rotation << " " << c.x;
    EXPECT_EQ(p.y, c.by) << c.rotation << " " << c.y;
  }
}

// Three cells of 8 make 24 columns, so the text starts at 100 - 12 = 88, and half of 12 rows puts
// its top at 50 - 6 = 44. Cell value 1 takes the given index and 2 the outline index 7.
TEST(OverlayRaster, CentredTextStartsHalfItsWidthLeftAndHalfACellUp) {
  OrbitaneStreamVuchip5 stream(1, 256, 128, false, 0, nullptr);
  stream.SetScale(1, 1);
  OverlayRaster::DrawText(stream, 256, 128, 100, 50, "AAA", 6, true);
  const IndexPicture picture = Decode(stream);
  const uint8_t* glyph = OverlayFont::Glyph('A');
  for (int character = 0; character < 3; ++character) {
    for (int row = 0; row < 12; ++row) {
      for (int column = 0; column < 8; ++column) {
        const int cell = glyph[row * 8 + column];
        const int expected = cell == 1 ? 6 : cell == 2 ? 7 : 0;
        ASSERT_EQ(picture.At(88 + character * 8 + column, 44 + row), expected) << character << " " << row << " "
                                                                                << column;
      }
    }
  }
  EXPECT_EQ(CountNonZero(stream), 3 * 8 * 12 - 3 * std::count(glyph, glyph + 96, 0));
  // A buffer more than twice the analysis height takes the large font: 16 x 24 cells, centred by 12 rows.
  OrbitaneStreamVuchip5 large(1, 256, 128, false, 0, nullptr);
  large.SetScale(1, 1);
  // 128 is more than 2 * 60, so the start moves to 100 - 8 = 92 and 50 - 12 = 38. Column 3, row 1
  // of the letter is a stroke; two opposite corners of its 2 x 2 block are looked at.
  OverlayRaster::DrawText(large, 256, 60, 100, 50, "A", 6, true);
  EXPECT_EQ(Decode(large).At(92 + 2 * 3, 38 + 2 * 1), 6);
  EXPECT_EQ(Decode(large).At(92 + 2 * 3 + 1, 38 + 2 * 1 + 1), 6);
}

TEST(OverlayRaster, SectorsFillTheirQuarters) {
  struct Case {
    int angle;
    // Expected share of each quarter, in percent of its disc pixels.
    int percent[4];
  };
  const std::vector<uint8_t> disc = FullDisc();
  OrbitaneStreamVuchip5 full(1, 128, 128, false, 0, nullptr);
  full.SetScale(1, 1);
  OverlayRaster::FillSector(full, 128, 128, 0, 0, 360, &disc);
  // Quarters run clockwise from the top right, as y grows downwards, and a pixel on an axis counts
  // in just one of them.
  auto quarters = [](const OrbitaneStream& stream) {
    std::array<int, 4> count{};
    const IndexPicture picture = Decode(stream);
    for (int y = 0; y < 128; ++y) {
      for (int x = 0; x < 128; ++x) {
        if (picture.At(x, y) == 0) continue;
        EXPECT_EQ(picture.At(x, y), 13);
        const int dx = x - 55, dy = y - 55;
        count[dx >= 0 && dy <= 0 ? 0 : dx > 0 ? 1 : dy > 0 ? 2 : 3]++;
      }
    }
    return count;
  };
  const std::array<int, 4> whole = quarters(full);
  for (int q = 0; q < 4; ++q) EXPECT_GT(whole[q], 1200);
  // The angle runs clockwise from the top: 30 of 90 degrees is 33 percent of the first quarter,
  // and 330 fills three quarters and 60 / 90 = 67 percent of the last. The leeway of 3 points
  // absorbs pixels along the sector's edge.
  for (const Case& c : {Case{0, {0, 0, 0, 0}}, Case{30, {33, 0, 0, 0}}, Case{90, {100, 0, 0, 0}},
                        Case{180, {100, 100, 0, 0}}, Case{330, {100, 100, 100, 67}}}) {
    OrbitaneStreamVuchip5 stream(1, 128, 128, false, 0, nullptr);
    stream.SetScale(1, 1);
    OverlayRaster::FillSector(stream, 128, 128, 0, 0, c.angle, &disc);
    const std::array<int, 4> count = quarters(stream);
    for (int q = 0; q < 4; ++q) {
      EXPECT_NEAR(100.0 * count[q] / whole[q], c.percent[q], 3.0) << c.angle << " quarter " << q;
    }
  }
}

// Extreme coordinates never write outside the buffer, never read outside an image, and leave UBSan silent.
TEST(OverlayRaster, ExtremeCoordinatesStayInsideTheBuffer) {
  const std::vector<uint8_t> image(12544, 3);
  const std::vector<uint8_t> small(10, 1);  // shorter than the blit asks for
  // Holds both ends of the int range and the last inner and first outer column (63, 64) and row
  // (47, 48). Every pair is tried, upright and turned.
  const int64_t values[] = {INT_MIN, INT_MIN / 2, -100000, -1, 0, 1, 63, 64, 47, 48, 100000, INT_MAX / 2, INT_MAX};
  for (int rotation : {0, 90}) {
    GuardedStream stream(64, 48, rotation);
    stream.SetScale(7, 3);
    for (int64_t a : values) {
      for (int64_t b : values) {
        OverlayRaster::DrawLine(stream, 64, 48, a, b, b, a, 6);
        OverlayRaster::DrawLine(stream, 64, 48, a, 10, b, 10, 6);
        OverlayRaster::DrawLine(stream, 64, 48, 10, a, 10, b, 6);
        OverlayRaster::BlitImage(stream, 64, 48, a, b, 52, 23, &image, -17, -42);
        OverlayRaster::BlitImage(stream, 64, 48, 0, 0, 52, 23, &small, int(a % 100), int(b % 100));
        OverlayRaster::BlitIndexed(stream, a, b, &image);
        OverlayRaster::FillSector(stream, 64, 48, a, b, 200, &image);
        OverlayRaster::DrawText(stream, 64, 48, a, b, "Lane 7\x01\xff", 6, true);
      }
    }
    EXPECT_TRUE(stream.GuardsIntact());
    EXPECT_EQ(stream.Outside(), 0);
    // Shows that the sweep drew something; without any writes the two checks above would hold
    // trivially.
    EXPECT_GT(stream.Written(), 0);
  }
  // A line to INT_MAX steps only across the buffer: one main pixel and four outline tries per column at most.
  GuardedStream stream(64, 48);
  stream.SetScale(1, 1);
  OverlayRaster::DrawLine(stream, 64, 48, 0, 0, INT_MAX, INT_MAX - 5, 6);
  EXPECT_LE(stream.Written(), 5 * 66);
}

TEST(OverlayRaster, SeededRandomSweepStaysInside) {
  // The fixed seed repeats a run on one compiler and library; elsewhere the distributions and the
  // order of argument evaluation may give other values.
  std::mt19937 random(20240131);
  std::uniform_int_distribution<int> pick(0, 5);
  std::uniform_int_distribution<int64_t> anyInt(INT_MIN, INT_MAX);
  std::uniform_int_distribution<int64_t> near(-200, 300);
  // A third of the coordinates come from the whole int range, the rest from near the buffer, where
  // clipping and drawing mix.
  auto coordinate = [&] { return pick(random) < 2 ? anyInt(random) : near(random); };
  const std::vector<uint8_t> image(12544, 4);
  for (int round = 0; round < 40; ++round) {
    // The masks turn negative picks into usable ones: widths are 16 to 271, heights 16 to 143, and
    // both parts of the scale 1 to 16, so its denominator can't be 0.
    const int width = 16 + static_cast<int>(near(random) & 255);
    const int height = 16 + static_cast<int>(near(random) & 127);
    GuardedStream stream(width, height, pick(random) < 3 ? 0 : 270);
    stream.SetScale(1 + (near(random) & 15), 1 + (near(random) & 15));
    const int a = 1 + static_cast<int>(near(random) & 511);
    const int b = 1 + static_cast<int>(near(random) & 511);
    for (int i = 0; i < 50; ++i) {
      OverlayRaster::DrawLine(stream, a, b, coordinate(), coordinate(), coordinate(), coordinate(), 6);
      OverlayRaster::BlitImage(stream, a, b, coordinate(), coordinate(), 20, 23, &image, -15, 15);
      OverlayRaster::BlitIndexed(stream, coordinate(), coordinate(), &image);
      OverlayRaster::FillSector(stream, a, b, coordinate(), coordinate(), int(near(random)), &image);
      OverlayRaster::DrawText(stream, a, b, coordinate(), coordinate(), "ABC xyz", 6, pick(random) < 3);
    }
    ASSERT_TRUE(stream.GuardsIntact()) << round;
    ASSERT_EQ(stream.Outside(), 0) << round;
  }
}

TEST(OverlayRaster, Vuchip6WritesLumaAndMeanChroma) {
  OrbitaneStreamVuchip6 stream(1, 32, 32, false, 0, nullptr);
  // The first 32 * 32 bytes are luma; after them, pixel 2, 2 has its chroma in row 2 / 2 = 1 at
  // bytes 2 and 3. Blue gives 29, 255 and 108, as the division cuts -20.6 to -20.
  const size_t area = 32 * 32;
  EXPECT_EQ(stream.Picture()[area], 128);
  stream.PutPixel(2, 2, 15, true);  // pure blue
  EXPECT_EQ(stream.Picture()[2 * 32 + 2], (114 * 255) / 1000);
  EXPECT_EQ(stream.Picture()[area + 1 * 32 + 2], (500 * 255) / 1000 + 128);
  EXPECT_EQ(stream.Picture()[area + 1 * 32 + 3], (-81 * 255) / 1000 + 128);
  stream.PutPixel(3, 2, 14, true);  // black: the pair is the mean of both drawn pixels
  EXPECT_EQ(stream.Picture()[area + 1 * 32 + 2], ((500 * 255) / 1000 + 128 + 128) / 2);
  stream.PutPixel(3, 2, 7, false);  // 14 is not kept from an outline
  EXPECT_EQ(stream.IndexAt(3, 2), 7);
  stream.PutPixel(3, 2, 12, false);  // and an outline is kept under what comes without overwrite
  EXPECT_EQ(stream.IndexAt(3, 2), 7);
}

TEST(OverlayRaster, FontKeepsItsCellFormWithOutlines) {
  const char* const letterA[12] = {"...oo...", "..o##o..", ".o#oo#o.", ".o#oo#o.", ".o#oo#o.", ".o####o.",
                                   "o#oooo#o", "o#o..o#o", "o#o..o#o", "o#o..o#o", ".o....o.", "........"};
  const uint8_t* glyph = OverlayFont::Glyph('A');
  ASSERT_NE(glyph, nullptr);
  for (int row = 0; row < 12; ++row) {
    std::string cells;
    for (int column = 0; column < 8; ++column) cells += ".#o"[glyph[row * 8 + column]];
    EXPECT_EQ(cells, letterA[row]) << "row " << row;
  }
  // Blank codes, a checkered block, every printable glyph outlined, nothing outside 32 to 159.
  for (int code : {32, 123, 124, 125, 128, 159}) {
    const uint8_t* blank = OverlayFont::Glyph(code);
    EXPECT_EQ(std::count(blank, blank + 96, 0), 96) << code;
  }
  const uint8_t* block = OverlayFont::Glyph(127);
  EXPECT_EQ(std::count(block, block + 96, 1), 48);
  for (int code = 33; code < 123; ++code) {
    const uint8_t* g = OverlayFont::Glyph(code);
    EXPECT_GT(std::count(g, g + 96, 1), 0) << code;
    EXPECT_GT(std::count(g, g + 96, 2), 0) << code;
  }
  // A code outside the table gives a null pointer and not a blank cell, so a caller has to test
  // the result before reading.
  EXPECT_EQ(OverlayFont::Glyph(31), nullptr);
  EXPECT_EQ(OverlayFont::Glyph(160), nullptr);
}
