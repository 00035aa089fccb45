#include "analysis/parking/Debris.h"

#include "analysis/common/ProductName.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Dai2TestScene.h"
#include "analysis/parking/DebrisIncident.h"
#include "analysis/parking/InterfaceLane.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/SystemDateTime.h"
#include "TempRoot.h"

using dai2_test::IncidentXml;
using dai2_test::LaneXml;
using dai2_test::Scene;

namespace {

// A textured road with a little sensor noise; a textured dark vehicle when the box is not empty.
class Road {
 public:
  // kind 0: empty road; 1: a dark checked vehicle; 2: a light striped one.
  std::vector<unsigned char> Frame(int kind) {
    std::vector<unsigned char> pixels(static_cast<size_t>(dai2_test::kWidth) * dai2_test::kHeight);
    for (int r = 0; r < dai2_test::kHeight; ++r)
      for (int c = 0; c < dai2_test::kWidth; ++c) {
        const uint32_t texture = (static_cast<uint32_t>(r) * 2654435761u ^ static_cast<uint32_t>(c) * 40503u) >> 28;
        int grey = 110 + static_cast<int>(texture) + Noise();
        if (kind != 0 && r >= 150 && r < 185 && c >= 140 && c < 180)
          grey = kind == 1 ? 30 + ((r / 4 + c / 4) % 2) * 40 + Noise() : 190 + ((r / 3) % 2) * 50 + Noise();
        pixels[static_cast<size_t>(r) * dai2_test::kWidth + c] = static_cast<unsigned char>(grey);
      }
    return pixels;
  }

 private:
  int Noise() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<int>((state_ >> 29) & 3) - 2;
  }
  uint32_t state_ = 7;
};

}  // namespace

TEST(DebrisIncident, ExportsItsCentreWithTheBoxPackedWhenAsked) {
  struct Case {
    bool boxes;
    int y, x;
  } cases[] = {{false, 120, 80}, {true, (120 & 0xFFFF) | (30 << 16), (80 & 0xFFFF) | (40 << 16)}};
  for (const Case& c : cases) {
    DebrisIncident record(c.boxes, 1, 7);
    SystemDateTime when{2024, 3, 5, 7, 8, 9, 45};
    SystemDateTime out{};
    int y = -5, x = -5;
    double position = 0.0;
    EXPECT_EQ(record.Get(&out, &y, &x, &position), 0);
    EXPECT_EQ(y, -5) << "an inactive record writes nothing";
    record.Set(when, 0, when, 120, 80, 40, 30, 12.5);
    EXPECT_EQ(record.Get(&out, &y, &x, &position), 1);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(position, 12.5);
    EXPECT_TRUE(SystemDateTimeEquals(out, when));
    record.Clear();
    EXPECT_FALSE(record.IsActive());
    EXPECT_EQ(record.CentreX(), 0);
  }
}

// An incident ends on the first check more than the remanence after its last refresh, and only once; the
// seconds are those of the monotonic clock the detector passes, whatever date-time the refresh carried.
TEST(DebrisIncident, ExpiresOnTheFirstCheckPastTheRemanence) {
  const int64_t remanence = 10;
  const int64_t seen = 5000;
  DebrisIncident record(false, 1, 7);
  const SystemDateTime refreshed{2026, 12, 12, 12, 0, 0, 0};
  record.Set(refreshed, seen, refreshed, 120, 80, 40, 30, 1.0);
  EXPECT_FALSE(record.ExpireIfOlder(seen, remanence));
  EXPECT_FALSE(record.ExpireIfOlder(seen + remanence, remanence)) << "exactly the remanence";
  EXPECT_TRUE(record.IsActive());
  EXPECT_TRUE(record.ExpireIfOlder(seen + remanence + 1, remanence));
  EXPECT_FALSE(record.IsActive());
  EXPECT_FALSE(record.ExpireIfOlder(seen + remanence + 1, remanence)) << "ends once";
  EXPECT_FALSE(record.ExpireIfOlder(seen + 60, remanence));
}

