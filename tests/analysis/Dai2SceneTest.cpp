// The detection module on rendered traffic: synthetic scenes from the scene generator run frame by frame
// through Dai2Create / Dai2ProcessImage / Dai2ExportIncidents, each in a fresh history folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Dai2TestScene.h"
#include "ParkingTestSupport.h"
#include "analysis/parking/AnalyseParking.h"
#include "analysis/parking/CRef.h"
#include "analysis/parking/Cellule.h"
#include "analysis/parking/Debris.h"
#include "analysis/parking/InterfaceLane.h"
#include "foundation/IXML_Node.h"
#include "scenegen/SceneDescription.h"
#include "scenegen/SceneGenerator.h"
#include "scenegen/SceneMask.h"

using dai2_test::Scene;

namespace {

constexpr int kFps = 5;

// One incident as the module exported it: frames of its first and last showing, its point and type.
struct Shown {
  int laneId = 0;
  std::string type;
  int begin = -1;
  int end = -1;  // first frame without it; -1 while it still shows at the end
  int y = -1, x = -1;
};

// Renders every frame of a scene into a module made from the scene's mask and collects what it exports.
class SceneRun {
 public:
  explicit SceneRun(const SceneDescription& description, const std::vector<std::pair<std::string, int>>& tuning = {})
      : generator_(description) {
    // Camera type 0 unless the caller names one: a 60 s init period.
    std::vector<std::pair<std::string, int>> ints;
    if (std::none_of(tuning.begin(), tuning.end(), [](const auto& p) { return p.first == "CameraType"; }))
      ints.emplace_back("CameraType", 0);
    ints.insert(ints.end(), tuning.begin(), tuning.end());
    scene_.WriteTuning({}, ints);
    module_ = scene_.CreateFromMask(XmlTree(SceneMask(description).Build()));
  }

  bool Ready() const { return module_ != nullptr && !generator_.Scene().lanes.empty(); }
  // Ends the module as a stop does.
  void Stop() {
    scene_.Destroy();
    module_ = nullptr;
  }

  void Run() {
    std::vector<uint8_t> grey;
    std::map<int, size_t> open;  // LaneId -> index in shown
    for (int frame = 0; frame < generator_.FrameCount(); ++frame) {
      generator_.RenderGrey(frame, &grey);
      scene_.Step(grey);
      XmlTree incidents = scene_.Incidents();
      std::map<int, IXML_Node*> now;
      for (int i = 0; i < incidents->GetNbChilds(); ++i) {
        IXML_Node* item = incidents->GetChild(i);
        now[item->GetAttributeInt("LaneId")] = item;
      }
      for (auto it = open.begin(); it != open.end();) {
        if (now.count(it->first) == 0) {
          shown[it->second].end = frame;
          it = open.erase(it);
        } else {
          ++it;
        }
      }
      if (afterFrame) afterFrame(frame);
      for (const auto& lane : now) {
        if (open.count(lane.first) != 0) continue;
        Shown s;
        s.laneId = lane.first;
        s.type = lane.second->GetAttributeStringRef("type");
        s.begin = frame;
        s.y = lane.second->GetAttributeInt("y");
        s.x = lane.second->GetAttributeInt("x");
        open[lane.first] = shown.size();
        shown.push_back(s);
      }
    }
  }

  const SceneGenerator& Generator() const { return generator_; }
  const Debris* Detector(int laneId) const {
    for (const auto& lane : module_->Lanes())
      if (lane->LaneId() == laneId) return lane->Detector();
    return nullptr;
  }

  // Every lane's detector with its lane id, in the module's order.
  std::vector<std::pair<int, const Debris*>> Detectors() const {
    std::vector<std::pair<int, const Debris*>> detectors;
    for (const auto& lane : module_->Lanes()) detectors.emplace_back(lane->LaneId(), lane->Detector());
    return detectors;
  }

  std::vector<Shown> shown;
  std::function<void(int frame)> afterFrame;  // called after each frame's step

