#include "analysis/parking/StopTracker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FakeMetricGrid.h"
#include "ParkingTestSupport.h"
#include "TempRoot.h"
#include "analysis/parking/BoxTracker.h"
#include "analysis/parking/CRef.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"

using namespace parking_test;

namespace {

constexpr int kRows = 8;
constexpr int kCols = 12;

enum BoxMode { kNoBox, kBoxKeeps, kBoxDrops };

struct CellSetup {
  bool warningMgt = false;
  int initPeriod = 0;
  int maxStop = 1800;
  BoxMode box = kNoBox;
};

// One cell's tracker and library, fed as the cell feeds them: update, learnShapes, confirmShapes, every
// second of the manual clock. Inputs: 'A' a textured scene, 'B' another one, 'F' a flat one (nothing there).
class Cell {
 public:
  explicit Cell(const CellSetup& setup, float dt = 1.0f)
      : dt_(dt),
        a_(Noise(kRows, kCols, 1)),
        b_(Noise(kRows, kCols, 2)),
        flat_(Flat(kRows, kCols, 128)),
        background_(Flat(kRows, kCols, 128)) {
    StopTuning tuning = Stops();
    tuning.warningMgt = setup.warningMgt;
    tuning.maxStopLengthSec = setup.maxStop;
    TrackingTuning tracking{60, 2, 10, setup.box == kBoxDrops ? 3 : 2, 2};
    if (setup.box != kNoBox) {
      box_ = std::make_unique<BoxTracker>(1, 3, tracking, 5, 5, nullptr, nullptr);
      // A history (even an empty one) lets the search run; without one every stop is kept.
      box_->setHistory(setup.box == kBoxDrops ? &history_ : nullptr);
    }
    tracker_ = std::make_unique<StopTracker>(1, 3, 0, 0, kRows, kCols, 10, 20, 10, 40, 30, 20, 30, 40, 2, box_.get(),
                                             nullptr, tuning);
    library_ = std::make_unique<CRef>(1, 3, kRows, kCols, 90, 60, setup.initPeriod, 30, 20, "", History(false));
  }

  void Feed(const std::string& inputs, ManualTimeSource* clock) {
    for (char c : inputs) {
      clock->AdvanceMs(static_cast<int64_t>(dt_ * 1000));
      ICFenetre<Fixed_t>* image = c == 'A' ? a_.get() : c == 'B' ? b_.get() : flat_.get();
      tracker_->update(image, dt_, background_.get());
      tracker_->learnShapes(library_.get());
      tracker_->confirmShapes(library_.get());
    }
  }

  // State of the first confirmed-list candidate, -1 when there is none.
  int State() const {
    const auto& list = tracker_->confirmedList();
    return list.empty() ? -1 : list.front()->state;
  }

  StopTracker& tracker() { return *tracker_; }
  CRef& library() { return *library_; }

 private:
  float dt_;
  FixedWindow a_, b_, flat_, background_;
  BoxTracker::FrameHistory history_;
  std::unique_ptr<BoxTracker> box_;
  std::unique_ptr<StopTracker> tracker_;
  std::unique_ptr<CRef> library_;
};

class StopTrackerTest : public ::testing::Test {
 protected:
  TempRoot root_;
  ManualTimeSource clock_;
  ScopedClock scoped_{&clock_};
};

const std::string kStop = "AAAAAAA";  // starts at the 2nd update, 6 s > 5 s at the 7th: confirmed

}  // namespace

