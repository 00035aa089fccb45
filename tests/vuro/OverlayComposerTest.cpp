// What a viewer of the simulated camera's stream sees: a frame scaled to the stream's size, the submitted overlay
// pictures drawn over it where their position and size put them, each palette entry with its alpha, and the JPEG
// that carries it showing the same colours.
#include <gtest/gtest.h>

#include <cmath>

#include <memory>
#include <string>
#include <vector>

#include "DecodedJpeg.h"
#include "vuro/OverlayComposer.h"

namespace {

using vuro::OverlayLayer;
using vuro::OverlayPalette;
using vuro::VideoPicture;

// Palette entries of the test: opaque red (the application's incident colour), a light grey at alpha 77, blue,
// and one with alpha 0.
constexpr int kRed = 13;
constexpr int kVeil = 2;
constexpr int kBlue = 15;
constexpr int kHidden = 5;

OverlayPalette Palette() {
  OverlayPalette palette{};
  palette[kRed] = {217, 27, 58, 255};
  palette[kVeil] = {223, 223, 223, 77};
  palette[kBlue] = {0, 0, 255, 255};
  palette[kHidden] = {255, 255, 255, 0};
  return palette;
}

// Sets pixel (x, y) of an overlay buffer width pixels wide, written from the camera's layout: 16 x 16 tiles of
// 128 bytes, tiles row by row, 8 bytes a tile row, the even pixel in the low nibble.
void Put(std::vector<uint8_t>* buffer, int width, int x, int y, int index) {
  const size_t at = static_cast<size_t>(y / 16) * (width / 16) * 128 + static_cast<size_t>(x / 16) * 128 +
                    static_cast<size_t>(y % 16) * 8 + static_cast<size_t>(x % 16) / 2;
  uint8_t& byte = (*buffer)[at];
  byte = x % 2 == 0 ? static_cast<uint8_t>((byte & 0xF0) | index) : static_cast<uint8_t>((byte & 0x0F) | index << 4);
}

// A 32 x 16 overlay: the outline of the box from (4, 2) to (11, 9) in red, the veil at (6, 5), the hidden entry at
// (8, 5), blue at (17, 13).
OverlayLayer Outline(int x = -1, int y = -1) {
  auto pixels = std::make_shared<std::vector<uint8_t>>(vuro::OverlayBufferBytes(32, 16), 0);
  for (int i = 4; i <= 11; ++i) {
    Put(pixels.get(), 32, i, 2, kRed);
    Put(pixels.get(), 32, i, 9, kRed);
  }
  for (int j = 2; j <= 9; ++j) {
    Put(pixels.get(), 32, 4, j, kRed);
    Put(pixels.get(), 32, 11, j, kRed);
  }
  Put(pixels.get(), 32, 6, 5, kVeil);
  Put(pixels.get(), 32, 8, 5, kHidden);
  Put(pixels.get(), 32, 17, 13, kBlue);
  return {32, 16, x, y, pixels};
}

// A grey frame whose luma grows with the column, and its picture at the given size.
std::vector<uint8_t> Frame(int width, int height) {
  std::vector<uint8_t> uyvy(static_cast<size_t>(width) * height * 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = &uyvy[(static_cast<size_t>(y) * width + x) * 2];
      pixel[0] = 128;  // U of an even pixel, V of an odd one
      pixel[1] = static_cast<uint8_t>(60 + x);
    }
  }
  return uyvy;
}

struct Ycc {
  double y, cb, cr;
};

Ycc YccOf(double r, double g, double b) {
  return {0.299 * r + 0.587 * g + 0.114 * b, -0.168736 * r - 0.331264 * g + 0.5 * b + 128,
          0.5 * r - 0.418688 * g - 0.081312 * b + 128};
}

Ycc At(const VideoPicture& picture, int x, int y) {
  const uint8_t* p = &picture.ycc[(static_cast<size_t>(y) * picture.width + x) * 3];
  return {double(p[0]), double(p[1]), double(p[2])};
}

// What the frame shows at picture pixel (x, y) when the picture is scale times the 32-column frame.
Ycc FrameAt(int x, int scale) { return {double(60 + x / scale), 128, 128}; }

Ycc Over(const Ycc& ink, double alpha, const Ycc& under) {
  return {ink.y * alpha + under.y * (1 - alpha), ink.cb * alpha + under.cb * (1 - alpha),
          ink.cr * alpha + under.cr * (1 - alpha)};
}

::testing::AssertionResult Near(const Ycc& got, const Ycc& want, double tolerance = 1.0) {
  if (std::fabs(got.y - want.y) <= tolerance && std::fabs(got.cb - want.cb) <= tolerance &&
      std::fabs(got.cr - want.cr) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got " << got.y << "," << got.cb << "," << got.cr << " want " << want.y
                                       << "," << want.cb << "," << want.cr;
}

}  // namespace

// The frame is scaled to the picture by the nearest pixel, its chroma taken from the pair of each source pixel.
TEST(OverlayComposer, PictureTakesTheNearestFramePixel) {
  std::vector<uint8_t> uyvy = Frame(32, 16);
  uyvy[2 * 2 + 0] = 90;   // U of the pair holding pixels 2 and 3 of row 0
  uyvy[2 * 2 + 2] = 200;  // its V
  VideoPicture picture;
  vuro::PictureFromUyvy(uyvy.data(), 32, 16, 64, 32, &picture);
  ASSERT_EQ(picture.ycc.size(), 64u * 32 * 3);
  for (int x : {0, 1, 5, 63}) EXPECT_TRUE(Near(At(picture, x, 31), FrameAt(x, 2))) << x;
  for (int x : {4, 5, 6, 7}) EXPECT_TRUE(Near(At(picture, x, 0), {double(60 + x / 2), 90, 200})) << x;
  EXPECT_TRUE(Near(At(picture, 4, 2), FrameAt(4, 2)));  // the next source row
  vuro::PictureFromUyvy(uyvy.data(), 32, 16, 16, 8, &picture);
  EXPECT_TRUE(Near(At(picture, 3, 0), FrameAt(6, 1)));
}