 private:
  SceneGenerator generator_;
  Scene scene_;
  InterfaceDai2* module_ = nullptr;
};

SceneDescription FromText(const std::string& text) {
  SceneDescription description;
  std::string error;
  EXPECT_TRUE(ParseScene(text, &description, &error)) << error;
  return description;
}

std::string Describe(const std::vector<Shown>& shown) {
  std::string text;
  for (const Shown& s : shown)
    text += " [lane " + std::to_string(s.laneId) + " " + s.type + " " + std::to_string(s.begin) + ".." +
            std::to_string(s.end) + " at " + std::to_string(s.x) + "," + std::to_string(s.y) + "]";
  return text.empty() ? " none" : text;
}

// Two approaching lanes; the surface, noise and lighting lines and the vehicles come from the caller.
std::string TwoLaneScene(const std::string& surface, const std::string& vehicles, int durationSec) {
  return "scene seed=11 fps=5 duration=" + std::to_string(durationSec) +
         "\n"
         "camera horizon=60 distance_scale=6000 lateral_scale=0.1\n"
         "road near=16 far=120 segments=12\n" +
         surface +
         "system_lane on\n"
         "lane id=1 width=3.5 direction=APPROACHING incident=ParkingViolation threshold=20\n"
         "lane id=2 width=3.5 direction=APPROACHING incident=ParkingViolation threshold=20\n" +
         vehicles;
}

// A vehicle stops on lane 1 for 40 s once the 60 s init period is over; another passes on lane 2.
const char* kStopAfterInit =
    "vehicle lane=1 enter=70 speed=12 stop_at=30 stop_for=40 decel=3 accel=2 look=dark\n"
    "vehicle lane=2 enter=75 speed=15 look=textured\n"
    "vehicle lane=2 enter=150 speed=15 look=dark\n";

// FNV-1a over the raw values of windows and plain numbers: equal digests mean bit-identical figures.
class Digest {
 public:
  // The window accessors are not const; nothing is changed through them.
  template <typename T>
  void Window(const ICFenetre<T>& constWindow) {
    ICFenetre<T>& window = const_cast<ICFenetre<T>&>(constWindow);
    Number(window.GetNbRows());
    Number(window.GetNbCols());
    for (int r = 0; r < window.GetNbRows(); ++r) {
      Bytes(window.GetRows()[r], sizeof(T) * static_cast<size_t>(window.GetNbCols()));
    }
  }
  void Number(int64_t value) { Bytes(&value, sizeof value); }
  void Text(const std::string& text) {
    Number(static_cast<int64_t>(text.size()));
    Bytes(text.data(), text.size());
  }
  uint64_t Value() const { return hash_; }

 private:
  void Bytes(const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) hash_ = (hash_ ^ p[i]) * 1099511628211ull;
  }
  uint64_t hash_ = 14695981039346656037ull;
};

// Everything a lane's detector has learnt so far: lane and cell means, difference masks, shape libraries,
// reference counts; for the SYSTEM lane its ring of sampled frames.
uint64_t DetectorFigures(const Debris& detector) {
  Digest digest;
  digest.Number(static_cast<int64_t>(detector.RingSize()));
  for (size_t i = 0; i < detector.RingSize(); ++i) digest.Window(*detector.RingSlot(i));
  const AnalyseParking* analysis = detector.LaneAnalysis();
  if (analysis == nullptr) return digest.Value();
  digest.Window(analysis->getLaneMean());
  digest.Number(analysis->getRefAdded());
  digest.Number(analysis->getCellCount());
  for (int i = 0; i < analysis->getCellCount(); ++i) {
    const Cellule* cell = analysis->getCell(i);
    digest.Window(cell->getCellMean());
    digest.Window(cell->getDiffMask());
    const CRef& library = cell->getLibrary();
    digest.Number(library.getShapeCount());
    digest.Number(library.getNextId());
    for (int k = 0; k < library.getShapeCount(); ++k) {
      digest.Number(library.getShape(k)->forme);
      digest.Window(*library.getShape(k)->window);
    }
  }
  return digest.Value();
}

// A stop on lane 1 among passing traffic, noise and a lighting drift; camera type 1: slow tracking (the SYSTEM
// lane samples whole frames) and saved history.
SceneDescription RecordedScene() {
  return FromText(TwoLaneScene("surface brightness=105 texture=6 noise=5\nlighting drift=0.15 period=240\n",
                               "vehicle lane=1 enter=62 speed=12 stop_at=30 stop_for=30 look=dark\n"
                               "vehicle lane=2 enter=66 speed=15 look=textured\n"
                               "vehicle lane=2 enter=100 speed=15 look=dark\n",
                               125));
}
const std::vector<std::pair<std::string, int>> kRecordedTuning{{"CameraType", 1}, {"remanenceIncSec", 5}};

