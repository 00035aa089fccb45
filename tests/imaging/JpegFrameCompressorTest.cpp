/*
 * Exercises the JPEG frame compressor together with its decompressor: round trips, the rate scale,
 * 4:2:2 input, refused arguments, damaged streams and use from two threads. Compress and Decode
 * wrap the exported functions and hand the tests data that they own. The codec objects are shared
 * instances that work through one memory destination and source, so state such as quality and
 * buffer capacity outlives a call. For the same reason the tests of bad input finish by decoding a
 * good image, and direct calls to the low-level functions hold the shared lock.
 */
#include "imaging/JpegFrameCompressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "JpegTestImages.h"
#include "foundation/ByteBuffer.h"
#include "imaging/JpegFrameDecompressor.h"
#include "imaging/JpegSharedIo.h"
#include "imaging/JpegStampCompressor.h"
#include "imaging/JpegStampDecompressor.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Owned = std::unique_ptr<unsigned char[]>;

// Copies the result into a vector that the test owns and frees the library's block. A refusal
// becomes an empty vector.
Bytes Compress(const Bytes& pixels, int width, int height, int format, int rate) {
  int length = 0;
  Owned jpeg(JpegCompressToBuffer(pixels.data(), width, height, format, rate, &length));
  if (!jpeg) return {};
  return Bytes(jpeg.get(), jpeg.get() + length);
}

// A null pixels pointer means the decoder refused the stream; colour is 1 for RGB and 0 for grey.
struct Decoded {
  Owned pixels;
  int width = 0;
  int height = 0;
  int colour = -1;
};

Decoded Decode(const Bytes& jpeg) {
  Decoded d;
  d.pixels.reset(JpegDecompressWithSize(&JpegFrameDecompressor::Instance(), jpeg.data(),
                                        static_cast<int>(jpeg.size()), &d.width, &d.height, &d.colour));
  return d;
}

// Offset of the first SOF0 marker's height field, or 0.
size_t FrameSizeOffset(const Bytes& jpeg) {
  // The search starts after the two-byte start marker. In a SOF0 segment the marker and the length
  // take two bytes each and the precision one, which puts the height at i + 5 and the width at i +
  // 7. A match cannot give 0, so 0 is free to mean not found.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i + 5;
  return 0;
}

struct RoundTripCase {
  int format;
  int rate;
  double maxMeanError;
};

// gtest uses this to print the parameter of a failing case; without it the struct would appear as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const RoundTripCase& c) {
  return out << "format " << c.format << " rate " << c.rate;
}

class JpegFrameCompressorRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(JpegFrameCompressorRoundTrip, DecodesToSameSizeAndClosePixels) {
  const RoundTripCase c = GetParam();
  const int width = 320;
  const int height = 240;
  const bool colour = c.format == JPEG_FORMAT_RGB;
  const Bytes pixels = colour ? JpegTestImages::Rgb(width, height) : JpegTestImages::Grey(width, height);
  const Bytes jpeg = Compress(pixels, width, height, c.format, c.rate);
  ASSERT_GT(jpeg.size(), 4u);
  // A complete stream begins with the start marker FF D8 and ends with the end marker FF D9;
  // losing the tail while copying would show here.
  EXPECT_EQ(0xFF, jpeg[0]);
  EXPECT_EQ(0xD8, jpeg[1]);
  EXPECT_EQ(0xFF, jpeg[jpeg.size() - 2]);
  EXPECT_EQ(0xD9, jpeg[jpeg.size() - 1]);

  Decoded d = Decode(jpeg);
  ASSERT_TRUE(d.pixels);
  EXPECT_EQ(width, d.width);
  EXPECT_EQ(height, d.height);
  EXPECT_EQ(colour ? 1 : 0, d.colour);
  // JPEG is lossy, so the mean error per sample is bounded instead of asking for equality. The
  // bound loosens as the rate rises.
  EXPECT_LT(JpegTestImages::MeanAbsError(pixels.data(), d.pixels.get(), pixels.size()), c.maxMeanError);
}

INSTANTIATE_TEST_SUITE_P(Rates, JpegFrameCompressorRoundTrip,
                         ::testing::Values(RoundTripCase{JPEG_FORMAT_GREY, 0, 1.0},
                                           RoundTripCase{JPEG_FORMAT_GREY, 30, 2.0},
                                           RoundTripCase{JPEG_FORMAT_GREY, 75, 4.0},
                                           RoundTripCase{JPEG_FORMAT_RGB, 0, 2.0},
                                           RoundTripCase{JPEG_FORMAT_RGB, 50, 3.0},
                                           RoundTripCase{JPEG_FORMAT_RGB, 70, 5.0}));

