// Cost of the whole analysis instance (OemSdk_ProcessFrame on UYVY frames: luminance copy, analyzer, overlay
// items, incident reconciliation) on a rendered scene of N lanes plus the SYSTEM lane, at 320x240 or 640x480.
// Reports, in microseconds: the analyzer build (OemSdk_SetImageInfo) and the first frame after it (median of
// a few starts), then mean, median, 99th percentile and maximum of the frames after the init period; and each
// as a multiple of one pass over the frame's bytes (a copy), measured in the same run.
// captured:0 renders each frame just before it is timed, on the same core (as when the figures were first taken):
// the scene generator's work then fills the cache between frames and is charged to the analysis. captured:1
// renders the timed frames before the run, as a camera's frames arrive from capture (600 frames: 92 MB).
// Run on one core: taskset -c 2 build/release/bench/OemSdkBench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FrameTimes.h"
#include "TempRoot.h"
#include "analysis/host/OEM_SDK.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "scenegen/SceneDescription.h"
#include "scenegen/SceneGenerator.h"
#include "scenegen/SceneMask.h"

namespace {

constexpr const char* kDevice = "00408CBE4C11";
constexpr int kWarmUpFrames = 320;  // past the 60 s init period at 5 fps, the SYSTEM lane's ring full
constexpr int kTimedFrames = 600;
constexpr int kStarts = 5;          // starts timed for the build and the first frame
constexpr int kCopyPasses = 2000;

// N road lanes side by side (14 m of road, more for many lanes, narrowed to stay in the view), traffic on
// each, one vehicle stopping on lane 1.
std::string SceneText(int lanes) {
  const double road = std::max(14.0, 1.5 * lanes);
  const double width = std::min(3.5, road / lanes);
  const double vehicle = std::min(1.8, 0.75 * width);
  char line[256];
  std::snprintf(line, sizeof line, "camera horizon=60 distance_scale=6000 lateral_scale=%.4f\n", 0.08 * 14.0 / road);
  std::string text = std::string("scene seed=3 fps=5 duration=200 start=20260312080000000\n") + line +
                     "road near=16 far=120 segments=12\n"
                     "surface brightness=110 texture=4 noise=3\n"
                     "lighting drift=0.05 period=600\n"
                     "system_lane on\n";
  for (int id = 1; id <= lanes; ++id) {
    std::snprintf(line, sizeof line, "lane id=%d width=%.2f direction=%s incident=ParkingViolation threshold=30\n",
                  id, width, id <= (lanes + 1) / 2 ? "APPROACHING" : "OUTGOING");
    text += line;
    std::snprintf(line, sizeof line, "flow lane=%d from=%d to=200 every=%d speed=%d width=%.2f look=mixed\n", id,
                  id % 5, 4 + id % 3, 14 + id % 6, vehicle);
    text += line;
  }
  std::snprintf(line, sizeof line, "vehicle lane=1 enter=62 speed=12 stop_at=30 stop_for=60 width=%.2f look=dark\n",
                vehicle);
  return text + line;
}

// The mask for frames scale times the scene's size: every pixel coordinate times scale.
std::string ScaledMask(const SceneDescription& scene, int scale) {
  IXML_Node* mask = SceneMask(scene).Build();
  std::vector<IXML_Node*> pending{mask};
  while (!pending.empty()) {
    IXML_Node* node = pending.back();
    pending.pop_back();
    for (const char* name : {"Left", "Top", "Right", "Bottom", "ImgWidth", "ImgHeight"}) {
      if (node->GetAttributeStringRef(name) != nullptr) node->SetAttribute(name, node->GetAttributeInt(name) * scale);
    }
    for (int i = 0; i < node->GetNbChilds(); ++i) pending.push_back(node->GetChild(i));
  }
  char* text = mask->XmlToString();
  std::string result = text != nullptr ? text : "";
  DeleteXMLBuffer(text);
  DeleteXMLNode(mask);
  return result;
}

void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void Discard(const char*) {}

// Renders frame i at scale times the scene size (pixels repeated), as UYVY.
class Frames {
 public:
  Frames(const SceneGenerator& generator, int scale) : generator_(generator), scale_(scale) {}
  int Width() const { return kSceneFrameWidth * scale_; }
  int Height() const { return kSceneFrameHeight * scale_; }
  const std::vector<uint8_t>& Render(int i) {
    generator_.RenderGrey(i, &grey_);
    if (scale_ == 1) {
      SceneGenerator::GreyToUyvy(grey_, &uyvy_);
      return uyvy_;
    }
    scaled_.resize(static_cast<size_t>(Width()) * static_cast<size_t>(Height()));
    for (int r = 0; r < Height(); ++r)
      for (int c = 0; c < Width(); ++c)
        scaled_[static_cast<size_t>(r) * Width() + c] = grey_[static_cast<size_t>(r / scale_) * kSceneFrameWidth +
                                                              c / scale_];
    SceneGenerator::GreyToUyvy(scaled_, &uyvy_);
    return uyvy_;
  }

