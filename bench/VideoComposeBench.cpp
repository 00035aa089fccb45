// One picture of the simulated camera's own video, as its video service makes it for its viewers: a 320 x 240 road
// frame scaled to the jpeg stream's size, the application's overlay over it (four lane outlines and three parking
// timers, drawn by the application's own painter at that size) and the JPEG of the result; mean and 99th
// percentile per picture at 640 x 480 (the demo's stream) and 1920 x 1080. The service makes at most 10 a second
// and only while somebody watches; this is what each costs the PC beside the analysis.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "FrameTimes.h"
#include "TempRoot.h"
#include "camera/OrbitaneStreamVuchip5.h"
#include "camera/OverlayImages.h"
#include "camera/OverlayPainter.h"
#include "camera/OverlayPalette.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "vuro/OverlayComposer.h"

namespace {

constexpr int kA = 320;
constexpr int kB = 240;

std::string MaskText() {
  std::string lanes;
  for (int lane = 0; lane < 4; ++lane) {
    const int left = 80 + lane * 120;
    lanes += "<Lane LaneId=\"" + std::to_string(lane + 1) + "\" LaneDirection=\"APPROACHING\"><Segments>";
    for (int row = 460; row >= 60; row -= 40) {
      lanes += "<S Left=\"" + std::to_string(left) + "\" Right=\"" + std::to_string(left + 110) + "\" Top=\"" +
               std::to_string(row) + "\" Bottom=\"" + std::to_string(row) + "\" />";
    }
    lanes += "</Segments></Lane>";
  }
  return "<Mask><Lanes>" + lanes + "</Lanes></Mask>";
}

std::string DisplayText() {
  std::string texts;
  for (int i = 0; i < 3; ++i) {
    texts += "<Text text=\"ParkingViolation " + std::to_string(25 + 40 * i) + "\" x=\"" +
             std::to_string(120 + 200 * i) + "\" y=\"200\" />";
  }
  return "<LiveOSD timestamp=\"20260312080000000\">" + texts + "</LiveOSD>";
}

// A grey road of the scene's brightness with a little texture, as UYVY.
std::vector<uint8_t> RoadFrame() {
  std::vector<uint8_t> uyvy(static_cast<size_t>(kA) * kB * 2);
  uint32_t state = 11;
  for (size_t i = 0; i < uyvy.size(); i += 2) {
    state = state * 1103515245u + 12345u;
    uyvy[i] = 128;
    uyvy[i + 1] = static_cast<uint8_t>(100 + (state >> 28));
  }
  return uyvy;
}

void ComposePictures(benchmark::State& state, int width, int height) {
  TempRoot root;
  OverlayImages::WriteDefaults(root.Path());
  OverlayImages images;
  images.Load(root.Path());
  OrbitaneStreamVuchip5 stream(2, width, height, false, 0, nullptr);
  OverlayPainter painter;
  IXML_Node* mask = ImportXMLNode(MaskText().c_str());
  IXML_Node* osd = ImportXMLNode(DisplayText().c_str());
  painter.Paint({&stream}, osd, kA, kB, mask, true, images);
  DeleteXMLNode(osd);
  DeleteXMLNode(mask);
  const vuro::OverlayLayer layer{stream.BufferWidth(), stream.BufferHeight(), -1, -1,
                                 std::make_shared<const std::vector<uint8_t>>(stream.Pixels())};
  vuro::OverlayPalette palette;
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = {kOverlayPalette[i].red, kOverlayPalette[i].green, kOverlayPalette[i].blue, kOverlayPalette[i].alpha};
  }
  const std::vector<uint8_t> frame = RoadFrame();
  vuro::VideoPicture picture;
  std::string jpeg;
  std::vector<double> composing;
  TimeFrames(state, [&] {
    composing.push_back(TimeMicros([&] {
      vuro::PictureFromUyvy(frame.data(), kA, kB, width, height, &picture);
      vuro::ComposeOverlay(layer, palette, &picture);
    }));
    vuro::EncodeJpeg(picture, 80, &jpeg);
  });
  // The frame scaled and the overlay drawn, without the JPEG.
  ReportFrameTimes(state, std::move(composing), "compose_");
  state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
}

void BM_VideoPicture640x480(benchmark::State& state) { ComposePictures(state, 640, 480); }
BENCHMARK(BM_VideoPicture640x480)->Iterations(200);

void BM_VideoPicture1920x1080(benchmark::State& state) { ComposePictures(state, 1920, 1080); }
BENCHMARK(BM_VideoPicture1920x1080)->Iterations(50);

}  // namespace