TEST(JpegFrameCompressor, HigherRateMeansLowerQualityAndFewerBytes) {
  // Noise has no smooth areas that compress well at any quality, so the size follows the quality
  // clearly.
  const Bytes noise = JpegTestImages::Noise(64, 64, 1);
  const Bytes best = Compress(noise, 64, 64, JPEG_FORMAT_GREY, 0);
  const Bytes middle = Compress(noise, 64, 64, JPEG_FORMAT_GREY, 50);
  const Bytes worst = Compress(noise, 64, 64, JPEG_FORMAT_GREY, 90);
  EXPECT_GT(best.size(), middle.size());
  EXPECT_GT(middle.size(), worst.size());
  EXPECT_EQ(10, JpegFrameCompressor::Instance().Quality());  // rate 90 is quality 10 until the next call
}

TEST(JpegFrameCompressor, YCbCr422FrameKeepsItsHeightAndColours) {
  // Y 100, Cb 128, Cr 200: a red-dominated colour whose RGB value follows from the JFIF equations.
  const int width = 64;
  const int height = 244;  // 30 full groups of 8 rows and one of 4
  // Two bytes per pixel: each group of four bytes holds Cb, Y, Cr, Y for two neighbouring pixels
  // that share their colour samples.
  Bytes frame(static_cast<size_t>(width) * height * 2);
  for (size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = 128;
    frame[i + 1] = 100;
    frame[i + 2] = 200;
    frame[i + 3] = 100;
  }
  const Bytes jpeg = Compress(frame, width, height, JPEG_FORMAT_YCBCR422, 10);
  Decoded d = Decode(jpeg);
  ASSERT_TRUE(d.pixels);
  EXPECT_EQ(width, d.width);
  EXPECT_EQ(height, d.height);
  EXPECT_EQ(1, d.colour);
  Bytes expected(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < expected.size(); i += 3) {
    // Cr 200 lies 72 above the neutral 128, which raises red and lowers green. Cb is neutral, so
    // blue stays equal to Y.
    expected[i] = 201;     // 100 + 1.402 * 72
    expected[i + 1] = 49;  // 100 - 0.714 * 72
    expected[i + 2] = 100;
  }
  // A uniform picture leaves almost no coding error, so swapped colour samples or a wrong last
  // group of rows would push the mean over the bound.
  EXPECT_LT(JpegTestImages::MeanAbsError(expected.data(), d.pixels.get(), expected.size()), 2.0);
}

TEST(JpegFrameCompressor, RefusesWhatItCannotEncode) {
  // Large enough for the biggest valid reading of the cases, 16 x 8 x 3 = 384 bytes.
  const Bytes pixels(64 * 8 * 3, 100);
  struct Case {
    int width, height, format;
  } cases[] = {{16, 8, 2}, {15, 8, JPEG_FORMAT_YCBCR422}, {0, 8, JPEG_FORMAT_GREY}, {16, -1, JPEG_FORMAT_RGB}};
  for (const Case& c : cases) {
    // A nonzero start shows that a refusal resets the length to 0.
    int length = 99;
    // JpegCompressFrame is called directly on the shared instance here, so the test itself holds
    // the lock for the shared destination.
    std::lock_guard<std::recursive_mutex> hold(JpegSharedIo::Instance().Lock());
    EXPECT_EQ(nullptr, JpegCompressFrame(&JpegFrameCompressor::Instance(), c.width, c.height, c.format,
                                         pixels.data(), &length))
        << c.width << "x" << c.height << " format " << c.format;
    EXPECT_EQ(0, length);
  }
}

TEST(JpegFrameCompressor, DestinationGrowsByDoublingAndIsReused) {
  const Bytes noise = JpegTestImages::Noise(320, 240, 1);
  const Bytes large = Compress(noise, 320, 240, JPEG_FORMAT_GREY, 0);
  ASSERT_GT(large.size(), 2000u);
  const size_t capacity = JpegSharedIo::Instance().Destination().Capacity();
  EXPECT_GE(capacity, large.size());
  EXPECT_EQ(0u, capacity % 1000);
  // A power of two has a single bit set, so n & (n - 1) is 0: a capacity of 4000 gives 4 & 3 = 0,
  // while 6000 would give 6 & 5 = 4.
  EXPECT_EQ(0u, (capacity / 1000) & (capacity / 1000 - 1)) << "1000 times a power of two";
  Decoded d = Decode(large);
  ASSERT_TRUE(d.pixels);
  EXPECT_EQ(240, d.height);

  const Bytes small = Compress(JpegTestImages::Grey(16, 16), 16, 16, JPEG_FORMAT_GREY, 50);
  ASSERT_FALSE(small.empty());
  // A small image after a large one leaves the capacity as it was, so the block is reused and not
  // shrunk.
  EXPECT_EQ(capacity, JpegSharedIo::Instance().Destination().Capacity());
}

