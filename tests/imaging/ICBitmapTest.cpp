/*
 * Drives ICBitmap with pixel blocks, .bmp files, image records and typed windows, and checks the
 * stored bytes rather than trusting a read back alone. The file tests write their inputs into a
 * temporary folder owned by the fixture, and ForeignBmp builds those inputs byte by byte so that
 * loading is judged independently of SaveBmp. Two layout rules shape most expectations: widths are
 * rounded up to a multiple of 4 pixels, and picture row 0 is the last row in memory.
 */
#include "imaging/ICBitmap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FenetreLogRecorder.h"
#include "ImageTestRecords.h"
#include "TempRoot.h"
#include "imaging/ICFenetre.h"
#include "imaging/PackedDib.h"
#include "imaging/VN_OBJET2.h"

namespace {

using Bytes = std::vector<unsigned char>;

using ImageTestRecords::Record;

// A file that cannot be opened and an empty file both give an empty vector, so callers check the
// size before they index into the result.
Bytes ReadFile(const std::string& path) {
  Bytes bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  // An int, because a byte 0xFF stored in a char could not be told from EOF and would end the
  // reading early.
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
  std::fclose(f);
  return bytes;
}

// A failed ASSERT leaves only this helper: the test is marked as failed, but its caller carries
// on. Such an assertion also requires a function returning void.
void WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Writes the lowest byte first, the order .bmp headers use. The four bytes must already exist in
// the vector, which is not grown here.
void PutU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A .bmp file as other tools write it: rows padded to 4 bytes, bottom-up, value of (row, column, channel)
// = picture row * 40 + column * 3 + channel.
Bytes ForeignBmp(int width, int height, int bitCount) {
  const int bpp = bitCount / 8;
  // Rounds the row up to 4 bytes: 5 pixels of 24 bits take 15 bytes and a stride of 16; 1 pixel of
  // 8 bits takes a stride of 4.
  const int stride = (width * bpp + 3) / 4 * 4;
  const int palette = bitCount == 8 ? 1024 : 0;
  // The palette of an 8-bit file keeps this filler too, since nothing below writes it.
  Bytes file(14 + 40 + palette + static_cast<size_t>(stride) * height, 0xEE);  // padding bytes 0xEE
  file[0] = 'B';
  file[1] = 'M';
  PutU32(file, 2, static_cast<uint32_t>(file.size()));
  PutU32(file, 6, 0);
  PutU32(file, 10, 14 + 40 + palette);
  PutU32(file, 14, 40);
  PutU32(file, 18, width);
  PutU32(file, 22, height);
  file[26] = 1;
  file[27] = 0;
  file[28] = static_cast<unsigned char>(bitCount);
  file[29] = 0;
  for (size_t at = 30; at < 54; at += 4) PutU32(file, at, 0);
  for (int r = 0; r < height; ++r) {
    // Picture row 0 goes to the last stored row: with height 3 it starts 2 strides after the pixel
    // offset.
    unsigned char* row = &file[14 + 40 + palette + static_cast<size_t>(height - 1 - r) * stride];
    // k counts bytes across the row, so column and channel are already combined in it; at 8 bits
    // it is simply the column.
    for (int k = 0; k < width * bpp; ++k) row[k] = static_cast<unsigned char>(r * 40 + k);
  }
  return file;
}

// GoogleTest builds a new fixture for each test, so every test has its own TempRoot and files of
// the same name do not meet.
class ICBitmapFiles : public ::testing::Test {
 protected:
  std::string Path(const char* name) { return root_.Path() + "/" + name; }
  TempRoot root_;
};

TEST(ICBitmap, CreateRoundsTheWidthAndStoresRowsBottomUp) {
  const unsigned char pixels[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::unique_ptr<ICBitmap> b(CBITMAP_CreateBitmap(2, 5, 8, pixels));
  ASSERT_TRUE(b);
  EXPECT_EQ(8, b->GetWidth());
  EXPECT_EQ(2, b->GetHeight());
  // 8 columns by 2 rows: the rounded width counts, not the 5 columns passed in.
  EXPECT_EQ(16, DIBImageSize(b->GetDIB()));
  EXPECT_EQ(40 + 1024 + 16, b->GetTotalSize());
  EXPECT_EQ(40 + 1024, b->GetBitsOffset());
  const unsigned char* bits = DIBBits(b->GetDIB());
  // Only the 5 given columns are compared; columns 5 to 7 are there for the rounding.
  EXPECT_EQ(0, std::memcmp(pixels, bits + 8, 5)) << "picture row 0 is bitmap row 1";
  EXPECT_EQ(0, std::memcmp(pixels + 5, bits, 5));
  const unsigned char* palette = b->GetDIB() + 40;
  // Palette entries take 4 bytes, so entry 127 starts at 508 and holds its own index three times,
  // then a zero.
  EXPECT_EQ(0, std::memcmp("\x7F\x7F\x7F\0", palette + 4 * 127, 4)) << "grey ramp";

  TempRoot root;  // the refusal is written to the event log
  EXPECT_EQ(nullptr, CBITMAP_CreateBitmap(2, 5, 16, pixels));
}

TEST(ICBitmap, FloatMatrixReadBackIsReportedAsMissing) {
  ICBitmap b(2, 4, 8, nullptr);
  auto window = std::make_unique<ICFenetre<float>>();
  window->init(2, 4);
  window->Fill(7.0f);
  FenetreLogRecorder log;
  EXPECT_EQ(0, b.GetCFenetreFloat(*window));
  EXPECT_EQ(log.Only(), "ICBitmap::GetCFenetreFloat(CFenetreFloat &fc) => NOT IMPLEMENTED");
  EXPECT_EQ(7.0f, window->GetPixel(1, 3));
}

TEST(ICBitmap, DeletingThroughTheInterfaceReleasesTheBitmap) {
  VN_Image::CBitmap* b = CBITMAP_CreateBitmap(4, 4, 24, nullptr);
  ASSERT_NE(nullptr, b);
  delete b;  // the sanitizer reports a leak or a size mismatch without a virtual destructor
}

TEST_F(ICBitmapFiles, SavedFileHasHeadersPaletteAndRows) {
  const unsigned char pixels[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ICBitmap b(2, 5, 8, pixels);
  ASSERT_EQ(1, b.SaveBmp(Path("a.bmp").c_str()));
  const Bytes file = ReadFile(Path("a.bmp"));
  ASSERT_EQ(14u + 40 + 1024 + 16, file.size());
  EXPECT_EQ('B', file[0]);
  EXPECT_EQ('M', file[1]);
  // The pixel offset in the file is 14 + 40 + 1024 = 1078.
  EXPECT_EQ(1078u, file[10] | file[11] << 8);
  // Two bytes of the size field are enough here, as the file has 1094 bytes.
  EXPECT_EQ(file.size(), static_cast<size_t>(file[2] | file[3] << 8));
  EXPECT_EQ(0, b.SaveBmp(Path("no/such/folder.bmp").c_str()));
}

struct OddCase {
  int width;
  int bitCount;
};

// GoogleTest prints parameters through this operator, so a failure names the width and depth
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const OddCase& c) {
  return out << "width " << c.width << " bits " << c.bitCount;
}

class ICBitmapOddWidths : public ICBitmapFiles, public ::testing::WithParamInterface<OddCase> {};

TEST_P(ICBitmapOddWidths, PaddedFileLoadsStraightAndRoundTrips) {
  const OddCase c = GetParam();
  const int height = 3;
  const int bpp = c.bitCount / 8;
  WriteFile(Path("in.bmp"), ForeignBmp(c.width, height, c.bitCount));
  ICBitmap b;
  ASSERT_EQ(1, b.LoadBmp(Path("in.bmp").c_str()));
  EXPECT_EQ(RoundUp4(c.width), b.GetWidth());
  EXPECT_EQ(c.bitCount, b.GetBitCount());
  Record loaded(b.ToObjet());
  ASSERT_TRUE(loaded);
  // Only the columns the file really had are compared. The record's rows are longer than the
  // file's: at width 5 and 24 bits, 15 bytes are checked in each record row of 8 * 3 = 24, while
  // the file's stride was 16.
  for (int r = 0; r < height; ++r)
    for (int k = 0; k < c.width * bpp; ++k)
      ASSERT_EQ(static_cast<unsigned char>(r * 40 + k), ObjetData(loaded.get())[r * b.GetWidth() * bpp + k])
          << "row " << r << " byte " << k;

  // The loaded width is already a multiple of 4, so a second trip must change nothing and the
  // whole data is compared, added columns included.
  ASSERT_EQ(1, b.SaveBmp(Path("out.bmp").c_str()));
  ICBitmap again;
  ASSERT_EQ(1, again.LoadBmp(Path("out.bmp").c_str()));
  Record reloaded(again.ToObjet());
  ASSERT_TRUE(reloaded);
  ASSERT_EQ(ObjetLength(loaded.get()), ObjetLength(reloaded.get()));
  EXPECT_EQ(0, std::memcmp(ObjetData(loaded.get()), ObjetData(reloaded.get()), ObjetLength(loaded.get())));

  Record viaRecord(VN_CreateFromBitmap(Path("in.bmp").c_str()));
  ASSERT_TRUE(viaRecord);
  EXPECT_EQ(height, viaRecord->height);
}

INSTANTIATE_TEST_SUITE_P(Widths, ICBitmapOddWidths,
                         ::testing::Values(OddCase{1, 8}, OddCase{5, 8}, OddCase{7, 8}, OddCase{1, 24},
                                           OddCase{3, 24}, OddCase{5, 24}));

// Each case starts from a valid file and spoils one thing. The same bitmap object is used
// throughout, so a refused load that had already replaced its size, depth or pixels would show at
// once.
TEST_F(ICBitmapFiles, BadFilesAreRefusedAndTheHeldBitmapKept) {
  // 5 pixels of 24 bits give a stride of 16, so the file is 54 + 3 * 16 = 102 bytes. Claiming a
  // height of 4 would need 64 bytes of rows where only 48 exist.
  const Bytes good = ForeignBmp(5, 3, 24);
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    size_t size;
  } cases[] = {
      {"cut in the rows", 0, 'B', good.size() - 1},
      {"cut in the info header", 0, 'B', 30},
      {"pixel offset beyond the file", 10, 5000, good.size()},
      {"height beyond the file", 22, 4, good.size()},
      {"huge width", 18, 0x7FFFFFFF, good.size()},
      {"negative height", 22, 0xFFFFFFFD, good.size()},
      {"16 bits", 28, 16, good.size()},
      {"compressed", 30, 1, good.size()},
      {"not BM", 0, 'X', good.size()},
  };
  const unsigned char pixels[4] = {9, 8, 7, 6};
  ICBitmap b(1, 4, 8, pixels);
  for (const Case& c : cases) {
    Bytes bad(good.begin(), good.begin() + c.size);
    // Offset 0 replaces just the first byte; a 32-bit write there would also wipe the 'M'. With
    // the value 'B' the byte stays as it was, and only the shortened size matters.
    if (c.offset == 0) {
      bad[0] = static_cast<unsigned char>(c.value);
    } else {
      PutU32(bad, c.offset, c.value);
    }
    WriteFile(Path("bad.bmp"), bad);
    EXPECT_EQ(0, b.LoadBmp(Path("bad.bmp").c_str())) << c.what;
    EXPECT_EQ(4, b.GetWidth()) << c.what;
    EXPECT_EQ(8, b.GetBitCount()) << c.what;
    EXPECT_EQ(0, std::memcmp(pixels, DIBBits(b.GetDIB()), 4)) << c.what;
  }
  EXPECT_EQ(0, b.LoadBmp(Path("missing.bmp").c_str()));
  // Relies on the loop above having left its last case, the one that does not begin with BM, in
  // bad.bmp.
  EXPECT_EQ(nullptr, VN_CreateFromBitmap(Path("bad.bmp").c_str()));
}

// Puts five values in turn into each header byte after the BM signature, 52 * 5 = 260 files.
// Either outcome of the load is accepted, but a bitmap that does load must also convert to a
// record. A stray read has no assertion of its own: it shows as a crash or through a memory
// checker.
TEST_F(ICBitmapFiles, DamagedHeadersNeverReadOutsideTheFile) {
  const Bytes good = ForeignBmp(7, 5, 24);
  for (size_t at = 2; at < 54; ++at) {
    for (unsigned char value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      Bytes damaged = good;
      damaged[at] = value;
      WriteFile(Path("damaged.bmp"), damaged);
      ICBitmap b;
      if (b.LoadBmp(Path("damaged.bmp").c_str()) == 1) {
        Record picture(b.ToObjet());
        ASSERT_TRUE(picture) << "byte " << at;
      }
    }
  }
}

TEST(ICBitmap, DrawLinePaintsEveryPointInsideIncludingRowAndColumnZero) {
  // Counts pixels holding the colour in reverse of its initializer, 30, 20, 10. Stepping by 3 over
  // the whole image works because the widths used here leave no padding: 12 * 3 = 36 bytes.
  auto painted = [](ICBitmap& b) {
    int n = 0;
    const unsigned char* bits = DIBBits(b.GetDIB());
    for (int i = 0; i < DIBImageSize(b.GetDIB()); i += 3)
      if (bits[i] == 30 && bits[i + 1] == 20 && bits[i + 2] == 10) ++n;
    return n;
  };
  const BitmapColour colour{10, 20, 30};
  struct Case {
    // Both end points count, in either direction: columns 0 to 9 give 10 points, and so do rows 9
    // to 0. Points outside are dropped one by one: rows -5 to 5 leave rows 0 to 5, which is 6.
    int r0, c0, r1, c1, points;
  } cases[] = {{1, 1, 4, 2, 4}, {0, 0, 0, 9, 10}, {9, 0, 0, 0, 10}, {-5, 3, 5, 3, 6}, {20, 20, 30, 30, 0}};
  for (const Case& c : cases) {
    ICBitmap b(12, 12, 24, nullptr);
    b.DrawLine(c.r0, c.c0, c.r1, c.c1, colour);
    EXPECT_EQ(c.points, painted(b)) << c.r0 << "," << c.c0 << " to " << c.r1 << "," << c.c1;
  }
  ICBitmap b(12, 12, 24, nullptr);
  b.DrawLine(1, 1, 4, 2, colour);
  const unsigned char* bits = DIBBits(b.GetDIB());
  const int rowBytes = 36;
  // DrawLine's rows are the rows in memory, so row 1 lies one row above the bottom of the picture.
  // The column moves by 1 over 3 rows, which rounds to columns 1, 1, 2, 2.
  EXPECT_EQ(30, bits[1 * rowBytes + 1 * 3]);
  EXPECT_EQ(30, bits[2 * rowBytes + 1 * 3]);
  EXPECT_EQ(30, bits[3 * rowBytes + 2 * 3]);
  EXPECT_EQ(30, bits[4 * rowBytes + 2 * 3]);

  ICBitmap marked(40, 40, 24, nullptr);
  marked.DrawMark(2, 3);
  // Pixels are counted, not strokes, so a point shared by two of the lines adds only one.
  int red = 0;
  for (int i = 0; i < DIBImageSize(marked.GetDIB()); i += 3)
    if (DIBBits(marked.GetDIB())[i + 2] == 255) ++red;
  EXPECT_EQ(31 + 5 + 5, red) << "three lines from one point";

  ICBitmap grey(4, 4, 8, nullptr);
  grey.DrawLine(0, 0, 3, 3, colour);
  grey.DrawMark(0, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0, DIBBits(grey.GetDIB())[i]) << "8-bit bitmaps are not drawn on";
}

// The last argument of FromObjet selects colour (1) or grey (0) and must suit the bitmap's depth.
// A colour record may therefore enter an 8-bit bitmap as grey, but not a 24-bit one.
TEST(ICBitmap, RecordsGoInAndComeOutInTheirOrder) {
  Record rgb(AllocateImage(2, 3, 3, 0));
  for (int i = 0; i < 18; ++i) ObjetData(rgb.get())[i] = static_cast<unsigned char>(i + 1);
  ICBitmap colour(2, 3, 24, nullptr);
  ASSERT_EQ(1, colour.FromObjet(rgb.get(), 1));
  Record out(colour.ToObjet());
  ASSERT_TRUE(out);
  // The record comes out 4 wide although 3 columns went in, because the bitmap had rounded its
  // width.
  EXPECT_EQ(4, out->width);
  EXPECT_EQ(0, std::memcmp("\3\2\1\6\5\4", ObjetData(out.get()), 6)) << "blue, green, red";
  EXPECT_EQ(0, rgb->swapped) << "the caller's record is not swapped";

  ICBitmap grey(2, 3, 8, nullptr);
  ASSERT_EQ(1, grey.FromObjet(rgb.get(), 0));
  EXPECT_EQ(0, colour.FromObjet(rgb.get(), 0)) << "grey into a 24-bit bitmap";
  ICBitmap small(1, 3, 24, nullptr);
  EXPECT_EQ(0, small.FromObjet(rgb.get(), 1)) << "record taller than the bitmap";
}

TEST(ICBitmap, WindowsAreCopiedWithTheirOffsetsAndLimits) {
  std::unique_ptr<ICFenetre<Fixed_t>> fixed(CFENETREFRACT16_Create(1, 3));
  ASSERT_TRUE(fixed);
  *fixed->GetPixelPtr(0, 0) = Fixed_t(0x3FFFF);
  *fixed->GetPixelPtr(0, 1) = Fixed_t(0x40000);
  *fixed->GetPixelPtr(0, 2) = Fixed_t(-5);
  ICBitmap b(4, 4, 8, nullptr);
  // Whole grey levels are kept and limited to 0..255: 0x3FFFF is just under 256.0 and gives 255,
  // 0x40000 is 256.0 and is limited to 255, and -5 gives 0.
  ASSERT_EQ(1, b.PutICFenetreFixed(fixed.get(), 1, 1));
  const unsigned char* pictureRow1 = DIBBits(b.GetDIB()) + 2 * 4;  // counted from the top for Fixed_t
  EXPECT_EQ(0, std::memcmp("\0\xFF\xFF\0", pictureRow1, 4));
  // Three columns starting at column 2 would need a width of 5, and the bitmap has 4.
  EXPECT_EQ(0, b.PutICFenetreFixed(fixed.get(), 1, 2)) << "does not fit at that column";

  std::unique_ptr<ICFenetre<int>> ints(CFENETREINT_Create(1, 2));
  *ints->GetPixelPtr(0, 0) = 300;
  *ints->GetPixelPtr(0, 1) = -4;
  ICBitmap c(4, 4, 8, nullptr);
  // This call limits values, so 300 becomes 255 and -4 becomes 0. PutCFenetreInt below keeps the
  // low byte instead: 300 is 0x12C and leaves 0x2C, -4 leaves 0xFC.
  ASSERT_EQ(1, c.PutICFenetreInt(ints.get(), 1, 0));
  const unsigned char* pictureRow2 = DIBBits(c.GetDIB()) + 1 * 4;  // counted from the bottom
  EXPECT_EQ(0, std::memcmp("\xFF\0", pictureRow2, 2));
  ASSERT_EQ(1, c.PutCFenetreInt(*ints));
  EXPECT_EQ(0, std::memcmp("\x2C\xFC", DIBBits(c.GetDIB()), 2)) << "low bytes, bottom row";
  ICBitmap colour(4, 4, 24, nullptr);
  EXPECT_EQ(0, colour.PutCFenetreInt(*ints));

  std::unique_ptr<ICFenetre<float>> floats(new ICFenetre<float>());
  floats->init(1, 3);
  *floats->GetPixelPtr(0, 0) = 300.7f;
  *floats->GetPixelPtr(0, 1) = -3.0f;
  *floats->GetPixelPtr(0, 2) = 12.9f;
  ICBitmap d(2, 4, 8, nullptr);
  ASSERT_EQ(1, d.PutCFenetreFloat(*floats));
  EXPECT_EQ(0, std::memcmp("\xFF\0\x0C", DIBBits(d.GetDIB()), 3)) << "limited and truncated, bottom row";
  ICBitmap empty;
  EXPECT_EQ(0, empty.PutCFenetreFloat(*floats)) << "larger than the bitmap";
}

TEST(ICBitmap, ExtractFillsOutsidePositionsWithZero) {
  Record grey(AllocateImage(4, 4, 1, 0));
  for (int i = 0; i < 16; ++i) ObjetData(grey.get())[i] = static_cast<unsigned char>(i + 1);
  // Takes 3 rows by 4 columns from row -1, column 2. Row -1 is all zeros, row 0 gives 3 and 4 from
  // columns 2 and 3, and columns 4 and 5 lie outside and give zeros.
  std::unique_ptr<ICBitmap> b(CBITMAP_ExtractBitmap(grey.get(), -1, 2, 3, 4));
  ASSERT_TRUE(b);
  Record picture(b->ToObjet());
  ASSERT_TRUE(picture);
  const unsigned char expected[12] = {0, 0, 0, 0, 3, 4, 0, 0, 7, 8, 0, 0};
  EXPECT_EQ(0, std::memcmp(expected, ObjetData(picture.get()), 12));
}

}  // namespace
