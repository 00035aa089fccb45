// One analysed frame's overlays: two streams (1920 x 1080 and 640 x 360), a mask of four lanes and three parking
// violations on a 320 x 180 analysis; mean and 99th percentile per frame. Three cases: a changed display drawn on
// in-memory streams, the unchanged display (only the time stamp moves), and the changed display submitted to the
// simulated overlay service on a private bus (skipped when dbus-daemon is not installed).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "FrameTimes.h"
#include "TempRoot.h"
#include "camera/OrbitaneOverlay.h"
#include "camera/OrbitaneStreamVuchip5.h"
#include "camera/OverlayPainter.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "vuro/DbusDaemon.h"
#include "vuro/PlatformBus.h"

namespace {

constexpr int kA = 320;
constexpr int kB = 180;

std::string MaskText() {
  std::string lanes;
  for (int lane = 0; lane < 4; ++lane) {
    const int left = 80 + lane * 120;
    lanes += "<Lane LaneId=\"" + std::to_string(lane + 1) + "\" LaneDirection=\"" +
             (lane < 2 ? "APPROACHING" : "LEAVING") + "\"><Settings><Name Value=\"Lane " + std::to_string(lane + 1) +
             "\" /></Settings><FlowLines><Measurement DistanceDm=\"40\" SizeDm=\"30\" /></FlowLines><Segments>";
    for (int row = 340; row >= 60; row -= 40) {
      lanes += "<S Left=\"" + std::to_string(left) + "\" Right=\"" + std::to_string(left + 90) + "\" Top=\"" +
               std::to_string(row) + "\" Bottom=\"" + std::to_string(row) + "\" />";
    }
    lanes += "</Segments></Lane>";
  }
  return "<Mask><Geometry Geo_E=\"200000\" Geo_A=\"0.002\" Geo_lig0=\"-200\" /><Lanes>" + lanes + "</Lanes></Mask>";
}

std::string DisplayText(int frame, int seconds) {
  std::string texts;
  for (int i = 0; i < 3; ++i) {
    texts += "<Text text=\"ParkingViolation " + std::to_string(seconds + 40 * i) + "\" x=\"" +
             std::to_string(120 + 200 * i) + "\" y=\"200\" color=\"1\" laneId=\"" + std::to_string(i + 1) + "\" />";
  }
  return "<LiveOSD timestamp=\"2026031208" + std::to_string(1000000 + frame) + "\">" + texts + "</LiveOSD>";
}

struct Inputs {
  Inputs() : mask(ImportXMLNode(MaskText().c_str())) { OverlayImages::WriteDefaults(root.Path()); }
  ~Inputs() { DeleteXMLNode(mask); }
  TempRoot root;
  IXML_Node* mask;
};

// Paints both in-memory streams once per frame; seconds(frame) is the first violation's duration.
template <typename Seconds>
void PaintFrames(benchmark::State& state, Seconds seconds) {
  Inputs inputs;
  OverlayImages images;
  images.Load(inputs.root.Path());
  OrbitaneStreamVuchip5 large(1, 1920, 1080, false, 0, nullptr);
  OrbitaneStreamVuchip5 small(2, 640, 360, false, 0, nullptr);
  OverlayPainter painter;
  int frame = 0;
  TimeFrames(state, [&] {
    IXML_Node* osd = ImportXMLNode(DisplayText(frame, seconds(frame)).c_str());
    benchmark::DoNotOptimize(painter.Paint({&large, &small}, osd, kA, kB, inputs.mask, false, images));
    DeleteXMLNode(osd);
    ++frame;
  });
}

// Every frame a new duration: the whole picture is drawn again.
void BM_OverlayChangedFrame(benchmark::State& state) {
  PaintFrames(state, [](int frame) { return 5 * frame; });
}
BENCHMARK(BM_OverlayChangedFrame)->Iterations(200);

// Only the time stamp moves: the change test ends the frame.
void BM_OverlayUnchangedFrame(benchmark::State& state) {
  PaintFrames(state, [](int) { return 125; });
}
BENCHMARK(BM_OverlayUnchangedFrame)->Iterations(2000);

void BM_OverlaySubmittedFrame(benchmark::State& state) {
  if (access(DbusDaemon::Program(), X_OK) != 0) {
    state.SkipWithError("dbus-daemon is not installed");
    return;
  }
  Inputs inputs;
  PlatformBus bus;
  PlatformBus::Options options;
  options.folder = inputs.root.Path();
  options.streams = {{1, "h264", "1920x1080", 0, false}, {2, "jpeg", "640x360", 0, false}};
  if (!bus.Start(options)) {
    state.SkipWithError(bus.Error().c_str());
    return;
  }
  std::unique_ptr<OrbitaneOverlay> overlay = std::make_unique<OrbitaneOverlay>();
  overlay->SetResourceFolder(inputs.root.Path());
  overlay->Init();
  int frame = 0;
  TimeFrames(state, [&] {
    IXML_Node* osd = ImportXMLNode(DisplayText(frame, 5 * frame).c_str());
    overlay->DrawConfiguration(osd, kA, kB, inputs.mask, false);
    DeleteXMLNode(osd);
    bus.Overlay().ClearRecords();  // the service keeps each submitted picture otherwise
    ++frame;
  });
  state.counters["submissions"] = overlay->SubmittedCount();
  overlay->Close();
  overlay.reset();
  bus.Stop();
}
BENCHMARK(BM_OverlaySubmittedFrame)->Iterations(100);

}  // namespace