// Every file under folder (paths relative to it, in name order) with its bytes.
uint64_t TreeDigest(const std::string& folder, std::vector<std::string>* names) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  Digest digest;
  for (const std::string& path : paths) {
    const std::string name = path.substr(folder.size());
    names->push_back(name);
    digest.Text(name);
    digest.Text(parking_test::ReadAll(path));
  }
  return digest.Value();
}

}  // namespace

// The figures of a scene (incidents and what every lane has learnt at a few moments) stay bit for bit what
// they were when recorded: a change to the per-frame arithmetic that moves any of them is a change of
// behaviour, not an optimisation.
TEST(Dai2Scene, FiguresStayAsRecorded) {
  SceneRun run(RecordedScene(), kRecordedTuning);
  ASSERT_TRUE(run.Ready());
  const std::vector<int> checkpoints{1, 149, 300, 450, 624};
  std::vector<std::string> figures;
  run.afterFrame = [&](int frame) {
    if (std::find(checkpoints.begin(), checkpoints.end(), frame) == checkpoints.end()) return;
    std::string line = std::to_string(frame);
    for (const auto& lane : run.Detectors()) {
      char text[48];
      std::snprintf(text, sizeof text, " %d:%016llx", lane.first,
                    lane.second != nullptr ? static_cast<unsigned long long>(DetectorFigures(*lane.second)) : 0ull);
      line += text;
    }
    figures.push_back(line);
  };
  run.Run();
  const std::vector<std::string> recorded{
      "1 1:d2d4346d8dd9ba1e 2:2d02c12aa5c41c9c 100:75ef090a7743bcc9",
      "149 1:7b63b4f9a5704852 2:0d66389f479fed47 100:0ca40e9dc24e173a",
      "300 1:be92561f3474f079 2:5f9d8e801b641a91 100:79c8ba66acef44c1",
      "450 1:1c15f3ae1d1531d8 2:c66ee74f9559db8b 100:0924517e0264d672",
      "624 1:7944309887e7a6ab 2:9f0a1fef88dea3cc 100:2e4ef8f8aeea50c5",
  };
  EXPECT_EQ(figures, recorded) << ::testing::PrintToString(figures);
  EXPECT_EQ(Describe(run.shown), " [lane 1 ParkingViolation 459..564 at 286,252]");
}

// The history a stop leaves behind (lane headers and every cell's shape library, written off the capture thread)
// is byte for byte what was recorded when the libraries were still written on it, and no save is left half done.
TEST(Dai2Scene, SavedHistoryStaysAsRecorded) {
  SceneRun run(RecordedScene(), kRecordedTuning);
  ASSERT_TRUE(run.Ready());
  run.Run();
  run.Stop();
  std::vector<std::string> names;
  const uint64_t digest = TreeDigest(std::string(GetDataDir()) + "/History", &names);
  for (const std::string& name : names) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  EXPECT_GT(std::count_if(names.begin(), names.end(),
                          [](const std::string& name) { return name.find("Dai2CelBiblio.txt") != std::string::npos; }),
            0);
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
  EXPECT_EQ(std::string(text), "489993c3e78c722f") << ::testing::PrintToString(names);
}

