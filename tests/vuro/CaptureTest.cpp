/*
 * Drives the capture functions against a platform that plays frames from files in a temporary
 * root. The functions take no platform argument, so a StartedPlatform must exist before a stream
 * can open, and the tests declare it after TempRoot so that it is destroyed before its files are.
 * The position in the source outlives a stream: closing and reopening goes on with the next frame.
 * Delivered bytes are compared with SceneFrame, and refusals, failures and passes are read from
 * LastRefusal and the journal.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "VuroTestSupport.h"
#include "vuro/FrameSource.h"
#include "vuro/VuroCapture.h"

namespace {

using vuro_test::SceneFrame;
using vuro_test::StartedPlatform;

// The width must be even, because in UYVY two neighbouring pixels share one pair of chroma bytes.
constexpr int kW = 16;
constexpr int kH = 8;

// Copies stride times height bytes, so the result stays usable after the frame is freed.
std::vector<uint8_t> FrameBytes(media_frame* frame) {
  const uint8_t* data = static_cast<const uint8_t*>(capture_frame_data(frame));
  return std::vector<uint8_t>(data, data + capture_frame_stride(frame) * capture_frame_height(frame));
}

// The expected nearest-neighbour scaling of one UYVY frame, written out pixel by pixel.
std::vector<uint8_t> Scaled(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh) {
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 2);
  for (int y = 0; y < dh; ++y) {
    // Integer division rounds down to the source row: scaling 8 rows to 5 takes rows 0, 1, 3, 4
    // and 6.
    int sy = y * sh / dh;
    for (int x = 0; x < dw; ++x) {
      int sx = x * sw / dw;
      size_t o = (static_cast<size_t>(y) * dw + x) * 2;
      size_t srow = static_cast<size_t>(sy) * sw * 2;
      out[o + 1] = src[srow + sx * 2 + 1];
      // Chroma is written once per pixel pair, from the source pair that holds sx. From width 16
      // to 10, x = 2 gives sx = 3, which lies in pair 1 at byte 4 of the row. dw must be even, or
      // out[o + 2] of the last pixel would fall into the next row.
      if (x % 2 == 0) {
        out[o] = src[srow + (sx / 2) * 4];
        out[o + 2] = src[srow + (sx / 2) * 4 + 2];
      }
    }
  }
  return out;
}

// One attempt to open a stream; reason is looked for in LastRefusal only when the open fails, so
// it stays empty for the cases that succeed.
struct OpenCase {
  const char* type;
  const char* options;
  bool opens;
  const char* reason;  // part of the refusal
};

TEST(CaptureTest, OpenChecksTypeFormatSizeAndChannel) {
  TempRoot root;
  ASSERT_FALSE(root.Path().empty());
  vuro_test::WriteScene(root, 3, kW, kH);
  StartedPlatform platform(vuro_test::SceneConfig(kW, kH, true));
  ASSERT_TRUE(platform.Started());
  const OpenCase cases[] = {
      {"video/x-raw-yuv", "resolution=16x8&sdk_format=UYVY&fps=5&overlays=off", true, ""},
      {"video/x-raw-yuv", "resolution=32x12&sdk_format=UYVY&fps=5&camera=1&overlays=off", true, ""},
      {"video/x-raw-rgb", "resolution=16x8&sdk_format=UYVY", false, "media type"},
      {nullptr, "resolution=16x8&sdk_format=UYVY", false, "media type"},
      {"video/x-raw-yuv", "resolution=16x8&sdk_format=NV12", false, "sdk_format"},
      {"video/x-raw-yuv", "resolution=16x8", false, "sdk_format"},
      {"video/x-raw-yuv", "resolution=15x8&sdk_format=UYVY", false, "resolution"},
      {"video/x-raw-yuv", "resolution=0x8&sdk_format=UYVY", false, "resolution"},
      {"video/x-raw-yuv", "resolution=99999x8&sdk_format=UYVY", false, "resolution"},
      {"video/x-raw-yuv", "resolution=16&sdk_format=UYVY", false, "resolution"},
      {"video/x-raw-yuv", "sdk_format=UYVY", false, "resolution"},
      {"video/x-raw-yuv", "resolution=16x8&sdk_format=UYVY&camera=2", false, "channel 2 is disabled"},
      {"video/x-raw-yuv", "resolution=16x8&sdk_format=UYVY&camera=9", false, "disabled"},
      {"video/x-raw-yuv", nullptr, false, "sdk_format"},
  };
  for (const OpenCase& c : cases) {
    // One case passes null options, which cannot be turned into trace text directly.
    SCOPED_TRACE(c.options ? c.options : "(null)");
    media_stream* stream = capture_open_stream(c.type, c.options);
    EXPECT_EQ(stream != nullptr, c.opens);
    if (stream) {
      EXPECT_EQ(capture_close_stream(stream), 0);
    } else {
      EXPECT_NE(platform->Capture().LastRefusal().find(c.reason), std::string::npos)
          << platform->Capture().LastRefusal();
    }
  }
  // A channel enabled through the parameter file opens.
  ASSERT_TRUE(platform->Parameters().Set("root.Image.I1.Enabled", "yes"));
  // The parameter's number is one lower than the camera's: I1 switches on camera=2, which was
  // refused above as disabled.
  media_stream* second = capture_open_stream("video/x-raw-yuv", "resolution=16x8&sdk_format=UYVY&camera=2");
  ASSERT_NE(second, nullptr);
  capture_close_stream(second);
}

struct SizeCase {
  int width;
  int height;
};

TEST(CaptureTest, FramesCarryTheSceneAtTheAskedSizeWithStrideTwiceTheWidth) {
  TempRoot root;
  vuro_test::WriteScene(root, 4, kW, kH);
  StartedPlatform platform(vuro_test::SceneConfig(kW, kH, true));
  // Covers the scene's own size, doubling, halving, factors that are not whole, and a width that
  // grows while the height shrinks.
  const SizeCase sizes[] = {{kW, kH}, {32, 16}, {8, 4}, {10, 6}, {48, 5}};
  // Counts frames over all streams of this test. The fifth size expects frame 4 % 4 = 0, so it
  // also proves that the source loops.
  int frameIndex = 0;
  for (const SizeCase& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    std::string options = "resolution=" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                          "&sdk_format=UYVY&fps=5&overlays=off";
    media_stream* stream = capture_open_stream("video/x-raw-yuv", options.c_str());
    ASSERT_NE(stream, nullptr);
    media_frame* frame = capture_get_frame(stream);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(capture_frame_width(frame), static_cast<size_t>(size.width));
    EXPECT_EQ(capture_frame_height(frame), static_cast<size_t>(size.height));
    EXPECT_EQ(capture_frame_stride(frame), static_cast<size_t>(size.width) * 2);
    // The position continues over reopened streams and loops over the four scene frames.
    EXPECT_EQ(FrameBytes(frame), Scaled(SceneFrame(frameIndex % 4, kW, kH), kW, kH, size.width, size.height));
    ++frameIndex;
    capture_frame_free(frame);
    capture_close_stream(stream);
  }
}

TEST(CaptureTest, ScriptedFailuresAndNullFrames) {
  TempRoot root;
  vuro_test::WriteScene(root, 5, kW, kH);
  StartedPlatform platform(vuro_test::SceneConfig(kW, kH, true));
  const char* options = "resolution=16x8&sdk_format=UYVY";
  // Makes the next two opens fail; the third must succeed without any reset.
  ASSERT_TRUE(platform->ExecuteControlLine("capture fail-open 2"));
  EXPECT_EQ(capture_open_stream("video/x-raw-yuv", options), nullptr);
  EXPECT_EQ(capture_open_stream("video/x-raw-yuv", options), nullptr);
  media_stream* stream = capture_open_stream("video/x-raw-yuv", options);
  ASSERT_NE(stream, nullptr);
  // Frames are counted from 0, so the first request is still served and the second gives null.
  platform->Capture().NullFrameAt(1);
  media_frame* first = capture_get_frame(stream);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(capture_get_frame(stream), nullptr);
  capture_close_stream(stream);
  // Reopened after the null frame, the stream goes on with the frame after it.
  stream = capture_open_stream("video/x-raw-yuv", options);
  media_frame* next = capture_get_frame(stream);
  ASSERT_NE(next, nullptr);
  // The null frame used up its place in the source: after frame 0 and the null for frame 1 comes
  // frame 2.
  EXPECT_EQ(FrameBytes(next), SceneFrame(2, kW, kH));
  // This frame has outlived the stream it came from, so a frame's data must not depend on its
  // stream being open.
  capture_frame_free(first);
  capture_frame_free(next);
  capture_close_stream(stream);
  EXPECT_EQ(platform->Journal().Count("capture", "scripted open failure"), 2u);
}

TEST(CaptureTest, TheEndOfASourceWithoutLoopRaisesSigtermOnceAndGivesNullFrames) {
  TempRoot root;
  vuro_test::WriteScene(root, 3, kW, kH);
  StartedPlatform platform(vuro_test::SceneConfig(kW, kH, false));
  media_stream* stream = capture_open_stream("video/x-raw-yuv", "resolution=16x8&sdk_format=UYVY");
  ASSERT_NE(stream, nullptr);
  for (int i = 0; i < 3; ++i) {
    media_frame* frame = capture_get_frame(stream);
    ASSERT_NE(frame, nullptr);
    capture_frame_free(frame);
  }
  // Delivering the last frame does not yet raise the signal; it takes a request beyond the end.
  EXPECT_EQ(platform.Terminations(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(capture_get_frame(stream), nullptr);
  capture_close_stream(stream);
  // Reopening does not rewind a finished source, and the null frame it gives must not raise a
  // second signal.
  stream = capture_open_stream("video/x-raw-yuv", "resolution=16x8&sdk_format=UYVY");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(capture_get_frame(stream), nullptr);
  capture_close_stream(stream);
  EXPECT_EQ(platform.Terminations(), 1);
}

// The demo puts another render of its scene in place while a pass plays (scripts/demo.sh): the pass under way ends
// on the folder it began with, the next reads the new one, and each pass's start is recorded.
TEST(CaptureTest, EachPassOfAScenegenFolderReadsTheRenderItsPathNamesWhenThePassBegins) {
  TempRoot root;
  vuro_test::WriteScene(root, 3, kW, kH);
  ASSERT_EQ(rename(root("/scene").c_str(), root("/first").c_str()), 0);
  // The scene path is now a link to the folder that WriteScene made, so it can be pointed
  // elsewhere while the stream runs.
  ASSERT_EQ(symlink("first", root("/scene").c_str()), 0);
  const std::string frames = root("/second/frames");
  ASSERT_EQ(mkdir(root("/second").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(frames.c_str(), 0755), 0);
  // The second render has the same file names, but each frame holds picture 7, which the first
  // never shows. A delivered frame thus tells which folder it was read from.
  for (const std::string& name : vuro::ListFolder(root("/first/frames"), {".uyvy"}))
    vuro_test::WriteBytes(frames + "/" + name, SceneFrame(7, kW, kH));
  StartedPlatform platform(vuro_test::SceneConfig(kW, kH, true));
  media_stream* stream = capture_open_stream("video/x-raw-yuv", "resolution=16x8&sdk_format=UYVY");
  ASSERT_NE(stream, nullptr);
  // Three passes over three frames. The link moves before frame 1, yet frames 1 and 2 still come
  // from the first folder. Pass 2 reads the second folder to its end although the link moves back
  // before frame 5, and frame 6 begins pass 3 on the first folder again.
  const int expected[] = {0, 1, 2, 7, 7, 7, 0};
  for (int i = 0; i < 7; ++i) {
    if (i == 1) {
      // Moved as the demo moves it: a new link renamed over the old one.
      ASSERT_EQ(symlink("second", root("/scene.next").c_str()), 0);
      // Renaming over the old link replaces it in one step, so the path is never missing.
      ASSERT_EQ(rename(root("/scene.next").c_str(), root("/scene").c_str()), 0);
    }
    if (i == 5) {
      // Here the path is missing for a moment, but in the middle of a pass, when the stream must
      // not need it.
      ASSERT_EQ(unlink(root("/scene").c_str()), 0);
      ASSERT_EQ(symlink("first", root("/scene").c_str()), 0);
    }
    media_frame* frame = capture_get_frame(stream);
    ASSERT_NE(frame, nullptr) << i;
    EXPECT_EQ(FrameBytes(frame), SceneFrame(expected[i], kW, kH)) << i;
    capture_frame_free(frame);
  }
  capture_close_stream(stream);
  const std::vector<std::string> passes = {"pass 1 begins at frame 0", "pass 2 begins at frame 3",
                                           "pass 3 begins at frame 6"};
  for (const std::string& pass : passes) EXPECT_EQ(platform->Journal().Count("capture", pass), 1u) << pass;
  // The lines above count each pass by its text; this total makes sure that no further pass was
  // recorded.
  EXPECT_EQ(platform->Journal().Count("capture", "pass "), 3u);
}

// Writes a one-component picture with the same grey in each pixel, so scaling cannot alter the
// expected value. A failed ASSERT leaves only this helper, and the calling test goes on.
void WriteJpeg(const std::string& path, int width, int height, uint8_t grey) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  // The error handler must be in place before jpeg_create_compress, which already reports through
  // it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  // The defaults depend on the input colour space, so that has to be set first.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(width), grey);
  // jpeg_write_scanlines advances next_scanline itself, so the same row buffer is handed over
  // until the height is reached.
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

TEST(CaptureTest, JpegFolderFramesComeInNameOrderAndABadFileIsSkippedAndLogged) {
  TempRoot root;
  mkdir(root("/jpegs").c_str(), 0755);
  WriteJpeg(root("/jpegs/a.jpg"), 32, 16, 40);
  // Carries a JPEG name but no complete picture, so it is found in the folder and then fails to
  // decode.
  vuro_test::WriteBytes(root("/jpegs/b.jpg"), {0xff, 0xd8, 0x00, 0x13, 0x37});
  // The suffix is in capitals to show that case does not matter. Neither picture has the size
  // asked for, so both must be scaled to 16x8.
  WriteJpeg(root("/jpegs/c.JPEG"), 20, 10, 200);
  vuro::PlatformConfig config = vuro_test::SceneConfig(kW, kH, true);
  config.capture.kind = vuro::CaptureSourceKind::kJpegFolder;
  // A path relative to the root; the raw file test below gives a full path instead.
  config.capture.path = "jpegs";
  StartedPlatform platform(config);
  media_stream* stream = capture_open_stream("video/x-raw-yuv", "resolution=16x8&sdk_format=UYVY");
  ASSERT_NE(stream, nullptr);
  // The bad file between the two pictures gives neither a null nor a repeated frame: a is followed
  // by c, and the loop then returns to a.
  const uint8_t expected[] = {40, 200, 40};
  for (uint8_t grey : expected) {
    media_frame* frame = capture_get_frame(stream);
    ASSERT_NE(frame, nullptr);
    std::vector<uint8_t> bytes = FrameBytes(frame);
    for (size_t j = 0; j < bytes.size(); ++j) {
      // Luma is the grey level, chroma neutral (a lossless-quality grey JPEG decodes within one level).
      int want = j % 2 == 1 ? grey : 128;
      ASSERT_NEAR(bytes[j], want, 1) << "byte " << j;
    }
    capture_frame_free(frame);
  }
  capture_close_stream(stream);
  // A lower bound, because a looping folder comes past the bad file again on later passes.
  EXPECT_GE(platform->Journal().Count("capture", "b.jpg"), 1u);
}

TEST(CaptureTest, RawUyvyFileGivesBackToBackFrames) {
  TempRoot root;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> frame = SceneFrame(i, kW, kH);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  bytes.resize(bytes.size() + 10);  // a partial frame at the end is ignored
  vuro_test::WriteBytes(root("/video.uyvy"), bytes);
  vuro::PlatformConfig config = vuro_test::SceneConfig(kW, kH, false);
  // A raw file has no header, so it can only be cut into frames by the configured size: 16 * 8 * 2
  // = 256 bytes each.
  config.capture.kind = vuro::CaptureSourceKind::kUyvyFile;
  config.capture.path = root("/video.uyvy");
  StartedPlatform platform(config);
  media_stream* stream = capture_open_stream("video/x-raw-yuv", "resolution=16x8&sdk_format=UYVY");
  ASSERT_NE(stream, nullptr);
  for (int i = 0; i < 3; ++i) {
    media_frame* frame = capture_get_frame(stream);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(FrameBytes(frame), SceneFrame(i, kW, kH));
    capture_frame_free(frame);
  }
  // The ten bytes left over do not make a fourth frame; with looping off, the source ends here and
  // raises its signal once.
  EXPECT_EQ(capture_get_frame(stream), nullptr);
  capture_close_stream(stream);
  EXPECT_EQ(platform.Terminations(), 1);
}

TEST(CaptureTest, NoSourceOrNoPlatformRefusesTheOpen) {
  // No platform has been started in this test yet, so the open has nothing to reach and must
  // return null.
  EXPECT_EQ(capture_open_stream("video/x-raw-yuv", "resolution=16x8&sdk_format=UYVY"), nullptr);
  TempRoot root;
  // The configuration names no capture source, so this time a platform is running and can give the
  // reason for its refusal.
  vuro::PlatformConfig config;
  config.controlFifo = false;
  StartedPlatform platform(config);
  EXPECT_EQ(capture_open_stream("video/x-raw-yuv", "resolution=16x8&sdk_format=UYVY"), nullptr);
  EXPECT_NE(platform->Capture().LastRefusal().find("no capture source"), std::string::npos);
}

}  // namespace