// The state machine of a confirmed-list candidate, one scripted history per row (dt 1 s, T 5 s, continuous
// absence limit 4 s, cumulative 10 s).
TEST_F(StopTrackerTest, StateMachine) {
  struct Row {
    const char* name;
    CellSetup setup;
    std::string inputs;
    int state;
    float duration;
  };
  CellSetup tolerant;
  tolerant.warningMgt = true;
  CellSetup shortStops;
  shortStops.maxStop = 8;
  CellSetup knownShapes;
  knownShapes.initPeriod = 100;  // within the library's init period nothing is new
  CellSetup boxKeeps;
  boxKeeps.box = kBoxKeeps;
  CellSetup boxDrops;
  boxDrops.box = kBoxDrops;
  const Row rows[] = {
      {"first image only: nothing to compare with", {}, "A", -1, 0},
      {"unchanged image starts tracking", {}, "AA", 1, 1},
      {"changing textured image starts nothing", {}, "ABABAB", -1, 0},
      {"tracking goes on while present and alike", {}, "AAA", 1, 2},
      {"tracking, other image: freed", {}, "AAB", 0, 0},
      {"tracking, absent: freed", {}, "AAF", 0, 0},
      {"tracking, absent, tolerated", tolerant, "AAF", 3, 1},
      {"tracking, other image, tolerated", tolerant, "AAB", 3, 1},
      {"back within 2 s: tracking, absence counted", tolerant, "AAFA", 1, 3},
      {"absent 2 s: still waiting", tolerant, "AAFF", 3, 1},
      {"absent over 2 s: freed", tolerant, "AAFFF", 0, 0},
      {"long enough and new to the library: confirmed", {}, kStop, 4, 6},
      {"long enough but known: state 2 for one update", knownShapes, kStop, 2, 6},
      {"long enough but known: freed, and the same scene starts again", knownShapes, kStop + "A", 1, 1},
      {"confirmed stays while present", {}, kStop + "A", 4, 7},
      {"confirmed, absent", {}, kStop + "F", 5, 6},
      {"confirmed, other image", {}, kStop + "B", 5, 6},
      {"back after 4 s away: duration adds the whole absence", {}, kStop + "FFFFA", 4, 11},
      {"away over 4 s in a row: freed", {}, kStop + "FFFFF", 0, 0},
      {"short absences adding up to 10 s: waiting", {}, kStop + "FFFAFFFAFF", 5, 6 + 4 + 4},
      {"short absences adding up over 10 s: freed", {}, kStop + "FFFAFFFAFFF", 0, 0},
      {"confirmed up to the maximum length", shortStops, kStop + "AAA", 4, 9},
      {"confirmed beyond the maximum length: freed (and started again)", shortStops, kStop + "AAAA", 1, 1},
      {"box search without history keeps the stop", boxKeeps, kStop + "A", 4, 7},
      {"box search below the least track steps drops it", boxDrops, kStop + "F", 0, 0},
  };
  for (const Row& row : rows) {
    Cell cell(row.setup);
    cell.Feed(row.inputs, &clock_);
    EXPECT_EQ(cell.State(), row.state) << row.name;
    float surface = -1.0f;
    EXPECT_FLOAT_EQ(cell.tracker().getLongest(&surface), row.duration) << row.name;
  }
}

TEST_F(StopTrackerTest, ReferenceCandidatesOnlyTeachTheLibrary) {
  CellSetup setup;
  setup.initPeriod = 100;
  Cell cell(setup);
  cell.Feed(kStop, &clock_);
  cell.tracker().settlePutOff();
  ASSERT_EQ(cell.tracker().referenceList().size(), 1u);
  EXPECT_EQ(cell.tracker().referenceList().front()->state, 2);
  EXPECT_EQ(cell.library().getShapeCount(), 1) << "learnt from the reference candidate";
  cell.Feed("F", &clock_);
  cell.tracker().settlePutOff();
  ASSERT_FALSE(cell.tracker().referenceList().empty());
  EXPECT_EQ(cell.tracker().referenceList().front()->state, 0) << "freed at its next update";
  EXPECT_EQ(cell.library().getShapeCount(), 1);
}

TEST_F(StopTrackerTest, PresenceNeedsTextureAboveEachListsThreshold) {
  // Grey levels 0 and 30 in alternate columns: deviation 15, above 10 (reference) and below 20 (confirmed).
  FixedWindow weak = Flat(kRows, kCols, 0);
  for (int i = 0; i < kRows; ++i)
    for (int j = 1; j < kCols; j += 2) weak->GetRows()[i][j] = Fixed_t::FromInt(30);
  FixedWindow background = Flat(kRows, kCols, 128);
  StopTracker tracker(1, 3, 0, 0, kRows, kCols, 0, 0, 0, 0, 0, 0, 0, 0, 2, nullptr, nullptr, Stops());
  tracker.update(weak.get(), 1.0f, background.get());
  tracker.update(weak.get(), 1.0f, background.get());
  tracker.settlePutOff();
  EXPECT_EQ(tracker.getStandardDeviation(), 15);
  EXPECT_EQ(tracker.referenceList().size(), 1u);
  EXPECT_TRUE(tracker.confirmedList().empty());
}

