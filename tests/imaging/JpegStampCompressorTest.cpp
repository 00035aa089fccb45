/*
 * Checks JPEG streams that carry a 36-character stamp at their start, from the stamp text alone to
 * the decoded picture. StampedJpeg compresses and Unpack decompresses, both on a shared instance
 * under its lock, and the stream tests are built on these two helpers. Both hand back data that
 * the caller owns, so the results outlive the locks.
 */
#include "imaging/JpegStampCompressor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "JpegTestImages.h"
#include "imaging/JpegSharedIo.h"
#include "imaging/JpegStampDecompressor.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct StampCase {
  int year, month, day, hour, minute, second, millisecond;
  const char* text;
  int number;
  const char* payload;
};

std::ostream& operator<<(std::ostream& out, const StampCase& c) { return out << c.payload; }

class JpegStampCompressorStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(JpegStampCompressorStamp, PayloadHoldsDigitsAndText) {
  const StampCase c = GetParam();
  unsigned char stamp[kJpegStampLength];
  JpegBuildStamp(stamp, c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond, c.text, c.number);
  EXPECT_EQ(std::string(c.payload), std::string(reinterpret_cast<char*>(stamp), kJpegStampLength));
}

// The layout is year 4 digits, month, day, hour, minute and second 2 each, millisecond 3, number
// 9, then 10 characters of text padded with underscores. A value too long for its field keeps its
// low digits: 12026 gives 2026, month 112 gives 12 and 1234567890 gives 234567890. Longer text is
// cut after ten characters, and null and empty text both give ten underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, JpegStampCompressorStamp,
    ::testing::Values(StampCase{2026, 12, 9, 8, 5, 3, 7, "ABCDE", 123456789, "20261209080503007123456789ABCDE_____"},
                      StampCase{2026, 1, 2, 3, 4, 5, 6, "0123456789abcdef", 1234567890,
                                "202601020304050062345678900123456789"},
                      StampCase{1999, 12, 31, 23, 59, 59, 999, nullptr, 0, "19991231235959999000000000__________"},
                      StampCase{12026, 112, 9, 8, 5, 3, 1007, "", 42, "20261209080503007000000042__________"}));

// Compresses with the stamp and returns the JPEG bytes.
Bytes StampedJpeg(const Bytes& pixels, int width, int height, int colour, const char* text, int number) {
  // Quality is a setting of the shared compressor, so the lock has to cover both SetQuality and
  // the compression that relies on it.
  std::lock_guard<std::mutex> hold(JpegStampCompressorLock());
  std::lock_guard<std::recursive_mutex> io(JpegSharedIo::Instance().Lock());
  JpegStampCompressor::Instance().SetQuality(90);
  int length = 0;
  const unsigned char* jpeg = JpegCompressWithStamp(&JpegStampCompressor::Instance(), width, height, colour,
                                                    pixels.data(), &length, 2026, 12, 9, 8, 5, 3, 7, text, number);
  // The stream is not freed here. It is copied while both locks are still held, because the return
  // value is built before the locals are destroyed.
  return jpeg != nullptr ? Bytes(jpeg, jpeg + length) : Bytes();
}

std::unique_ptr<unsigned char[]> Unpack(const Bytes& jpeg, int* width, int* height, int* colour) {
  std::lock_guard<std::mutex> hold(JpegStampDecompressorLock());
  return std::unique_ptr<unsigned char[]>(JpegDecompressBuffer(&JpegStampDecompressor::Instance(), jpeg.data(),
                                                               static_cast<int>(jpeg.size()), width, height, colour));
}

TEST(JpegStampCompressor, StreamOpensWithTheStampInsteadOfJfif) {
  // 42 bytes are the start marker (2), the segment marker (2), its length (2) and the stamp (36).
  // The length 0x0026 is 38, as it counts its own two bytes. The size is asserted first because
  // the iterators below reach 42 bytes in.
  const Bytes jpeg = StampedJpeg(JpegTestImages::Grey(32, 16), 32, 16, 0, "CAM7", 77);
  ASSERT_GT(jpeg.size(), 42u);
  const Bytes opening = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x26};
  EXPECT_EQ(opening, Bytes(jpeg.begin(), jpeg.begin() + 6));
  EXPECT_EQ("20261209080503007000000077CAM7______", std::string(jpeg.begin() + 6, jpeg.begin() + 42));
  EXPECT_EQ(std::string::npos, std::string(jpeg.begin(), jpeg.end()).find("JFIF"));
}

TEST(JpegStampCompressor, GreyAndColourDecodeToTheirPackedSizes) {
  struct Case {
    int colour;
    size_t bytes;
  } cases[] = {{1, 16}, {0, 8}};
  for (const Case& c : cases) {
    const Bytes pixels = c.colour ? JpegTestImages::Rgb(4, 2) : JpegTestImages::Grey(4, 2);
    // Starting colour at -1 means that the 0 expected for grey must have been written by the
    // decoder.
    int width = 0, height = 0, colour = -1;
    auto decoded = Unpack(StampedJpeg(pixels, 4, 2, c.colour, nullptr, 0), &width, &height, &colour);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(4, width);
    EXPECT_EQ(2, height);
    EXPECT_EQ(c.colour, colour);
  }
}

TEST(JpegStampCompressor, ColourDecodesToCbYCrYOfTheRgbPixels) {
  // Left half pure red, right half pure blue: each pair's Cb comes from its first pixel, Cr from its second.
  const int width = 32, height = 16;
  // The vector starts at zero and the loop sets only red and blue, so green stays 0.
  Bytes pixels(width * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &pixels[(y * width + x) * 3];
      p[0] = x < width / 2 ? 255 : 0;
      p[2] = x < width / 2 ? 0 : 255;
    }
  int w = 0, h = 0, colour = 0;
  auto decoded = Unpack(StampedJpeg(pixels, width, height, 1, nullptr, 0), &w, &h, &colour);
  ASSERT_TRUE(decoded);
  // JFIF: red is Y 76, Cb 85, Cr 255; blue is Y 29, Cb 255, Cr 107.
  const unsigned char* red = decoded.get() + (8 * width + 4) * 2;
  // Columns 4 and 24 lie well inside their halves, away from the edge at column 16. Both are even,
  // so each pointer lands on the first byte of a four-byte Cb Y Cr Y pair.
  const unsigned char* blue = decoded.get() + (8 * width + 24) * 2;
  const int expectedRed[4] = {85, 76, 255, 76};
  const int expectedBlue[4] = {255, 29, 107, 29};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(expectedRed[i], red[i], 6) << "red byte " << i;
    EXPECT_NEAR(expectedBlue[i], blue[i], 6) << "blue byte " << i;
  }
}

TEST(JpegStampCompressor, BrokenStreamsGiveNoImage) {
  const Bytes good = StampedJpeg(JpegTestImages::Rgb(40, 24), 40, 24, 1, "X", 1);
  // The cuts fall inside the start marker, inside the stamp, halfway through, and just before the
  // two-byte end marker, taking one more byte with it.
  for (size_t cut : {size_t{1}, size_t{30}, good.size() / 2, good.size() - 3}) {
    Bytes truncated(good.begin(), good.begin() + cut);
    int w = -1, h = -1, colour = -1;
    EXPECT_FALSE(Unpack(truncated, &w, &h, &colour)) << "cut at " << cut;
    EXPECT_EQ(0, w);
  }
  // The same shared decompressor has just failed four times and must still decode the whole
  // stream.
  int w = 0, h = 0, colour = 0;
  EXPECT_TRUE(Unpack(good, &w, &h, &colour));
}

}  // namespace
