// Per-frame cost of the detection module (Dai2ProcessImage) on rendered traffic past its init period:
// a typical scene of 4 lanes plus the SYSTEM lane and a heavy one of 8 lanes; mean and 99th percentile.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "FrameTimes.h"
#include "analysis/parking/Dai2Api.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "foundation/SystemDateTime.h"
#include "scenegen/SceneDescription.h"
#include "scenegen/SceneGenerator.h"
#include "scenegen/SceneMask.h"

namespace {

constexpr int kWarmUpFrames = 320;  // past the 60 s init period at 5 fps
constexpr int kLoopFrames = 300;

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

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

void BM_Dai2ProcessImage(benchmark::State& state) {
  const int laneCount = static_cast<int>(state.range(0));
  SceneDescription scene;
  std::string error;
  if (!ParseScene(SceneText(laneCount), &scene, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  char folder[] = "/tmp/curbwarden-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string previousRoot = Env::RootPrefix();
  Env::SetRootPrefix(folder);
  ManualTimeSource clock(1767254400LL * 1000000000LL);
  Env::SetClock(&clock);
  SetUpPackageDirs("curbwarden", "BENCH");

  SceneGenerator generator(scene);
  std::vector<std::vector<uint8_t>> frames(static_cast<size_t>(kWarmUpFrames + kLoopFrames));
  for (size_t i = 0; i < frames.size(); ++i) generator.RenderGrey(static_cast<int>(i), &frames[i]);

  IXML_Node* mask = SceneMask(scene).Build();
  const std::string rootPath = std::string(folder) + "/";
  Dai2CreateParams params{rootPath.c_str(), scene.fps, 1, nullptr};
  InterfaceDai2* module = Dai2Create(&params, mask, nullptr, kSceneFrameWidth, kSceneFrameHeight);

  IXML_Node* frameNode = CreateXMLNode("Frame", nullptr);
  frameNode->SetAttribute("nbColonnes", kSceneFrameWidth);
  frameNode->SetAttribute("nbLignes", kSceneFrameHeight);
  frameNode->SetAttribute("nbColors", 1);
  frameNode->SetAttribute("reduction", 2);
  auto step = [&](const std::vector<uint8_t>& pixels) {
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
  std::vector<double> micros;
  size_t next = 0;
  for (auto _ : state) {
    const auto& pixels = frames[static_cast<size_t>(kWarmUpFrames) + next];
    next = (next + 1) % kLoopFrames;
    const auto begin = std::chrono::steady_clock::now();
    step(pixels);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
  }
  ReportFrameTimes(state, std::move(micros));

  DeleteXMLNode(frameNode);
  Dai2Destroy(module);
  DeleteXMLNode(mask);
  Env::SetClock(nullptr);
  Env::SetRootPrefix(previousRoot);
  nftw(folder, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

// 4 lanes plus the SYSTEM lane; 8 lanes plus the SYSTEM lane.
BENCHMARK(BM_Dai2ProcessImage)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->Iterations(600);