 private:
  const SceneGenerator& generator_;
  int scale_;
  std::vector<uint8_t> grey_, scaled_, uyvy_;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return Percentile(values, 0.5);
}

// One pass over the frame's bytes: the floor of any per-frame work.
double CopyMicros(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> target(frame.size());
  std::vector<double> passes;
  for (int i = 0; i < kCopyPasses; ++i) {
    passes.push_back(TimeMicros([&] {
      std::memcpy(target.data(), frame.data(), frame.size());
      benchmark::DoNotOptimize(target.data());
      benchmark::ClobberMemory();
    }));
  }
  return Median(passes);
}

void BM_OemSdkProcessFrame(benchmark::State& state) {
  const int lanes = static_cast<int>(state.range(0));
  const int scale = static_cast<int>(state.range(1));
  SceneDescription scene;
  std::string error;
  if (!ParseScene(SceneText(lanes), &scene, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  TempRoot root;
  if (root.Path().empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  SceneGenerator generator(scene);
  Frames frames(generator, scale);
  ManualTimeSource clock(generator.FrameEpochNs(0));
  ScopedClock scopedClock(&clock);
  SetUpPackageDirs("curbwarden", kDevice);
  const std::string data = GetLocalDataDir();
  MakeDirs(data.c_str());
  const std::string mask = ScaledMask(scene, scale);
  WriteText(data + "/masque.xml", mask);
  WriteText(data + "/masque.ok.xml", mask);
  // Camera type 1: a 60 s init period (over before the timed frames), slow tracking on the SYSTEM lane and
  // saved history.
  WriteText(data + "/" + std::string(kDevice) + "_IP_Parking.xml",
            "<Pars Module=\"IP_Parking\" SubType=\"ImageProcessing\">"
            "<Par Var=\"CameraType\" Val=\"1\" Type=\"Int\" Min=\"0\" Max=\"4\"/></Pars>");

  std::vector<std::vector<uint8_t>> captured;
  auto process = [&](OemSdkContext* instance, int i) {
    const bool ready = !captured.empty() && i >= kWarmUpFrames;
    const std::vector<uint8_t>& frame = ready ? captured[static_cast<size_t>(i - kWarmUpFrames)] : frames.Render(i);
    const std::string stamp = generator.Stamp(i);
    const double micros = TimeMicros([&] {
      OemSdk_ProcessFrame(instance, frame.data(), stamp.c_str(), 0.5f, 0.5f, -1.0f, -1.0f, -1.0f, -1.0f, 0, 0, 0, 0);
    });
    clock.AdvanceMs(1000 / scene.fps);
    return micros;
  };

  for (auto _ : state) {
    std::vector<double> builds, firsts, steady;
    for (int start = 0; start < kStarts; ++start) {
      OemSdkContext* instance = nullptr;
      if (OemSdk_Init(kDevice, frames.Width(), frames.Height(), 422, 10, Discard, &instance) != 0) {
        state.SkipWithError("no instance");
        return;
      }
      const std::string stamp = generator.Stamp(0);
      builds.push_back(TimeMicros([&] { OemSdk_SetImageInfo(instance, stamp.c_str()); }));
      firsts.push_back(process(instance, 0));
      if (start + 1 < kStarts) {
        OemSdk_Free(instance);
        continue;
      }
      // After the timed starts, so that they find the memory as the other variant does.
      if (state.range(2) != 0) {
        captured.reserve(kTimedFrames);
        for (int i = 0; i < kTimedFrames; ++i) captured.push_back(frames.Render(kWarmUpFrames + i));
      }
      for (int i = 1; i < kWarmUpFrames; ++i) process(instance, i);
      for (int i = 0; i < kTimedFrames; ++i) steady.push_back(process(instance, kWarmUpFrames + i));
      OemSdk_Free(instance);
    }
    const double copy = CopyMicros(frames.Render(0));
    const double build = Median(builds);
    const double first = Median(firsts);
    ReportFrameTimes(state, steady);
    state.counters["build_us"] = build;
    state.counters["first_us"] = first;
    state.counters["copy_us"] = copy;
    for (const char* name : {"build_us", "first_us", "mean_us", "p50_us", "p99_us", "max_us"}) {
      std::string multiple(name);
      multiple.replace(multiple.size() - 2, 2, "xcopy");
      state.counters[multiple] = copy > 0.0 ? state.counters[name] / copy : 0.0;
    }
  }
}

}  // namespace

BENCHMARK(BM_OemSdkProcessFrame)
    ->ArgNames({"lanes", "scale", "captured"})
    ->Args({1, 1, 0})
    ->Args({4, 1, 0})
    ->Args({8, 1, 0})
    ->Args({16, 1, 0})
    ->Args({4, 2, 0})
    ->Args({1, 1, 1})
    ->Args({4, 1, 1})
    ->Args({8, 1, 1})
    ->Args({16, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