TEST_F(StopTrackerTest, EndingAStopClearsWhatTheCellReads) {
  enum End { kReset, kForget, kGone };
  const struct {
    const char* name;
    End end;
  } cases[] = {{"reset", kReset}, {"forgetConfirmed", kForget}, {"gone too long", kGone}};
  for (const auto& c : cases) {
    Cell cell(CellSetup{});
    cell.Feed(kStop + "A", &clock_);
    cell.tracker().setSurface(3.5f);
    float surface = 0.0f;
    ASSERT_FLOAT_EQ(cell.tracker().getLongest(&surface), 7.0f);
    ASSERT_FLOAT_EQ(surface, 3.5f);
    if (c.end == kReset) cell.tracker().reset();
    if (c.end == kForget) cell.tracker().forgetConfirmed();
    if (c.end == kGone) cell.Feed("FFFFF", &clock_);
    EXPECT_FLOAT_EQ(cell.tracker().getLongest(&surface), 0.0f) << c.name;
    EXPECT_FLOAT_EQ(surface, 0.0f) << c.name;
  }
}

TEST_F(StopTrackerTest, CandidateListsAreBounded) {
  CellSetup tolerant;
  tolerant.warningMgt = true;
  // Short updates keep every abandoned candidate waiting (absent under 2 s) while new scenes keep coming.
  Cell cell(tolerant, 0.05f);
  FixedWindow background = Flat(kRows, kCols, 128);
  for (int scene = 0; scene < 24; ++scene) {
    FixedWindow image = Noise(kRows, kCols, 100 + scene);
    for (int k = 0; k < 2; ++k) cell.tracker().update(image.get(), 0.05f, background.get());
  }
  EXPECT_EQ(cell.tracker().referenceList().size(), static_cast<size_t>(StopTracker::kMaxCandidates));
  EXPECT_EQ(cell.tracker().confirmedList().size(), static_cast<size_t>(StopTracker::kMaxCandidates));
  int tracking = 0;
  for (const auto& c : cell.tracker().confirmedList()) tracking += c->state != 0;
  EXPECT_EQ(tracking, StopTracker::kMaxCandidates);
}

TEST_F(StopTrackerTest, DrawTextsShowsTheBestConfirmedStop) {
  Cell cell(CellSetup{});
  cell.Feed(kStop + "A", &clock_);
  cell.tracker().setSurface(3.0f);
  IXML_Node osd("OSD");
  cell.tracker().drawTexts(&osd, true, -1);
  ASSERT_EQ(osd.GetNbChilds(), 2);
  IXML_Node* duration = osd.GetChild(0);
  IXML_Node* surface = osd.GetChild(1);
  EXPECT_STREQ(duration->GetAttributeStringRef("color"), "RED");
  EXPECT_STREQ(duration->GetAttributeStringRef("text"), "7");
  EXPECT_EQ(duration->GetAttributeInt("x"), 20);  // third corner: row 30, column 20
  EXPECT_EQ(duration->GetAttributeInt("y"), 30);
  EXPECT_STREQ(surface->GetAttributeStringRef("text"), "3.00 -1 (1)");
  EXPECT_EQ(surface->GetAttributeInt("x"), 30);
  EXPECT_EQ(surface->GetAttributeInt("y"), 30);
  cell.Feed("F", &clock_);
  cell.tracker().drawTexts(&osd, false, -1);
  EXPECT_EQ(osd.GetNbChilds(), 2) << "the same two elements are updated";
  EXPECT_STREQ(duration->GetAttributeStringRef("color"), "GREEN");
}

// A host may build a new overlay tree for each frame; the old tree's items are gone with it.
TEST_F(StopTrackerTest, DrawTextsIntoANewTreeMakesNewItems) {
  Cell cell(CellSetup{});
  cell.Feed(kStop + "A", &clock_);
  {
    IXML_Node first("OSD");
    cell.tracker().drawTexts(&first, true, -1);
    ASSERT_EQ(first.GetNbChilds(), 2);
  }
  IXML_Node second("OSD");
  cell.tracker().drawTexts(&second, true, -1);
  ASSERT_EQ(second.GetNbChilds(), 2);
  EXPECT_STREQ(second.GetChild(0)->GetAttributeStringRef("text"), "7");
}