// An ended incident holds back the next one of its lane (free-flow and congestion records alike) until exactly
// inhibAfterIncSec seconds after its last refresh; a running one holds back nothing. A record just made holds
// back nothing either.
TEST(DebrisIncident, HoldsBackANewIncidentUntilExactlyTheInhibition) {
  const SystemDateTime lastSeen{2026, 12, 12, 12, 0, 0, 0};
  const int64_t seen = 5000;
  const int64_t inhibit = 30;
  struct Case {
    int64_t afterSec;
    bool heldBack;
  } cases[] = {{0, true}, {29, true}, {30, false}, {31, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("after " + std::to_string(c.afterSec) + " s");
    DebrisIncident record(false, 1, 7);
    record.Set(lastSeen, seen, lastSeen, 120, 80, 40, 30, 1.0);
    EXPECT_FALSE(record.HoldsBack(seen + c.afterSec, inhibit)) << "a running incident";
    record.Clear();
    EXPECT_EQ(c.heldBack, record.HoldsBack(seen + c.afterSec, inhibit));
  }
  DebrisIncident fresh(false, 1, 7);
  fresh.Init(1, 7, false, seen, inhibit);
  EXPECT_FALSE(fresh.HoldsBack(seen, inhibit));
}

// The system lane keeps one sampled frame every offsetSuivi frames, up to its ring capacity.
TEST(Debris, SystemLaneKeepsABoundedRingOfSampledFrames) {
  Scene scene;
  ASSERT_NE(scene.Create(LaneXml(100, "", 0, "SYSTEM")), nullptr);
  const Debris* detector = scene.Module()->Lanes()[0]->Detector();
  ASSERT_NE(detector, nullptr);
  EXPECT_FALSE(detector->HasLaneAnalysis());
  const ParkingTuning& t = detector->Tuning();
  const size_t capacity =
      static_cast<size_t>(5 * (t.detection.stop.slArretSec + 25) / t.detection.tracking.offsetSuivi);
  EXPECT_EQ(detector->RingCapacity(), capacity);
  const auto pixels = Scene::Flat(60);
  for (size_t i = 0; i < capacity * t.detection.tracking.offsetSuivi; ++i) scene.Step(pixels);
  EXPECT_EQ(detector->RingSize(), capacity);
  for (int i = 0; i < 20; ++i) scene.Step(pixels);
  EXPECT_EQ(detector->RingSize(), capacity);
  EXPECT_EQ(Dai2ReInit(scene.Module()), 1);
  EXPECT_EQ(detector->RingSize(), 0u);
}

namespace {

// Runs a lane through a timeline of (seconds, vehicle present) phases and records when the exported
// incident appears and disappears.
class StopRun {
 public:
  StopRun(Scene& scene, bool congestion = false) : scene_(scene), congestion_(congestion) {}

  void Phase(int seconds, int vehicle) {
    XmlTree cng = Scene::Measures({{"cng", 1, congestion_ && vehicle != 0 ? 1 : 0}});
    for (int i = 0; i < 5 * seconds; ++i, ++frame_) {
      scene_.Step(road_.Frame(vehicle), cng.get());
      XmlTree incidents = scene_.Incidents();
      const std::string now =
          incidents->GetNbChilds() > 0 ? incidents->GetChild(0)->GetAttributeStringRef("type") : "";
      if (now != last_) {
        if (now.empty()) {
          ends.push_back(frame_);
        } else {
          begins.push_back(frame_);
          types.push_back(now);
          y = incidents->GetChild(0)->GetAttributeInt("y");
          x = incidents->GetChild(0)->GetAttributeInt("x");
        }
      }
      last_ = now;
    }
  }
  int Frame() const { return frame_; }

  std::vector<int> begins, ends;
  std::vector<std::string> types;
  int y = -1, x = -1;

 private:
  Scene& scene_;
  bool congestion_;
  Road road_;
  int frame_ = 0;
  std::string last_;
};

std::string PvLane() { return LaneXml(1, IncidentXml("ParkingViolation", true, "ParkingViolation_ThresholdSec", 20)); }

}  // namespace

// A vehicle that stops after the init period begins one parking violation once the lane threshold has
// passed, at a point inside the vehicle, and ends it after the remanence once the vehicle has left.
TEST(Debris, StoppedVehicleBeginsAndEndsOneParkingViolation) {
  Scene scene;
  // Camera type 0: a 60 s init period.
  scene.WriteTuning({}, {{"CameraType", 0}});
  ASSERT_NE(scene.Create(PvLane()), nullptr);
  const Debris* detector = scene.Module()->Lanes()[0]->Detector();
  ASSERT_NE(detector, nullptr);
  const int remanence = detector->Tuning().detection.remanenceIncSec;

  StopRun run(scene);
  run.Phase(70, 0);  // empty road through the init period
  const int stopFrame = run.Frame();
  run.Phase(40, 1);
  const int leaveFrame = run.Frame();
  run.Phase(remanence + 20, 0);

  ASSERT_EQ(run.begins.size(), 1u);
  ASSERT_EQ(run.ends.size(), 1u);
  EXPECT_EQ(run.types[0], "ParkingViolation");
  EXPECT_GE(run.begins[0] - stopFrame, 5 * 20);
  EXPECT_LE(run.begins[0] - stopFrame, 5 * 30);
  // The analysis lets go of the stop a few seconds after the vehicle has gone; the remanence follows.
  EXPECT_GT(run.ends[0] - leaveFrame, 5 * remanence);
  EXPECT_LE(run.ends[0] - leaveFrame, 5 * (remanence + 20));
  // The point is in the mask frame, twice the analysis image.
  EXPECT_GE(run.y, 2 * 150);
  EXPECT_LT(run.y, 2 * 185);
  EXPECT_GE(run.x, 2 * 140);
  EXPECT_LT(run.x, 2 * 180);
}

TEST(Debris, StopDuringTheInitPeriodBeginsNothing) {
  Scene scene;
  scene.WriteTuning({}, {{"CameraType", 0}});
  ASSERT_NE(scene.Create(PvLane()), nullptr);
  StopRun run(scene);
  run.Phase(5, 0);
  run.Phase(45, 1);  // threshold passed well inside the 60 s init period
  run.Phase(30, 0);
  EXPECT_TRUE(run.begins.empty());
}

// After an incident, no new one begins on the lane for inhibAfterIncSec seconds after its last refresh.
TEST(Debris, InhibitionHoldsBackTheNextStop) {
  struct Case {
    int inhibitSec;
    size_t begins;
  } cases[] = {{300, 1}, {1, 2}};
  for (const Case& c : cases) {
    Scene scene;
    scene.WriteTuning({}, {{"CameraType", 0}, {"remanenceIncSec", 5}, {"inhibAfterIncSec", c.inhibitSec}});
    ASSERT_NE(scene.Create(PvLane()), nullptr);
    StopRun run(scene);
    run.Phase(65, 0);
    run.Phase(30, 1);
    run.Phase(25, 0);
    run.Phase(40, 2);
    run.Phase(25, 0);
    EXPECT_EQ(run.begins.size(), c.begins) << "inhibit " << c.inhibitSec << " begins " << ::testing::PrintToString(run.begins) << " ends " << ::testing::PrintToString(run.ends);
    EXPECT_EQ(run.ends.size(), c.begins) << "inhibit " << c.inhibitSec;
  }
}

// The device's clock set back (or forward) 170 s while an incident is open, after its vehicle has gone: the
// incident still ends the remanence after its last refresh, and the next vehicle to stop is reported at the
// lane's threshold once the hold has passed. The hold, the end delay and the shape library's init period count
// the seconds that pass; with date-time differences, set back, the incident stayed open and took the next stop
// in (and the library, thinking itself back in its init period, let the stop go), and set forward it ended at once.
TEST(Debris, AClockSetWhileAnIncidentIsOpenMovesNeitherItsEndNorTheNextStop) {
  const int remanence = 20;
  const int inhibit = 30;
  for (const int shift : {-170, 170}) {
    SCOPED_TRACE("clock set by " + std::to_string(shift) + " s");
    Scene scene;
    scene.WriteTuning({}, {{"CameraType", 0}, {"remanenceIncSec", remanence}, {"inhibAfterIncSec", inhibit}});
    ASSERT_NE(scene.Create(PvLane()), nullptr);
    const Debris* detector = scene.Module()->Lanes()[0]->Detector();
    ASSERT_NE(detector, nullptr);
    // The analysis lets go of a stop at most this long after its vehicle has gone (its last refresh).
    const int absence = detector->Tuning().detection.stop.slOccultContinueSec;
    ASSERT_LT(absence + 5, remanence);
    StopRun run(scene);
    run.Phase(65, 0);
    run.Phase(30, 1);
    const int leaveFrame = run.Frame();
    run.Phase(absence + 5, 0);
    const bool openAtSet = detector->FreeFlowIncident().IsActive();
    scene.Clock().JumpRealtime(static_cast<int64_t>(shift) * 1000000000LL);
    run.Phase(inhibit, 0);  // the end and the hold are over, counted from the last refresh
    const int secondFrame = run.Frame();
    run.Phase(40, 2);
    run.Phase(5, 0);

    EXPECT_TRUE(openAtSet);
    ASSERT_EQ(run.begins.size(), 2u) << ::testing::PrintToString(run.begins);
    ASSERT_GE(run.ends.size(), 1u);
    EXPECT_GT(run.ends[0] - leaveFrame, 5 * remanence) << ::testing::PrintToString(run.ends);
    EXPECT_LE(run.ends[0] - leaveFrame, 5 * (remanence + absence + 5)) << ::testing::PrintToString(run.ends);
    EXPECT_GE(run.begins[1] - secondFrame, 5 * 20) << ::testing::PrintToString(run.begins);
    EXPECT_LE(run.begins[1] - secondFrame, 5 * 30) << ::testing::PrintToString(run.begins);
  }
}

// Free-flow stops are parking violations in this package and "STOP_F" in others; congestion stops need
// the tuning's "StopCIncident", which this package never reads.
TEST(Debris, IncidentTypeFollowsPackageAndCongestion) {
  struct Case {
    const char* product;
    bool congestion;
    std::vector<std::string> types;
  } cases[] = {
      {nullptr, false, {"ParkingViolation"}},
      {nullptr, true, {}},
      {"Trafficwarden", false, {"STOP_F"}},
      {"Trafficwarden", true, {"STOP_CNG"}},
  };
  for (const Case& c : cases) {
    SetProductNameForTesting(c.product);
    {
      Scene scene;
      scene.WriteTuning({}, {{"CameraType", 0}});
      ASSERT_NE(scene.Create(LaneXml(1, IncidentXml("ParkingViolation", true, "ParkingViolation_ThresholdSec", 20) +
                                            IncidentXml("StopC", true, "IncStopC_ThresholdSec", 20))),
                nullptr);
      StopRun run(scene, c.congestion);
      run.Phase(65, 0);
      run.Phase(35, 1);
      EXPECT_EQ(run.types, c.types) << (c.product ? c.product : "default") << " congestion " << c.congestion;
    }
    SetProductNameForTesting(nullptr);
  }
}

// A stop longer than the maximum stop length ends while the vehicle still stands and is not reported again.
TEST(Debris, OverlongStopEndsOnceAndStaysQuiet) {
  Scene scene;
  scene.WriteTuning({}, {{"CameraType", 0}, {"Stop-maxStopLengthSec", 40}, {"remanenceIncSec", 5}, {"inhibAfterIncSec", 1}});
  ASSERT_NE(scene.Create(PvLane()), nullptr);
  StopRun run(scene);
  run.Phase(65, 0);
  const int stopFrame = run.Frame();
  run.Phase(150, 1);
  EXPECT_EQ(run.begins.size(), 1u) << ::testing::PrintToString(run.begins);
  ASSERT_EQ(run.ends.size(), 1u) << ::testing::PrintToString(run.ends);
  EXPECT_LT(run.ends[0] - stopFrame, 5 * 80);
}

// With ShowDebug the first lane writes the 35-line status block beside the frame and the next lanes their
// two thresholds further right; the items are made once and rewritten on later calls.
TEST(Debris, DebugBlockStandsBesideTheFrame) {
  Scene scene;
  scene.WriteTuning({{"ShowDebug", "yes"}}, {{"CameraType", 0}});
  ASSERT_NE(scene.Create(LaneXml(1, IncidentXml("ParkingViolation", true, "ParkingViolation_ThresholdSec", 20)) +
                         LaneXml(2, IncidentXml("ParkingViolation", true, "ParkingViolation_ThresholdSec", 25))),
            nullptr);
  scene.Step(Scene::Flat(90));
  XmlTree osd(CreateXMLNode("OSD", nullptr));
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(Dai2GetOverlayTexts(scene.Module(), osd.get(), 0, nullptr), 1);
    std::vector<std::string> at640, at840;
    for (int i = 0; i < osd->GetNbChilds(); ++i) {
      IXML_Node* item = osd->GetChild(i);
      const char* x = item->GetAttributeStringRef("x");
      const char* text = item->GetAttributeStringRef("text");
      if (x == nullptr || text == nullptr) continue;
      if (std::string(x) == "640") at640.push_back(text);
      if (std::string(x) == "840") at840.push_back(text);
    }
    ASSERT_EQ(at640.size(), 35u) << "pass " << pass;
    EXPECT_EQ(at640[0], "Etat du systeme :");
    EXPECT_EQ(at640[4], "slArretFLU = 20sec.");
    EXPECT_EQ(at640[6], "DAI2 - Mode Initialisation / 60");
    EXPECT_EQ(at840, (std::vector<std::string>{"25sec.", "30sec."}));
    EXPECT_STREQ(osd->GetChild(0)->GetAttributeStringRef("color"), "VIOLET");
  }
}