// The outline lands where the overlay's size and position put it, opaque red covers the frame, the veil lets
// 178/255 of the frame through, the hidden entry and index 0 leave it as it was; nothing is drawn past the edges.
TEST(OverlayComposer, OutlineLandsWhereItsPositionPutsItWithItsAlpha) {
  struct Case {
    const char* what;
    int x, y;                 // the layer's position
    int width, height;        // the picture's size
    int scale;                // picture pixels per overlay pixel
    int left, top;            // where the overlay's (0, 0) lands
    int reds;                 // picture pixels the red outline covers
  };
  const OverlayPalette palette = Palette();
  const Ycc red = YccOf(217, 27, 58);
  const Ycc veil = YccOf(223, 223, 223);
  for (const Case& c : {Case{"stretched over the picture", -1, -1, 64, 32, 2, 0, 0, 28 * 4},
                        Case{"stretched, at its own size", -1, -1, 32, 16, 1, 0, 0, 28},
                        Case{"placed at (10, 5)", 10, 5, 64, 32, 1, 10, 5, 28},
                        Case{"placed past the corner", 58, 27, 64, 32, 1, 58, 27, 4}}) {
    SCOPED_TRACE(c.what);
    const int frameScale = c.width / 32;
    std::vector<uint8_t> uyvy = Frame(32, 16);
    VideoPicture picture;
    vuro::PictureFromUyvy(uyvy.data(), 32, 16, c.width, c.height, &picture);
    vuro::ComposeOverlay(Outline(c.x, c.y), palette, &picture);
    int reds = 0;
    for (int py = 0; py < c.height; ++py) {
      for (int px = 0; px < c.width; ++px) {
        const int ox = (px - c.left) / c.scale, oy = (py - c.top) / c.scale;
        const bool inside = px >= c.left && py >= c.top && ox < 32 && oy < 16;
        const bool border = inside && ((ox >= 4 && ox <= 11 && (oy == 2 || oy == 9)) ||
                                       (oy >= 2 && oy <= 9 && (ox == 4 || ox == 11)));
        Ycc want = FrameAt(px, frameScale);
        if (border) want = red;
        if (inside && ox == 6 && oy == 5) want = Over(veil, 77.0 / 255, want);
        if (inside && ox == 17 && oy == 13) want = YccOf(0, 0, 255);
        ASSERT_TRUE(Near(At(picture, px, py), want)) << px << "," << py;
        reds += border;
      }
    }
    EXPECT_EQ(reds, c.reds);
  }
}

// A layer that does not match its size, or a palette that shows nothing, leaves the picture as it was.
TEST(OverlayComposer, UnusableLayersDrawNothing) {
  std::vector<uint8_t> uyvy = Frame(32, 16);
  VideoPicture plain;
  vuro::PictureFromUyvy(uyvy.data(), 32, 16, 32, 16, &plain);
  OverlayLayer shorter = Outline();
  shorter.pixels = std::make_shared<std::vector<uint8_t>>(shorter.pixels->begin(), shorter.pixels->end() - 1);
  OverlayLayer odd = Outline();
  odd.width = 24;
  OverlayLayer none = Outline();
  none.pixels = nullptr;
  for (const OverlayLayer& layer : {shorter, odd, none}) {
    VideoPicture picture = plain;
    vuro::ComposeOverlay(layer, Palette(), &picture);
    EXPECT_EQ(picture.ycc, plain.ycc);
  }
  VideoPicture picture = plain;
  vuro::ComposeOverlay(Outline(), OverlayPalette{}, &picture);
  EXPECT_EQ(picture.ycc, plain.ycc);
}

namespace {


}  // namespace

// The JPEG shows the composed colours: inside a filled red box the decoded pixels are the palette's red.
TEST(OverlayComposer, JpegShowsTheComposedColours) {
  VideoPicture picture;
  auto pixels = std::make_shared<std::vector<uint8_t>>(vuro::OverlayBufferBytes(64, 32), 0);
  for (int y = 8; y < 24; ++y) {
    for (int x = 16; x < 32; ++x) Put(pixels.get(), 64, x, y, kRed);
  }
  vuro::PictureFromUyvy(Frame(64, 32).data(), 64, 32, 64, 32, &picture);
  vuro::ComposeOverlay({64, 32, -1, -1, pixels}, Palette(), &picture);
  std::string jpeg;
  ASSERT_TRUE(vuro::EncodeJpeg(picture, 80, &jpeg));
  const DecodedJpeg decoded = DecodeJpeg(jpeg);
  ASSERT_EQ(decoded.width, 64);
  ASSERT_EQ(decoded.height, 32);
  EXPECT_TRUE(decoded.Near(24, 16, 217, 27, 58, 12));
  EXPECT_TRUE(decoded.Near(50, 16, 110, 110, 110, 6));
  VideoPicture empty;
  EXPECT_FALSE(vuro::EncodeJpeg(empty, 80, &jpeg));
}
