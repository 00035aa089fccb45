// Per-frame cost of the detection module (Dai2ProcessImage) on rendered traffic past its init period:
// a typical scene of 4 lanes plus the SYSTEM lane and a heavy one of 8 lanes; mean and 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FrameTimes.h"
#include "TempRoot.h"
#include "analysis/parking/Dai2Api.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "foundation/SystemDateTime.h"
#include "scenegen/SceneDescription.h"
#include "scenegen/SceneGenerator.h"
#include "scenegen/SceneMask.h"

namespace {

// Times a detection module on synthetic traffic. The benchmark builds a scene description as text,
// parses it, renders all 620 grey frames up front and creates the module with a mask made from the
// same scene. One step lambda then drives both the warm-up and the timed loop: it advances a
// manual clock, stamps the shared frame node with the new time and passes in the pixels. Time
// therefore moves with the frames and not with the speed of the machine.
constexpr int kWarmUpFrames = 320;  // past the 60 s init period at 5 fps
constexpr int kLoopFrames = 300;

// The first half of the lanes approaches and the rest leaves. With count 4, lane 4 is OUTGOING and
// its flow gets from=0, every=5 and speed=20, so the lanes do not run in step.
std::string LaneLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    const char* direction = i <= count / 2 ? "APPROACHING" : "OUTGOING";
    text += "lane id=" + std::to_string(i) + " width=3.5 direction=" + direction + " threshold=30\n";
    text += "flow lane=" + std::to_string(i) + " from=" + std::to_string(i % 4) + " to=200 every=" +
            std::to_string(4 + i % 3) + " speed=" + std::to_string(12 + 2 * i) + " look=mixed\n";
  }
  // One vehicle stops on lane 1 while the loop runs, so the stop tracking is part of the cost.
  text += "vehicle lane=1 enter=62 speed=12 stop_at=30 stop_for=60 look=dark\n";
  return text;
}

std::string SceneText(int lanes) {
  // The lateral scale halves for the wide scene: 8 lanes of 3.5 at 0.04 span the same 1.12 as 4
  // lanes at 0.08.
  return "scene seed=3 fps=5 duration=130\n"
         "camera horizon=60 distance_scale=6000 lateral_scale=" +
         std::string(lanes > 4 ? "0.04" : "0.08") +
         "\n"
         "road near=16 far=120 segments=12\n"
         "surface brightness=110 texture=4 noise=3\n"
         "lighting drift=0.05 period=600\n"
         "system_lane on\n" +
         LaneLines(lanes);
}

void BM_Dai2ProcessImage(benchmark::State& state) {
  const int laneCount = static_cast<int>(state.range(0));
  SceneDescription scene;
  std::string error;
  if (!ParseScene(SceneText(laneCount), &scene, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  TempRoot root;
  if (root.Path().empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  ManualTimeSource clock(1767254400LL * 1000000000LL);
  ScopedClock scopedClock(&clock);
  SetUpPackageDirs("curbwarden", "BENCH");

  SceneGenerator generator(scene);
  std::vector<std::vector<uint8_t>> frames(static_cast<size_t>(kWarmUpFrames + kLoopFrames));
  // Rendered before the loop so that the generator's work stays out of the frame times.
  for (size_t i = 0; i < frames.size(); ++i) generator.RenderGrey(static_cast<int>(i), &frames[i]);

  IXML_Node* mask = SceneMask(scene).Build();
  const std::string rootPath = root.Path() + "/";
  Dai2CreateParams params{rootPath.c_str(), scene.fps, 1, nullptr};
  InterfaceDai2* module = Dai2Create(&params, mask, nullptr, kSceneFrameWidth, kSceneFrameHeight);

  IXML_Node* frameNode = CreateXMLNode("Frame", nullptr);
  frameNode->SetAttribute("nbColonnes", kSceneFrameWidth);
  frameNode->SetAttribute("nbLignes", kSceneFrameHeight);
  frameNode->SetAttribute("nbColors", 1);
  frameNode->SetAttribute("reduction", 2);
  auto step = [&](const std::vector<uint8_t>& pixels) {
    // 200 ms is one frame at the scene's 5 fps; the two must change together. The clock and
    // attribute updates here are part of the timed step.
    clock.AdvanceMs(200);
    SystemDateTime t{};
    GetSystemDateTime(&t);
    frameNode->SetAttribute("year", t.year);
    frameNode->SetAttribute("month", t.month);
    frameNode->SetAttribute("day", t.day);
    frameNode->SetAttribute("hour", t.hour);
    frameNode->SetAttribute("minute", t.minute);
    frameNode->SetAttribute("second", t.second);
    frameNode->SetAttribute("mSec", t.millisecond);
    Dai2ProcessImage(module, pixels.data(), frameNode, nullptr);
  };

  for (int i = 0; i < kWarmUpFrames; ++i) step(frames[static_cast<size_t>(i)]);
  size_t next = 0;
  // The 600 iterations play the 300 loop frames twice. At the wrap the picture jumps back to frame
  // 320 while the clock runs on, so the module never sees time go backwards.
  TimeFrames(state, [&] {
    step(frames[static_cast<size_t>(kWarmUpFrames) + next]);
    next = (next + 1) % kLoopFrames;
  });

  DeleteXMLNode(frameNode);
  Dai2Destroy(module);
  DeleteXMLNode(mask);
}

}  // namespace

// 4 lanes plus the SYSTEM lane; 8 lanes plus the SYSTEM lane.
BENCHMARK(BM_Dai2ProcessImage)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->Iterations(600);