namespace {

// The ring's sampled frames, byte for byte, oldest first.
std::vector<unsigned char> RingBytes(const Debris& detector) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i < detector.RingSize(); ++i) {
    auto& slot = const_cast<ICFenetre<unsigned char>&>(*detector.RingSlot(i));
    for (int r = 0; r < slot.GetNbRows(); ++r) bytes.insert(bytes.end(), slot.GetRows()[r], slot.GetRows()[r] + slot.GetNbCols());
  }
  return bytes;
}

const Debris* SystemDetector(const Scene& scene) {
  for (const auto& lane : scene.Module()->Lanes())
    if (lane->LaneId() == 100) return lane->Detector();
  return nullptr;
}

}  // namespace

// On the first frame and on those where a lane updates its cells, the SYSTEM lane keeps a copy of the frame
// and samples it at the next step. Its ring holds, frame for frame, what it holds when no lane runs beside
// it, and a restart drops a held sample with the rest of the ring.
TEST(Debris, SystemLaneSampleHeldOverCellUpdatesLandsUnchanged) {
  const int frames = 120;
  std::vector<std::vector<unsigned char>> alone;
  {
    Scene scene;
    ASSERT_NE(scene.Create(LaneXml(100, "", 0, "SYSTEM")), nullptr);
    const Debris* system = SystemDetector(scene);
    ASSERT_NE(system, nullptr);
    Road road;
    for (int i = 0; i < frames + 20; ++i) {
      scene.Step(road.Frame(i >= 60 ? 1 : 0));
      EXPECT_EQ(system->SampleHeld(), i == 0) << "only the first frame holds its sample when no lane runs";
      alone.push_back(RingBytes(*system));
    }
  }
  Scene scene;
  ASSERT_NE(scene.Create(PvLane() + LaneXml(100, "", 0, "SYSTEM")), nullptr);
  const Debris* system = SystemDetector(scene);
  ASSERT_NE(system, nullptr);
  Road road;
  int held = 0;
  int i = 0;
  for (; i < frames; ++i) {
    // The frame buffer is rewritten by every step: the held sample must come from a copy.
    scene.Step(road.Frame(i >= 60 ? 1 : 0));
    if (system->SampleHeld()) {
      ++held;
      continue;  // compared once the next step has taken it
    }
    ASSERT_EQ(RingBytes(*system), alone[static_cast<size_t>(i)]) << "frame " << i;
  }
  EXPECT_GE(held, frames / 10 - 4) << "one sample in ten frames waits, once the cells' libraries are in";
  // A held sample read through the ring, before any next step.
  for (; !system->SampleHeld() && i < frames + 20; ++i) scene.Step(road.Frame(1));
  ASSERT_TRUE(system->SampleHeld());
  EXPECT_EQ(RingBytes(*system), alone[static_cast<size_t>(i - 1)]);
  EXPECT_FALSE(system->SampleHeld());
  // A restart with a sample held.
  for (int k = 0; !system->SampleHeld() && k < 20; ++k) scene.Step(road.Frame(1));
  ASSERT_TRUE(system->SampleHeld());
  EXPECT_EQ(Dai2ReInit(scene.Module()), 1);
  EXPECT_FALSE(system->SampleHeld());
  EXPECT_EQ(system->RingSize(), 0u);
}