// The centre of the changed region, as a grid node of the cell (first row 16, first column 2).
TEST_F(StopTrackerTest, ChangeCentreIsTheMiddleOfTheRegionThatDiffersFromTheBackground) {
  FakeMetricGrid grid(40, 20);
  const struct {
    const char* name;
    int difference;  // grey levels added to rows 2-5, columns 4-9
    ImagePoint expected;
  } cases[] = {
      {"changed block", 20, FakeMetricGrid::PointOf(16 + (2 + 5) / 2, 2 + (4 + 9) / 2)},
      {"a difference of exactly 10 does not count", 10, FakeMetricGrid::PointOf(16 + 4, 2 + 6)},
      {"nothing changed: the cell's middle node", 0, FakeMetricGrid::PointOf(16 + 4, 2 + 6)},
  };
  for (const auto& c : cases) {
    StopTracker tracker(1, 3, 16, 2, kRows, kCols, 0, 0, 0, 0, 0, 0, 0, 0, 2, nullptr, &grid, Stops());
    FixedWindow background = Noise(kRows, kCols, 4);
    FixedWindow image = Noise(kRows, kCols, 4);
    for (int i = 2; i <= 5; ++i)
      for (int j = 4; j <= 9; ++j) image->GetRows()[i][j] += Fixed_t::FromInt(c.difference);
    tracker.update(image.get(), 1.0f, background.get());
    EXPECT_EQ(tracker.changeCentre(), c.expected) << c.name;
  }
}

// The cell may still owe its background a blend: changeCentre has it settled before reading.
TEST_F(StopTrackerTest, ChangeCentreSettlesTheBackgroundFirst) {
  FakeMetricGrid grid(40, 20);
  StopTracker tracker(1, 3, 16, 2, kRows, kCols, 0, 0, 0, 0, 0, 0, 0, 0, 2, nullptr, &grid, Stops());
  FixedWindow background = Flat(kRows, kCols, 128);
  FixedWindow image = Flat(kRows, kCols, 128);
  for (int j = 0; j < kCols; ++j) image->GetRows()[0][j] = Fixed_t::FromInt(200);
  int settled = 0;
  tracker.setBackgroundSettle([&] {
    ++settled;
    // The settled background has caught up with row 0: only row 7 differs now.
    for (int j = 0; j < kCols; ++j) background->GetRows()[0][j] = Fixed_t::FromInt(200);
    for (int j = 0; j < kCols; ++j) background->GetRows()[7][j] = Fixed_t::FromInt(100);
  });
  tracker.update(image.get(), 1.0f, background.get());
  EXPECT_EQ(settled, 0);  // an update alone does not read the background
  EXPECT_EQ(tracker.changeCentre(), FakeMetricGrid::PointOf(16 + 7, 2 + (kCols - 1) / 2));
  EXPECT_EQ(settled, 1);
}

namespace {

// A tracker and its library fed a scene that stays alike but never repeats exactly, so that every blend
// of a candidate window changes it.
struct DriftingCell {
  explicit DriftingCell(const StopTuning& tuning)
      : tracker(1, 3, 0, 0, kRows, kCols, 10, 20, 10, 40, 30, 20, 30, 40, 2, nullptr, nullptr, tuning) {}

  // settleFirst: land the put-off blends before the library sees the candidates, as a reader would find them.
  // taking: hand the image over by exchange, as the cell does.
  void Update(int step, bool settleFirst, bool taking) {
    FixedWindow other = Noise(kRows, kCols, 100 + static_cast<uint32_t>(step));
    FixedWindow image = Blend(scene.get(), other.get(), 0.9);
    if (taking) {
      tracker.updateTaking(&image, 1.0f, background.get());
    } else {
      tracker.update(image.get(), 1.0f, background.get());
    }
    if (settleFirst) tracker.settlePutOff();
    tracker.learnShapes(&library);
    tracker.confirmShapes(&library);
  }

