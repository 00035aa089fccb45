/*
 * Checks packed bitmaps and their conversion to and from image records. Records hold rows back to
 * back, while a bitmap rounds its width up to a multiple of 4, so much of the checking is about
 * strides, padding and sizes. Other tests cover header completion, enlargement by two and the
 * refusal of pixels that do not match the bitmap.
 */
#include "imaging/PackedDib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ImageTestRecords.h"
#include "imaging/VN_OBJET2.h"

namespace {

using ImageTestRecords::Counting;
using ImageTestRecords::Dib;
using ImageTestRecords::Record;

TEST(PackedDib, RecordsTravelThroughBitmapsAndBack) {
  struct Case {
    int width, bpp;
  } cases[] = {{4, 1}, {8, 3}, {3, 1}, {5, 3}};
  for (const Case& c : cases) {
    Record source = Counting(3, c.width, c.bpp);
    source->reduction = 2;
    source->aux[3] = 5;
    Dib bitmap(ObjetToDIB(source.get()));
    ASSERT_TRUE(bitmap) << c.width;
    EXPECT_EQ(c.bpp * 8, ReadDibHeader(bitmap.get()).bitCount);
    // The header stores the rounded width, not the original one, so a 3-pixel record comes back 4
    // pixels wide.
    EXPECT_EQ(RoundUp4(c.width), ReadDibHeader(bitmap.get()).width);

    Record back(ObjetFromDIB(bitmap.get()));
    ASSERT_TRUE(back);
    // The reduction of 2 does not survive a trip through a plain bitmap, whereas the wrapped
    // record below keeps it along with aux.
    EXPECT_EQ(0, back->reduction);
    // Rows are compared one at a time because the strides differ: at width 5 with 3 bytes per
    // pixel, row 1 starts at byte 15 in the source and at byte 24 in the result.
    const int rowBytes = c.width * c.bpp;
    for (int r = 0; r < 3; ++r)
      EXPECT_EQ(0, std::memcmp(ObjetData(source.get()) + r * rowBytes,
                               ObjetData(back.get()) + r * RoundUp4(c.width) * c.bpp, rowBytes))
          << "width " << c.width << " row " << r;

    Record wrapped(ObjetToBitmapObjet(source.get()));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(VN_OBJET_BITMAP, wrapped->kind);
    EXPECT_EQ(2, wrapped->reduction);
    EXPECT_EQ(5, wrapped->aux[3]);
    EXPECT_FALSE(VN_IsCompressedImage(wrapped.get()));
    Dib unwrapped(ObjetToDIB(wrapped.get()));
    ASSERT_TRUE(unwrapped);
    // Unwrapping must give the same bytes as the direct conversion, header included.
    EXPECT_EQ(0, std::memcmp(bitmap.get(), unwrapped.get(), DIBTotalSize(bitmap.get())));

    Record flat(DIBToObjet(bitmap.get()));
    ASSERT_TRUE(flat);
    EXPECT_EQ(DIBImageSize(bitmap.get()), ObjetLength(flat.get()));
    EXPECT_EQ(0, std::memcmp(ObjetData(back.get()), ObjetData(flat.get()), ObjetLength(flat.get())));
  }
  // Records with two bytes per pixel and JPEG records have no bitmap form here, so the result is
  // null.
  Record twoBytes = Counting(2, 2, 2);
  EXPECT_EQ(nullptr, ObjetToDIB(twoBytes.get()));
  const unsigned char bytes[3] = {1, 2, 3};
  Record jpeg(VN_CreateImageJpegFromBuffer(1, 1, 1, 0, 3, bytes));
  EXPECT_EQ(nullptr, ObjetToDIB(jpeg.get()));
  EXPECT_EQ(nullptr, ObjetToBitmapObjet(jpeg.get()));
}

// Rows of a width that is not a multiple of 4 are padded; the padding is zero, never what the block held before.
TEST(PackedDib, RowPaddingOfABitmapFromPixelsIsZero) {
  struct Case {
    int width, bpp;
  } cases[] = {{3, 1}, {5, 3}, {6, 1}, {1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + " bpp " + std::to_string(c.bpp));
    const int rows = 4;
    const std::vector<unsigned char> pixels(static_cast<size_t>(rows * c.width * c.bpp), 0x55);
    // Leave a dirty block of the same size for the allocator to hand back.
    Dib dirty(CreateDIB(rows, RoundUp4(c.width), c.bpp * 8));
    ASSERT_TRUE(dirty);
    std::memset(DIBBits(dirty.get()), 0xA7, DIBImageSize(dirty.get()));
    dirty.reset();
    Dib bitmap(CreateDIBFromPixels(rows, c.width, c.bpp * 8, pixels.data()));
    ASSERT_TRUE(bitmap);
    // For width 5 and 3 bytes per pixel a row takes 8 x 3 = 24 bytes, of which 15 are pixels and 9
    // must be zero.
    const int rowBytes = DIBRowBytes(RoundUp4(c.width), c.bpp * 8);
    const unsigned char* bits = DIBBits(bitmap.get());
    for (int r = 0; r < rows; ++r) {
      for (int b = 0; b < rowBytes; ++b) {
        ASSERT_EQ(b < c.width * c.bpp ? 0x55 : 0, bits[r * rowBytes + b]) << "row " << r << " byte " << b;
      }
    }
  }
}

TEST(PackedDib, HeaderCompletionAndEnlargement) {
  Dib header(CreateDIBHeader(3, 5, 8));
  ASSERT_TRUE(header);
  DibHeader h = ReadDibHeader(header.get());
  // This size rounds each row, 5 bytes to 8, for 3 rows. The size filled in by LockBitmapInfo
  // below rounds the whole image once, 15 bytes to 16, so the two differ.
  EXPECT_EQ(24u, h.imageSize);
  EXPECT_EQ(256u, h.coloursUsed);
  // Zero in these two fields makes LockBitmapInfo work them out and write them into the header.
  h.imageSize = 0;
  h.coloursUsed = 0;
  WriteDibHeader(h, header.get());
  unsigned char* locked = nullptr;
  EXPECT_EQ(1, LockBitmapInfo(header.get(), &locked));
  // The locked pointer is the bitmap itself, not a copy, so it must not be freed separately.
  EXPECT_EQ(header.get(), locked);
  EXPECT_EQ(16u, ReadDibHeader(header.get()).imageSize);  // (8 x 5 x 3 + 31) / 32 x 4
  EXPECT_EQ(256u, ReadDibHeader(header.get()).coloursUsed);
  EXPECT_EQ(0, LockBitmapInfo(nullptr, &locked));

  const unsigned char pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Dib small(CreateDIBFromPixels(2, 4, 8, pixels));
  Dib big(VN_BitmapAgrandissementx2(small.get()));
  ASSERT_TRUE(big);
  EXPECT_EQ(8, ReadDibHeader(big.get()).width);
  EXPECT_EQ(4, ReadDibHeader(big.get()).height);
  const unsigned char* bits = DIBBits(big.get());
  const unsigned char topRows[8] = {1, 1, 2, 2, 3, 3, 4, 4};
  EXPECT_EQ(0, std::memcmp(topRows, bits + 3 * 8, 8));  // picture row 0 is bitmap row 3 ...
  EXPECT_EQ(0, std::memcmp(topRows, bits + 2 * 8, 8));  // ... and 2
}

TEST(PackedDib, SetBitsRefusesWhatDoesNotFit) {
  // 48 bytes cover the largest request below, even with rows of 5 pixels padded to 8: 2 x 8 x 3.
  const unsigned char pixels[48] = {};
  Dib bitmap(CreateDIB(2, 4, 24));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(1, SetDIBBits(bitmap.get(), 2, 4, 24, pixels));
  EXPECT_EQ(0, SetDIBBits(bitmap.get(), 3, 4, 24, pixels)) << "more rows than the bitmap";
  EXPECT_EQ(0, SetDIBBits(bitmap.get(), 2, 5, 24, pixels)) << "wider than the bitmap";
  EXPECT_EQ(0, SetDIBBits(bitmap.get(), 2, 4, 8, pixels)) << "other bit count";
  EXPECT_EQ(nullptr, CreateDIB(2, 4, 16));
}

}  // namespace