TEST(JpegFrameCompressor, ByteBufferGetsTheSameBytesInAFreshBlock) {
  const Bytes pixels = JpegTestImages::Rgb(48, 32);
  const Bytes expected = Compress(pixels, 48, 32, JPEG_FORMAT_RGB, 30);
  ByteBuffer buffer(4);
  // Old content shows whether the buffer is replaced or appended to: the final size must be that
  // of the JPEG alone, without these four bytes.
  buffer.Append("old!", 4);
  unsigned char* first = JpegCompressToByteBuffer(pixels.data(), 48, 32, JPEG_FORMAT_RGB, 30, &buffer);
  ASSERT_NE(nullptr, first);
  ASSERT_EQ(static_cast<int>(expected.size()), buffer.GetSize());
  EXPECT_EQ(0, std::memcmp(expected.data(), first, expected.size()));
}

class JpegFrameDecompressorBadInput : public ::testing::Test {
 protected:
  // Runs before each test of this fixture, so each starts from its own intact 64 x 48 stream.
  void SetUp() override { good_ = Compress(JpegTestImages::Rgb(64, 48), 64, 48, JPEG_FORMAT_RGB, 30); }
  // After every refusal the shared decompressor must still decode a good image.
  void ExpectStillDecodes() {
    Decoded d = Decode(good_);
    EXPECT_TRUE(d.pixels);
    EXPECT_EQ(64, d.width);
  }
  Bytes good_;
};

TEST_F(JpegFrameDecompressorBadInput, EveryTruncationFails) {
  ASSERT_GT(good_.size(), 100u);
  // Steps of 13 bytes place the cuts at varied points in headers and image data. The condition
  // stops short of cutting off just the two-byte end marker.
  for (size_t cut = 0; cut + 2 < good_.size(); cut += 13) {
    Bytes truncated(good_.begin(), good_.begin() + cut);
    truncated.push_back(0);  // keeps data() valid for cut 0
    // The length passed is cut, so the extra byte added above is not part of the input.
    EXPECT_EQ(nullptr, JpegDecompressToNew(truncated.data(), static_cast<int>(cut))) << "cut at " << cut;
  }
  ExpectStillDecodes();
}

TEST_F(JpegFrameDecompressorBadInput, CorruptStreamsFail) {
  Bytes noise = JpegTestImages::Noise(500, 1, 1);
  const size_t frameSize = FrameSizeOffset(good_);
  ASSERT_GT(frameSize, 0u);
  Bytes badPrecision = good_;
  // The precision byte sits directly before the height field.
  badPrecision[frameSize - 1] = 7;  // 7-bit samples do not exist
  Bytes hugeSkip = good_;
  // Bytes 4 and 5 are the big-endian length of the first segment after the start marker. 0xFFE8 is
  // 65512, far more than the stream holds, so skipping must stop at its end.
  hugeSkip[4] = 0xFF;   // the first segment claims 65000 bytes
  hugeSkip[5] = 0xE8;
  const Bytes* cases[] = {&noise, &badPrecision, &hugeSkip};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    Owned decoded(JpegDecompressToNew(cases[i]->data(), static_cast<int>(cases[i]->size())));
    EXPECT_EQ(nullptr, decoded) << "case " << i;
  }
  EXPECT_EQ(nullptr, JpegDecompressToNew(nullptr, 10));
  EXPECT_EQ(nullptr, JpegDecompressToNew(good_.data(), 0));
  ExpectStillDecodes();
}

TEST_F(JpegFrameDecompressorBadInput, DamagedHeadersNeverOverrunTheOutput) {
  // Every byte of the headers replaced by a few telling values: each result is an image of the size it
  // reports, or none; the sanitizer catches any access outside the buffers.
  const size_t headers = std::min<size_t>(good_.size(), 700);
  for (size_t at = 2; at < headers; ++at) {
    for (unsigned char value : {0x00, 0x01, 0x7F, 0xFF}) {
      Bytes damaged = good_;
      damaged[at] = value;
      Decoded d = Decode(damaged);
      // Either outcome is accepted, since some changed bytes still leave a decodable stream.
      if (d.pixels) {
        ASSERT_GT(d.width, 0);
        // Reads the last byte of the reported size, so a block smaller than width x height x
        // channels is caught. volatile keeps the compiler from dropping the read, and the size_t
        // cast keeps the product out of int.
        volatile unsigned char last = d.pixels[static_cast<size_t>(d.width) * d.height * (d.colour ? 3 : 1) - 1];
        (void)last;
      }
    }
  }
  ExpectStillDecodes();
}