  StopTracker tracker;
  CRef library{1, 3, kRows, kCols, 90, 60, 0, 30, 20, "", History(false)};
  FixedWindow background = Flat(kRows, kCols, 128);
  FixedWindow scene = Noise(kRows, kCols, 1);
};

void ExpectSameWindow(ICFenetre<Fixed_t>* a, ICFenetre<Fixed_t>* b, const std::string& what) {
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) ASSERT_EQ(a->GetPixel(r, c).Raw(), b->GetPixel(r, c).Raw()) << what;
}

}  // namespace

// A candidate's blend with the update's image waits until its window is next read: by the next update, by the
// library offer of a long-enough candidate, or by settlePutOff. Read early or late, everything comes out
// the same bit for bit.
TEST_F(StopTrackerTest, PutOffCandidateBlendsLandBeforeAnyRead) {
  StopTuning both = Stops();
  StopTuning confirmedOnly = Stops();
  confirmedOnly.slEcTypeRef = 1000;  // no reference candidate: the library learns the confirmed window itself
  struct Case {
    const char* name;
    StopTuning tuning;
    bool taking;
  };
  for (const Case& k : {Case{"both lists", both, false}, Case{"both lists, image taken", both, true},
                        Case{"confirmed list only", confirmedOnly, false},
                        Case{"confirmed list only, image taken", confirmedOnly, true}}) {
    SCOPED_TRACE(k.name);
    DriftingCell early(k.tuning);
    DriftingCell late(k.tuning);
    for (int step = 0; step < 10; ++step) {
      clock_.AdvanceMs(1000);
      early.Update(step, true, false);
      late.Update(step, false, k.taking);
      const auto& a = early.tracker.confirmedList();
      const auto& b = late.tracker.confirmedList();
      ASSERT_EQ(a.size(), b.size()) << step;
      for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i]->state, b[i]->state) << step;
        EXPECT_EQ(a[i]->duration, b[i]->duration) << step;
      }
      ASSERT_EQ(early.library.getShapeCount(), late.library.getShapeCount()) << step;
      for (int i = 0; i < early.library.getShapeCount(); ++i) {
        ExpectSameWindow(early.library.getShape(i)->window.get(), late.library.getShape(i)->window.get(),
                         "shape " + std::to_string(i) + " at step " + std::to_string(step));
      }
    }
    // The scene was confirmed as a stop, from a window that took every blend.
    ASSERT_FALSE(late.tracker.confirmedList().empty());
    EXPECT_EQ(late.tracker.confirmedList().front()->state, StopTracker::kConfirmed);
    EXPECT_GE(late.library.getShapeCount(), 1);
    late.tracker.settlePutOff();
    for (const bool confirmed : {false, true}) {
      const auto& a = confirmed ? early.tracker.confirmedList() : early.tracker.referenceList();
      const auto& b = confirmed ? late.tracker.confirmedList() : late.tracker.referenceList();
      ASSERT_EQ(a.size(), b.size());
      for (size_t i = 0; i < a.size(); ++i) ExpectSameWindow(a[i]->window.get(), b[i]->window.get(), "candidate");
    }
  }
}

// Reference steps that the library cannot see on their update wait for the next read; a reset in between
// lands them first, so the lists come out of it as if they had been taken at once.
TEST_F(StopTrackerTest, WaitingReferenceStepsLandBeforeAReset) {
  StopTuning tolerant = Stops();
  tolerant.warningMgt = true;  // a candidate the reset should have freed would linger as absent
  for (const int resetAt : {1, 2, 5}) {
    SCOPED_TRACE(resetAt);
    DriftingCell early(tolerant);
    DriftingCell late(tolerant);
    for (int step = 0; step < 8; ++step) {
      clock_.AdvanceMs(1000);
      early.Update(step, true, false);
      late.Update(step, false, false);
      if (step == resetAt) {
        early.tracker.reset();
        late.tracker.reset();
      }
    }
    early.tracker.settlePutOff();
    late.tracker.settlePutOff();
    const auto& a = early.tracker.referenceList();
    const auto& b = late.tracker.referenceList();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i]->state, b[i]->state) << i;
      EXPECT_EQ(a[i]->duration, b[i]->duration) << i;
      ExpectSameWindow(a[i]->window.get(), b[i]->window.get(), "candidate " + std::to_string(i));
    }
  }
}