// The main scenario, on a quiet road and with noise and a lighting drift: exactly one parking violation on
// lane 1, beginning a few seconds after the lane threshold, at a point inside the vehicle, and ending the
// remanence time after the vehicle has left.
TEST(Dai2Scene, StoppedVehicleGivesOneParkingViolation) {
  struct Case {
    const char* name;
    std::string surface;
  } cases[] = {
      {"quiet", "surface brightness=105 texture=3 noise=2\nlighting drift=0 period=600\n"},
      {"noisy, drifting", "surface brightness=105 texture=6 noise=5\nlighting drift=0.15 period=240\n"},
  };
  for (const Case& c : cases) {
    SceneRun run(FromText(TwoLaneScene(c.surface, kStopAfterInit, 220)));
    ASSERT_TRUE(run.Ready()) << c.name;
    const Debris* detector = run.Detector(1);
    ASSERT_NE(detector, nullptr);
    const int remanence = detector->Tuning().detection.remanenceIncSec;
    // A confirmed stop outlives its vehicle by the tolerated absence; the remanence runs from there.
    const int absence = detector->Tuning().detection.stop.slOccultContinueSec;
    run.Run();

    ASSERT_EQ(run.Generator().Stops().size(), 1u);
    const StopTruth& stop = run.Generator().Stops()[0];
    ASSERT_EQ(run.shown.size(), 1u) << c.name << Describe(run.shown);
    const Shown& s = run.shown[0];
    EXPECT_EQ(s.laneId, 1) << c.name;
    EXPECT_EQ(s.type, "ParkingViolation") << c.name;
    EXPECT_GE(s.begin - stop.stopFrame, kFps * 20) << c.name << Describe(run.shown);
    EXPECT_LE(s.begin - stop.stopFrame, kFps * 26) << c.name << Describe(run.shown);
    EXPECT_GT(s.end - stop.leaveFrame, kFps * remanence) << c.name << Describe(run.shown);
    EXPECT_LE(s.end - stop.leaveFrame, kFps * (remanence + absence + 5)) << c.name << Describe(run.shown);
    EXPECT_GE(s.y, stop.box.top) << c.name << Describe(run.shown);
    EXPECT_LE(s.y, stop.box.bottom) << c.name << Describe(run.shown);
    EXPECT_GE(s.x, stop.box.left) << c.name << Describe(run.shown);
    EXPECT_LE(s.x, stop.box.right) << c.name << Describe(run.shown);
    std::printf("[ scene    ] %s: stop frames %d..%d, incident frames %d..%d (+%.1f s after the stop, +%.1f s after "
                "leaving; remanence %d s, tolerated absence %d s) at (%d,%d) inside box %d,%d-%d,%d\n",
                c.name, stop.stopFrame, stop.leaveFrame, s.begin, s.end, (s.begin - stop.stopFrame) / double(kFps),
                (s.end - stop.leaveFrame) / double(kFps), remanence, absence, s.x, s.y, stop.box.left, stop.box.top,
                stop.box.right, stop.box.bottom);
  }
}

// Ten minutes of flowing traffic on four lanes, with noise and a lighting drift, and nobody stopping.
TEST(Dai2Scene, FlowingTrafficGivesNoIncident) {
  SceneDescription scene;
  std::string error;
  ASSERT_TRUE(LoadSceneFile(std::string(CURBWARDEN_FIXTURES) + "/scenes/flowing_four_lanes.scene", &scene, &error))
      << error;
  ASSERT_GE(scene.durationSec, 600.0);
  SceneRun run(scene);
  ASSERT_TRUE(run.Ready());
  run.Run();
  EXPECT_TRUE(run.shown.empty()) << Describe(run.shown);
}

// Stops the module must not report: a vehicle that already stands during the init period, and the
// remainder of a stop longer than the maximum stop length once its incident has ended.
TEST(Dai2Scene, StopsThatAreNotReported) {
  SceneRun standing(FromText(TwoLaneScene("surface brightness=105 texture=3 noise=2\n",
                                          "vehicle lane=1 enter=0 speed=12 stop_at=30 stop_for=100 look=dark\n", 200)));
  ASSERT_TRUE(standing.Ready());
  standing.Run();
  ASSERT_EQ(standing.Generator().Stops().size(), 1u);
  EXPECT_LT(standing.Generator().Stops()[0].stopFrame, kFps * 60);
  EXPECT_TRUE(standing.shown.empty()) << Describe(standing.shown);

  SceneRun overlong(FromText(TwoLaneScene("surface brightness=105 texture=3 noise=2\n",
                                          "vehicle lane=1 enter=70 speed=12 stop_at=30 stop_for=200 look=dark\n", 300)),
                    {{"Stop-maxStopLengthSec", 40}, {"remanenceIncSec", 5}, {"inhibAfterIncSec", 1}});
  ASSERT_TRUE(overlong.Ready());
  overlong.Run();
  const StopTruth& stop = overlong.Generator().Stops()[0];
  ASSERT_EQ(overlong.shown.size(), 1u) << Describe(overlong.shown);
  EXPECT_NE(overlong.shown[0].end, -1) << "ends while the vehicle still stands";
  EXPECT_LT(overlong.shown[0].end, stop.leaveFrame) << Describe(overlong.shown);
}