TEST_F(JpegFrameDecompressorBadInput, ImageLargerThanItsOutputIsRefused) {
  // A caller buffer one byte short of 64 x 48 x 3: nothing may be written into it or past it.
  const size_t needed = 64 * 48 * 3;
  // The fill pattern makes a stray write visible: after the refusal the whole buffer must still
  // hold 0xAB. With the full 9216 bytes the same call succeeds and returns the caller's pointer.
  Bytes buffer(needed, 0xAB);
  EXPECT_EQ(nullptr, JpegDecompress(good_.data(), static_cast<int>(good_.size()), buffer.data(), needed - 1));
  EXPECT_EQ(Bytes(needed, 0xAB), buffer);
  EXPECT_EQ(buffer.data(), JpegDecompress(good_.data(), static_cast<int>(good_.size()), buffer.data(), needed));

  // A header that claims 60000 x 60000 pixels is refused before anything is allocated.
  Bytes oversized = good_;
  const size_t at = FrameSizeOffset(oversized);
  ASSERT_NE(0u, at);
  // Height and width are big-endian and 0xEA60 is 60000, so the header asks for 60000 x 60000 x 3
  // bytes, over ten billion.
  oversized[at] = 0xEA;
  oversized[at + 1] = 0x60;
  oversized[at + 2] = 0xEA;
  oversized[at + 3] = 0x60;
  EXPECT_EQ(nullptr, JpegDecompressToNew(oversized.data(), static_cast<int>(oversized.size())));
  int w = -1, h = -1, colour = -1;
  EXPECT_EQ(nullptr, JpegDecompressIntoWithSize(&JpegFrameDecompressor::Instance(), oversized.data(),
                                                static_cast<int>(oversized.size()), buffer.data(), needed, &w, &h,
                                                &colour));
  // w starts at -1, so this shows that a refusal clears the reported width.
  EXPECT_EQ(0, w);
  ExpectStillDecodes();
}

TEST(JpegFrameCompressor, RunsAlongsideTheStampCodecWithoutMixingImages) {
  // Both codecs share one memory destination and source; run them on two threads at once.
  const Bytes grey = JpegTestImages::Grey(96, 64);
  const Bytes rgb = JpegTestImages::Rgb(80, 40);
  const int rounds = 40;
  // Each counter is written by one thread and read after both joins, so plain ints are enough.
  int frameFailures = 0;
  int stampFailures = 0;
  std::thread frameThread([&] {
    for (int i = 0; i < rounds; ++i) {
      const Bytes jpeg = Compress(grey, 96, 64, JPEG_FORMAT_GREY, 30);
      Decoded d = Decode(jpeg);
      // The two threads use different sizes and colour modes, so an image that crossed over would
      // show in the width or in the error.
      if (!d.pixels || d.width != 96 || JpegTestImages::MeanAbsError(grey.data(), d.pixels.get(), grey.size()) > 3)
        ++frameFailures;
    }
  });
  std::thread stampThread([&] {
    for (int i = 0; i < rounds; ++i) {
      Bytes jpeg;
      {
        // The stamp compressor's lock is taken before the shared one. Code that needs both should
        // keep this order, since opposite orders in two threads can deadlock.
        std::lock_guard<std::mutex> hold(JpegStampCompressorLock());
        std::lock_guard<std::recursive_mutex> io(JpegSharedIo::Instance().Lock());
        int length = 0;
        const unsigned char* p = JpegCompressWithStamp(&JpegStampCompressor::Instance(), 80, 40, 1, rgb.data(),
                                                       &length, 2026, 1, 2, 3, 4, 5, 6, "T", i);
        // p is not owned here, so the bytes are copied while both locks are held; the next
        // compression may overwrite them. The inner scope then releases the locks before decoding
        // starts.
        if (p != nullptr) jpeg.assign(p, p + length);
      }
      int w = 0, h = 0, colour = 0;
      std::lock_guard<std::mutex> hold(JpegStampDecompressorLock());
      Owned pixels(JpegDecompressBuffer(&JpegStampDecompressor::Instance(), jpeg.data(),
                                        static_cast<int>(jpeg.size()), &w, &h, &colour));
      // A failed compression leaves jpeg empty, which the decoder refuses, so it is counted here
      // as well.
      if (!pixels || w != 80 || h != 40 || colour != 1) ++stampFailures;
    }
  });
  frameThread.join();
  stampThread.join();
  EXPECT_EQ(0, frameFailures);
  EXPECT_EQ(0, stampFailures);
}

}  // namespace
