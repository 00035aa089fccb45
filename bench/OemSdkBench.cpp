// Per-frame cost of the whole analysis instance (OemSdk_ProcessFrame on UYVY frames: luminance copy, analyzer,
// overlay items, incident reconciliation) on a rendered scene of 4 lanes plus the SYSTEM lane past its init
// period; mean and 99th percentile. Set against Dai2Bench it shows the cost of the host around the module.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FrameTimes.h"
#include "TempRoot.h"
#include "analysis/host/OEM_SDK.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "scenegen/SceneDescription.h"
#include "scenegen/SceneGenerator.h"
#include "scenegen/SceneMask.h"

namespace {

constexpr int kWarmUpFrames = 320;  // past the 60 s init period at 5 fps
constexpr int kLoopFrames = 300;

const char* kScene =
    "scene seed=3 fps=5 duration=130 start=20260312080000000\n"
    "camera horizon=60 distance_scale=6000 lateral_scale=0.08\n"
    "road near=16 far=120 segments=12\n"
    "surface brightness=110 texture=4 noise=3\n"
    "lighting drift=0.05 period=600\n"
    "system_lane on\n"
    "lane id=1 width=3.5 direction=APPROACHING incident=ParkingViolation threshold=30\n"
    "flow lane=1 from=1 to=200 every=5 speed=14 look=mixed\n"
    "lane id=2 width=3.5 direction=APPROACHING incident=ParkingViolation threshold=30\n"
    "flow lane=2 from=2 to=200 every=6 speed=16 look=mixed\n"
    "lane id=3 width=3.5 direction=OUTGOING incident=ParkingViolation threshold=30\n"
    "flow lane=3 from=3 to=200 every=4 speed=18 look=mixed\n"
    "lane id=4 width=3.5 direction=OUTGOING incident=ParkingViolation threshold=30\n"
    "flow lane=4 from=0 to=200 every=5 speed=20 look=mixed\n"
    "vehicle lane=1 enter=62 speed=12 stop_at=30 stop_for=60 look=dark\n";

void Discard(const char*) {}

void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void BM_OemSdkProcessFrame(benchmark::State& state) {
  SceneDescription scene;
  std::string error;
  if (!ParseScene(kScene, &scene, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  TempRoot root;
  if (root.Path().empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  SceneGenerator generator(scene);
  ManualTimeSource clock(generator.FrameEpochNs(0));
  ScopedClock scopedClock(&clock);
  SetUpPackageDirs("curbwarden", "00408CBE4C11");
  const std::string data = GetLocalDataDir();
  MakeDirs(data.c_str());
  const std::string mask = SceneMask(scene).Text();
  WriteText(data + "/masque.xml", mask);
  WriteText(data + "/masque.ok.xml", mask);
  // Camera type 0: a 60 s init period, over before the timed frames.
  WriteText(data + "/00408CBE4C11_IP_Parking.xml",
            "<Pars Module=\"IP_Parking\" SubType=\"ImageProcessing\">"
            "<Par Var=\"CameraType\" Val=\"0\" Type=\"Int\" Min=\"0\" Max=\"4\"/></Pars>");

  std::vector<std::vector<uint8_t>> frames(static_cast<size_t>(kWarmUpFrames + kLoopFrames));
  std::vector<std::string> stamps(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    generator.RenderUyvy(static_cast<int>(i), &frames[i]);
    stamps[i] = generator.Stamp(static_cast<int>(i));
  }

  OemSdkContext* instance = nullptr;
  if (OemSdk_Init("00408CBE4C11", kSceneFrameWidth, kSceneFrameHeight, 422, 10, Discard, &instance) != 0) {
    state.SkipWithError("no instance");
    return;
  }
  OemSdk_SetImageInfo(instance, stamps[0].c_str());
  size_t next = 0;
  auto step = [&]() {
    const size_t i = next < frames.size() ? next : kWarmUpFrames + (next - kWarmUpFrames) % kLoopFrames;
    OemSdk_ProcessFrame(instance, frames[i].data(), stamps[i].c_str(), 0.5f, 0.5f, -1.0f, -1.0f, -1.0f, -1.0f, 0, 0,
                        0, 0);
    clock.AdvanceMs(200);
    ++next;
  };
  for (int i = 0; i < kWarmUpFrames; ++i) step();

  TimeFrames(state, step);

  OemSdk_Free(instance);
}

}  // namespace

BENCHMARK(BM_OemSdkProcessFrame)->Unit(benchmark::kMicrosecond)->Iterations(600);