// Only the reference steps that may offer a candidate to the library are taken on the update itself.
TEST_F(StopTrackerTest, ReferenceStepsWaitUnlessTheLibraryMaySeeThem) {
  DriftingCell cell(Stops());
  for (int step = 0; step < 2; ++step) {
    clock_.AdvanceMs(1000);
    cell.Update(step, false, false);
  }
  ASSERT_TRUE(cell.tracker.referenceList().empty()) << "the start waits for the next read";
  cell.tracker.settlePutOff();
  ASSERT_EQ(cell.tracker.referenceList().size(), 1u);
  const StopCandidate& c = *cell.tracker.referenceList().front();
  EXPECT_EQ(c.state, StopTracker::kTracking);
  EXPECT_EQ(c.duration, 1.0f);
  clock_.AdvanceMs(1000);
  cell.Update(2, false, false);
  EXPECT_EQ(c.duration, 1.0f) << "a step that cannot pass the stop time waits";
  cell.tracker.settlePutOff();
  EXPECT_EQ(c.duration, 2.0f);
}

void ExpectSameLibrary(const CRef& a, const CRef& b) {
  ASSERT_EQ(a.getShapeCount(), b.getShapeCount());
  EXPECT_EQ(a.getNextId(), b.getNextId());
  for (int i = 0; i < a.getShapeCount(); ++i) {
    const CRefShape& x = *a.getShape(i);
    const CRefShape& y = *b.getShape(i);
    EXPECT_EQ(x.forme, y.forme) << i;
    EXPECT_EQ(x.dtSec, y.dtSec) << i;
    EXPECT_EQ(x.recent, y.recent) << i;
    EXPECT_TRUE(SystemDateTimeEquals(x.creationTime, y.creationTime)) << i;
    EXPECT_TRUE(SystemDateTimeEquals(x.lastAccesTime, y.lastAccesTime)) << i;
    ExpectSameWindow(x.window.get(), y.window.get(), "shape " + std::to_string(i));
  }
}

// Without a confirmed candidate the library is not read on an update, so the reference offers wait with the
// steps. Landing long after, they reach the library as they would have when they were asked for.
TEST_F(StopTrackerTest, WaitingOffersReachTheLibraryAsWhenAskedFor) {
  StopTuning referenceOnly = Stops();
  referenceOnly.slEcTypeDet = 1000;  // no confirmed candidate
  DriftingCell early(referenceOnly);
  DriftingCell late(referenceOnly);
  int offersSeen = 0;
  for (int step = 0; step < 13; ++step) {  // offers at steps 6 and 12
    clock_.AdvanceMs(1000);
    const int before = early.library.getShapeCount();
    const float seconds = before > 0 ? early.library.getShape(0)->dtSec : 0.0f;
    early.Update(step, true, false);
    late.Update(step, false, true);
    if (early.library.getShapeCount() != before || (before > 0 && early.library.getShape(0)->dtSec != seconds))
      ++offersSeen;
  }
  ASSERT_GE(offersSeen, 2);
  // The last offer still waits.
  ASSERT_NE(late.library.getShape(0)->dtSec, early.library.getShape(0)->dtSec);
  clock_.AdvanceMs(100000);
  late.tracker.settlePutOff();
  ExpectSameLibrary(early.library, late.library);
}

// A candidate freed while its blend waits (the lane forgets a stale stop between updates) keeps a clear window.
TEST_F(StopTrackerTest, FreedCandidateDropsItsWaitingBlend) {
  DriftingCell cell(Stops());
  for (int step = 0; step < 3; ++step) {
    clock_.AdvanceMs(1000);
    cell.Update(step, false, true);
  }
  ASSERT_FALSE(cell.tracker.confirmedList().empty());
  ASSERT_EQ(cell.tracker.confirmedList().front()->state, StopTracker::kTracking);
  cell.tracker.forgetConfirmed();
  cell.tracker.settlePutOff();
  ICFenetre<Fixed_t>* window = cell.tracker.confirmedList().front()->window.get();
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) ASSERT_EQ(window->GetPixel(r, c).Raw(), 0) << r << "," << c;
}
