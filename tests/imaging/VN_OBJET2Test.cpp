/*
 * Checks image records, each a 40-byte header followed directly by raw pixels or a JPEG stream.
 * The tests go from allocation and the stored byte layout through copying, resizing, colour
 * conversion and brightness to JPEG compression and back. Functions that make a record return a
 * new one, or null when the input cannot be used, so most tests check the result before reading
 * it. The JPEG tests share a fixture that gives each of them its own root directory.
 */
#include "imaging/VN_OBJET2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ImageTestRecords.h"
#include "JpegTestImages.h"
#include "TempRoot.h"

namespace {

using ImageTestRecords::Counting;
using ImageTestRecords::Record;

// Rows have no padding, so the stride is width times bytes per pixel. In a colour record 9 pixels
// wide, row 4 column 6 starts at (4 x 9 + 6) x 3 = 126.
const unsigned char* Pixel(const VN_OBJET2* r, int row, int column) {
  return ObjetData(r) + (static_cast<size_t>(row) * r->width + column) * ObjetBytesPerPixel(r);
}

// Reads a little-endian value byte by byte, whatever the alignment. The top byte is made unsigned
// before the shift, since 0x80 << 24 does not fit a signed int.
uint32_t U32At(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

TEST(VN_OBJET2, AllocateImageDescribesItsPixels) {
  Record r(AllocateImage(240, 320, 1, 0));
  ASSERT_TRUE(r);
  EXPECT_EQ(240 * 320, ObjetLength(r.get()));
  EXPECT_EQ(240 * 320 + 40, ObjetTotalSize(r.get()));
  EXPECT_EQ(1, ObjetReduction(r.get()));
  EXPECT_EQ(VN_OBJET_RAW, ObjetKind(r.get()));
  EXPECT_EQ(1, ObjetBytesPerPixel(r.get()));
  EXPECT_EQ(reinterpret_cast<unsigned char*>(r.get()) + 40, ObjetData(r.get()));
  EXPECT_EQ(nullptr, AllocateImage(-1, 5, 1, 0));
  // The 30,000,000,000 bytes this would need do not fit a 32-bit length.
  EXPECT_EQ(nullptr, AllocateImage(100000, 100000, 3, 0));

  // FreeObjet takes the address of the pointer: it returns 0 when there is nothing to free,
  // otherwise 1 after setting the caller's pointer to null.
  VN_OBJET2* none = nullptr;
  EXPECT_EQ(0, FreeObjet(&none));
  VN_OBJET2* one = AllocateObjet(4);
  EXPECT_EQ(1, FreeObjet(&one));
  EXPECT_EQ(nullptr, one);
}

TEST(VN_OBJET2, StoredHeaderIsWrittenFieldByFieldAndReadBack) {
  Record r = Counting(3, 5, 3);
  r->swapped = 1;
  r->reduction = 4;
  std::memcpy(r->fourCC, "jp2k", 4);
  const uint8_t aux[4] = {0x11, 0x22, 0x33, 0x44};
  std::memcpy(r->aux, aux, 4);
  std::vector<unsigned char> stored(40 + 45);
  // Only the 40 header bytes are written by this call; the 3 x 5 x 3 = 45 pixel bytes are the
  // caller's to append.
  VN_StoreObjetHeader(r.get(), stored.data());
  std::memcpy(stored.data() + 40, ObjetData(r.get()), 45);

  EXPECT_EQ(0, stored[0]);
  EXPECT_EQ(45u, U32At(&stored[4]));
  EXPECT_EQ(3u, U32At(&stored[8]));
  EXPECT_EQ(5u, U32At(&stored[12]));
  EXPECT_EQ(1u, U32At(&stored[16]));
  EXPECT_EQ(0, std::memcmp(&stored[20], "jp2k", 4));
  EXPECT_EQ(4u, U32At(&stored[24]));
  EXPECT_EQ(0, std::memcmp(&stored[28], aux, 4));
  // The total is header plus pixels, 40 + 45, and loading refuses a record in which it disagrees
  // with the length.
  EXPECT_EQ(85u, U32At(&stored[32]));
  EXPECT_EQ(0u, U32At(&stored[36])) << "no address is stored";

  Record back(VN_LoadObjet(stored.data(), stored.size()));
  ASSERT_TRUE(back);
  // The comparison stops at byte 36 because the last four header bytes are stored as zero,
  // whatever the record in memory holds there.
  EXPECT_EQ(0, std::memcmp(r.get(), back.get(), 36));
  EXPECT_EQ(0, std::memcmp(ObjetData(r.get()), ObjetData(back.get()), 45));

  // Each case changes one byte of a valid stored record or gives too few bytes. Offset 11 is the
  // top byte of the height, so 0x80 there sets the sign. The last case rewrites a 0 with 0,
  // leaving the size of 39 as the only difference.
  struct Bad {
    size_t offset;
    unsigned char value;
    size_t size;
  } bad[] = {{4, 46, stored.size()},   // length beyond the bytes given
             {32, 86, stored.size()},  // total that does not match the length
             {0, 7, stored.size()},    // unknown kind
             {11, 0x80, stored.size()}, // negative height
             {0, 0, 39}};              // no whole header
  for (const Bad& b : bad) {
    std::vector<unsigned char> broken = stored;
    broken[b.offset] = b.value;
    EXPECT_EQ(nullptr, VN_LoadObjet(broken.data(), b.size)) << "offset " << b.offset;
  }
}

TEST(VN_OBJET2, HeaderOnlyRecordHasNoPixelsToRead) {
  Record header(AllocateImageHeader(10, 20, 3, 0));
  ASSERT_TRUE(header);
  // The length still announces 10 x 20 x 3 bytes although no pixels follow the header. Code that
  // reads pixels must therefore not go by the length alone; bytes per pixel is 0 for such a
  // record.
  EXPECT_EQ(600, ObjetLength(header.get()));
  EXPECT_EQ(40, ObjetTotalSize(header.get())) << "only the header may be written out";
  EXPECT_EQ(0, ObjetBytesPerPixel(header.get()));
  EXPECT_EQ(nullptr, ReductionObjet(header.get(), 2));
  EXPECT_EQ(nullptr, ConvertImageToBW(header.get()));
  Record copy(VN_DuplicateObjet(header.get()));
  ASSERT_TRUE(copy);
  EXPECT_EQ(600, ObjetLength(copy.get()));
}

TEST(VN_OBJET2, CreateObjetCopiesRowsAndFlipsBottomUpSources) {
  // 2 rows of 3 grey pixels, stride 5 with padding bytes that must not be copied.
  const unsigned char source[10] = {1, 2, 3, 99, 99, 4, 5, 6, 99, 99};
  // Width comes before height here, the reverse of AllocateImage. The sixth argument says that the
  // source is bottom-up, which swaps the two rows in the second record.
  Record top(VN_CreateObjet(3, 2, 5, 1, 2, 0, 0, source));
  Record flipped(VN_CreateObjet(3, 2, 5, 1, 2, 1, 0, source));
  ASSERT_TRUE(top && flipped);
  EXPECT_EQ(0, std::memcmp("\1\2\3\4\5\6", ObjetData(top.get()), 6));
  EXPECT_EQ(0, std::memcmp("\4\5\6\1\2\3", ObjetData(flipped.get()), 6));
  EXPECT_EQ(2, ObjetReduction(top.get()));
  EXPECT_EQ(nullptr, VN_CreateObjet(3, 2, 2, 1, 1, 0, 0, source)) << "stride shorter than a row";
}

TEST(VN_OBJET2, ReductionTakesEveryStepthPixel) {
  // The odd width shows the rounding: 321 / 2 gives 160 and the last column is dropped. The steps
  // multiply, so reduction 3 taken by 2 becomes 6, and pixel (5, 7) of the result is pixel (10,
  // 14) of the source.
  Record grey = Counting(240, 321, 1);
  grey->reduction = 3;
  Record half(ReductionObjet(grey.get(), 2));
  ASSERT_TRUE(half);
  EXPECT_EQ(120, half->height);
  EXPECT_EQ(160, half->width);
  EXPECT_EQ(6, half->reduction);
  EXPECT_EQ(*Pixel(grey.get(), 10, 14), *Pixel(half.get(), 5, 7));

  Record same(ReductionObjet(grey.get(), 1));
  ASSERT_TRUE(same);
  EXPECT_EQ(0, std::memcmp(grey.get(), same.get(), 36));
  EXPECT_EQ(0, std::memcmp(ObjetData(grey.get()), ObjetData(same.get()), ObjetLength(grey.get())));

  Record colour = Counting(6, 9, 3);
  // Colonne thins out columns and leaves the height alone, while Ligne thins out rows and leaves
  // the width alone.
  Record columns(VN_ReductionObjetColonne(colour.get(), 3));
  Record rows(VN_ReductionObjetLigne(colour.get(), 3));
  ASSERT_TRUE(columns && rows);
  EXPECT_EQ(6, columns->height);
  EXPECT_EQ(3, columns->width);
  EXPECT_EQ(2, rows->height);
  EXPECT_EQ(9, rows->width);
  EXPECT_EQ(0, std::memcmp(Pixel(colour.get(), 4, 6), Pixel(columns.get(), 4, 2), 3)) << "whole pixels";
  EXPECT_EQ(0, std::memcmp(Pixel(colour.get(), 3, 5), Pixel(rows.get(), 1, 5), 3));
  EXPECT_EQ(3, rows->reduction);

  EXPECT_EQ(nullptr, ReductionObjet(grey.get(), 0)) << "a step of 0 is refused";
  EXPECT_EQ(nullptr, VN_ReductionObjetLigne(grey.get(), -2));

  // A stored header can carry any reduction; one the step would take past an int gives no record.
  grey->reduction = 0x40000001;
  EXPECT_EQ(nullptr, ReductionObjet(grey.get(), 2));
  EXPECT_EQ(nullptr, VN_ReductionObjetColonne(grey.get(), 2));
  // The lower end is checked too: -0x40000001 x 2 is -2147483650, just below the smallest int.
  grey->reduction = -0x40000001;
  EXPECT_EQ(nullptr, VN_ReductionObjetLigne(grey.get(), 2));
}

TEST(VN_OBJET2, EnlargementReplicatesSmoothsAndDividesTheReduction) {
  Record plain = Counting(4, 4, 1);
  Record same(AgrandissementObjet(plain.get(), 2));
  ASSERT_TRUE(same);
  EXPECT_EQ(4, same->width) << "reduction 1 gives a duplicate";

  // The second argument of AgrandissementObjet is a type, not a factor: type 9 enlarges by 4. The
  // reduction of 6 is divided by the factor and truncated, so 6 / 4 gives 1.
  Record uniform(VN_CreateDefaultBlackObjet(5, 7, 6));
  struct Case {
    int type, factor, reduction;
  } cases[] = {{2, 2, 3}, {3, 3, 2}, {9, 4, 1}};
  for (const Case& c : cases) {
    Record big(AgrandissementObjet(uniform.get(), c.type));
    ASSERT_TRUE(big) << "type " << c.type;
    EXPECT_EQ(5 * c.factor, big->height);
    EXPECT_EQ(7 * c.factor, big->width);
    EXPECT_EQ(c.reduction, big->reduction);
    // Averaging equal values changes nothing, so every byte must still be 128, which also shows up
    // any pixel left unwritten.
    for (int i = 0; i < ObjetLength(big.get()); ++i) ASSERT_EQ(128, ObjetData(big.get())[i]);
  }
}

TEST(VN_OBJET2, FilterAveragesTwoByTwoBlocks) {
  Record r(AllocateImage(2, 3, 1, 0));
  const unsigned char pixels[6] = {0, 4, 8, 12, 16, 21};
  std::memcpy(ObjetData(r.get()), pixels, 6);
  Record f(FiltrageObjet_2x2(r.get()));
  ASSERT_TRUE(f);
  // The blocks overlap, moving on by one pixel: the first gives 32 >> 2 = 8, and the second reuses
  // 4 and 16 for 49 >> 2 = 12.
  EXPECT_EQ((0 + 4 + 12 + 16) >> 2, ObjetData(f.get())[0]);
  EXPECT_EQ((4 + 8 + 16 + 21) >> 2, ObjetData(f.get())[1]);
}

TEST(VN_OBJET2, ConversionsBetweenGreyAndColour) {
  struct Case {
    unsigned char bytes[3];
    int swapped;
  } cases[] = {{{10, 20, 30}, 0}, {{30, 20, 10}, 1}};
  // Both cases are the same pixel, red 10, green 20 and blue 30, in either byte order. With
  // weights 3, 6 and 1 that is (30 + 120 + 30) / 10 = 18; reading the second case without its flag
  // would give 22.
  for (const Case& c : cases) {
    Record colour(AllocateImage(1, 1, 3, c.swapped));
    std::memcpy(ObjetData(colour.get()), c.bytes, 3);
    Record grey(ConvertImageToBW(colour.get()));
    ASSERT_TRUE(grey);
    EXPECT_EQ(1, ObjetBytesPerPixel(grey.get()));
    EXPECT_EQ(18, ObjetData(grey.get())[0]) << "swapped " << c.swapped;
  }
  // The bytes count up from 50, so the fourth pixel is 53, or 0x35, and must appear in all three
  // channels.
  Record grey = Counting(2, 2, 1, 50);
  grey->reduction = 2;
  Record rgb(ConvertImageToRGB(grey.get()));
  ASSERT_TRUE(rgb);
  EXPECT_EQ(3, ObjetBytesPerPixel(rgb.get()));
  EXPECT_EQ(2, rgb->reduction);
  EXPECT_EQ(0, std::memcmp("\x35\x35\x35", Pixel(rgb.get(), 1, 1), 3));

  Record swapped = Counting(1, 2, 3, 1);
  // The record remembers its byte order, so each call acts only when the order has to change and
  // returns 1 if it did. A repeated swap returns 0 and leaves the bytes alone.
  EXPECT_EQ(0, RestoreRedBlue(swapped.get()));
  EXPECT_EQ(1, SwapRedBlue(swapped.get()));
  EXPECT_EQ(0, std::memcmp("\3\2\1\6\5\4", ObjetData(swapped.get()), 6));
  EXPECT_EQ(0, SwapRedBlue(swapped.get()));
  EXPECT_EQ(1, RestoreRedBlue(swapped.get()));
  EXPECT_EQ(0, std::memcmp("\1\2\3\4\5\6", ObjetData(swapped.get()), 6));
}

TEST(VN_OBJET2, MadeUpImages) {
  Record black(VN_CreateDefaultBlackObjet(480, 640, 2));
  ASSERT_TRUE(black);
  EXPECT_EQ(300, black->height);
  EXPECT_EQ(400, black->width);
  EXPECT_EQ(2, black->reduction);
  // Despite its name the image is filled with 128, not 0.
  EXPECT_EQ(128, LuminanceMoyenneObjet(black.get()));

  Record pattern(VN_CreateTestPatternImage(20, 300, 1, 1, 2, 3));
  ASSERT_TRUE(pattern);
  EXPECT_EQ(0, std::memcmp("\1\2\3", Pixel(pattern.get(), 1, 40), 3)) << "line rows";
  EXPECT_EQ(0, std::memcmp("\1\2\3", Pixel(pattern.get(), 5, 17), 3)) << "line columns";
  EXPECT_EQ(0, std::memcmp("\3\3\3", Pixel(pattern.get(), 5, 258), 3)) << "grey 258 modulo 255";

  Record colour(AllocateImage(6, 4, 3, 0));
  // The value starts at 254 and grows by one per column, wrapping as a byte: column 1 gives 255
  // and column 3 gives 257 - 256 = 1. The channel that carries it depends on the row, here red,
  // then green, then blue.
  EXPECT_EQ(1, FillTestPatternObjet(colour.get(), 6, 254));
  EXPECT_EQ(0, std::memcmp("\xFE\0\0", Pixel(colour.get(), 0, 0), 3));
  EXPECT_EQ(0, std::memcmp("\0\xFF\0", Pixel(colour.get(), 2, 1), 3));
  EXPECT_EQ(0, std::memcmp("\0\0\x01", Pixel(colour.get(), 5, 3), 3));
}

// Mean brightness from every fourth pixel of every fourth row, the last 4 rows and columns left out.
TEST(VN_OBJET2, MeanBrightnessSamplesAGrid) {
  for (int bpp : {1, 3}) {
    // A 13 x 17 image is sampled at rows 0, 4, 8 and columns 0, 4, 8, 12. A 9 x 8 image leaves
    // only column 0, and 5 x 5 a single pixel.
    for (auto size : {std::make_pair(13, 17), std::make_pair(9, 8), std::make_pair(5, 5)}) {
      Record r = Counting(size.first, size.second, bpp, 7);
      long long sum = 0, samples = 0;
      for (int i = 0; i + 4 < r->height; i += 4) {
        for (int j = 0; j + 4 < r->width; j += 4, ++samples) {
          const unsigned char* p = Pixel(r.get(), i, j);
          // Grey is scaled by 10, the sum of the colour weights, so one division by 10 x samples
          // serves both formats.
          sum += bpp == 3 ? 3 * p[0] + 6 * p[1] + p[2] : 10 * p[0];
        }
      }
      EXPECT_EQ(LuminanceMoyenneObjet(r.get()), static_cast<int>(sum / (10 * samples)))
          << bpp << " bytes, " << size.first << " x " << size.second;
    }
    // With 4 rows nothing is sampled, and -1 is returned where a mean would divide by zero. The
    // temporary record lives until the end of the statement, so the pointer is valid during the
    // call.
    EXPECT_EQ(-1, LuminanceMoyenneObjet(Counting(4, 40, bpp).get())) << "no row before the last four";
  }
  EXPECT_EQ(-1, LuminanceMoyenneObjet(nullptr));
}

TEST(VN_OBJET2, RecognisesCompressedRecords) {
  Record raw = Counting(2, 2, 1);
  const unsigned char bytes[5] = {1, 2, 3, 4, 5};
  Record jpeg(VN_CreateImageJpegFromBuffer(2, 2, 1, 0x1234, 5, bytes));
  // The four bytes equal 2 x 2 pixels of one byte, and a record of that length counts as
  // uncompressed even though it was made as a JPEG.
  Record fourBytes(VN_CreateImageJpegFromBuffer(2, 2, 1, 0, 4, bytes));
  ASSERT_TRUE(jpeg && fourBytes);
  // The low byte of 0x1234 goes to aux[0] and the high byte to aux[3].
  EXPECT_EQ(0x34, jpeg->aux[0]);
  EXPECT_EQ(0x12, jpeg->aux[3]);
  EXPECT_TRUE(VN_IsCompressedImage(jpeg.get()));
  EXPECT_FALSE(VN_IsCompressedImage(fourBytes.get())) << "length of width x height";
  EXPECT_FALSE(VN_IsCompressedImage(raw.get()));
  EXPECT_FALSE(VN_IsCompressedImage(nullptr));
  EXPECT_EQ(0, ObjetWidth(jpeg.get()));
  EXPECT_EQ(-1, LuminanceMoyenneObjet(jpeg.get()));
  EXPECT_EQ(0, FillTestPatternObjet(jpeg.get(), 2, 0));

  // The four-character code matters as well as the kind: with another code the same record is
  // refused.
  std::memcpy(jpeg->fourCC, "jp2k", 4);
  EXPECT_EQ(nullptr, VN_DeCompressionImage(jpeg.get()));
}

class VN_OBJET2Jpeg : public ::testing::Test {
 protected:
  TempRoot root_;  // failures are written to the event log under it
};

TEST_F(VN_OBJET2Jpeg, GreyRecordRoundTripsThroughJpeg) {
  const int width = 160, height = 120;
  const std::vector<unsigned char> pixels = JpegTestImages::Grey(width, height);
  Record grey(VN_CreateObjet(width, height, width, 1, 2, 0, 0, pixels.data()));
  // Both values must come through compression and decompression unchanged.
  grey->aux[0] = 7;
  grey->aux[3] = 9;
  Record jpeg(VN_CompressionImageJpeg(grey.get(), 30, 2026, 12, 9, 8, 5, 3, 7, "LANE1", 5));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(VN_OBJET_JPEG, jpeg->kind);
  EXPECT_EQ(0, std::memcmp("jpeg", jpeg->fourCC, 4));
  EXPECT_EQ(height, jpeg->height);
  EXPECT_EQ(width, jpeg->width);
  EXPECT_EQ(2, jpeg->reduction);
  // The stamp begins after six bytes of markers and length. The 31 characters compared are 26
  // digits and the five of LANE1, without the padding.
  EXPECT_EQ(0, std::memcmp("20261209080503007000000005LANE1", ObjetData(jpeg.get()) + 6, 31));
  EXPECT_TRUE(VN_IsCompressedImage(jpeg.get()));

  Record back(VN_DeCompressionImage(jpeg.get()));
  ASSERT_TRUE(back);
  EXPECT_EQ(VN_OBJET_RAW, back->kind);
  EXPECT_EQ(1, ObjetBytesPerPixel(back.get()));
  EXPECT_EQ(2, back->reduction);
  EXPECT_EQ(7, back->aux[0]);
  EXPECT_EQ(9, back->aux[3]);
  // JPEG is lossy, so the pixels are held to a mean error below 2 rather than to equality; rate 30
  // means quality 70.
  EXPECT_LT(JpegTestImages::MeanAbsError(pixels.data(), ObjetData(back.get()), pixels.size()), 2.0);

  // The rate is 100 - quality: a higher rate gives a smaller JPEG.
  Record fine(VN_CompressionImageJpeg(grey.get(), 5, 2026, 1, 1, 0, 0, 0, 0, nullptr, 0));
  Record coarse(VN_CompressionImageJpeg(grey.get(), 90, 2026, 1, 1, 0, 0, 0, 0, nullptr, 0));
  ASSERT_TRUE(fine && coarse);
  EXPECT_GT(ObjetLength(fine.get()), ObjetLength(coarse.get()));
}

TEST_F(VN_OBJET2Jpeg, SwappedColourRecordIsLeftAsItWas) {
  // The same picture stored red-first and blue-first must give the same JPEG; the caller's bytes stay.
  const int width = 64, height = 32;
  const std::vector<unsigned char> rgb = JpegTestImages::Rgb(width, height);
  Record ordered(VN_CreateObjet(width, height, width * 3, 3, 1, 0, 0, rgb.data()));
  Record swapped(VN_DuplicateObjet(ordered.get()));
  ASSERT_EQ(1, SwapRedBlue(swapped.get()));
  // This copy is taken after the swap, so it records the blue-first bytes that compression must
  // leave in place.
  Record before(VN_DuplicateObjet(swapped.get()));

  Record a(VN_CompressionImageJpeg(ordered.get(), 50, 2026, 1, 1, 0, 0, 0, 0, nullptr, 0));
  // Date, text and number are the same in both calls, because the stamp is part of the stream and
  // any difference there would break the byte comparison.
  Record b(VN_CompressionImageJpeg(swapped.get(), 50, 2026, 1, 1, 0, 0, 0, 0, nullptr, 0));
  ASSERT_TRUE(a && b);
  ASSERT_EQ(ObjetLength(a.get()), ObjetLength(b.get()));
  EXPECT_EQ(0, std::memcmp(ObjetData(a.get()), ObjetData(b.get()), ObjetLength(a.get())));
  EXPECT_EQ(1, swapped->swapped);
  EXPECT_EQ(0, std::memcmp(ObjetData(before.get()), ObjetData(swapped.get()), ObjetLength(swapped.get())));

  Record packed(VN_DeCompressionImageJpeg(a.get()));
  ASSERT_TRUE(packed);
  EXPECT_EQ(2, ObjetBytesPerPixel(packed.get())) << "colour decodes to Cb Y Cr Y";
  EXPECT_EQ(0, packed->swapped);
}

TEST_F(VN_OBJET2Jpeg, UnusableInputGivesNoRecord) {
  // Two bytes per pixel is also the form that colour JPEGs decode to, so such a result cannot be
  // compressed again as it is.
  Record twoBytes = Counting(4, 4, 2);
  EXPECT_EQ(nullptr, VN_CompressionImageJpeg(twoBytes.get(), 50, 2026, 1, 1, 0, 0, 0, 0, nullptr, 0));
  // The segment after the start marker announces 0x40 = 64 bytes, but the data ends right there.
  const unsigned char junk[6] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x40};
  Record broken(VN_CreateImageJpegFromBuffer(8, 8, 1, 0, 6, junk));
  EXPECT_EQ(nullptr, VN_DeCompressionImageJpeg(broken.get()));
  EXPECT_EQ(nullptr, VN_DeCompressionImageJpeg(nullptr));
  Record now(CompressImageJpegNow(Counting(8, 8, 1).get()));
  EXPECT_TRUE(now);
}

}  // namespace
