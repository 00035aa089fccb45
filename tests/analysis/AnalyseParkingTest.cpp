#include "analysis/parking/AnalyseParking.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FakeMetricGrid.h"
#include "analysis/parking/CRef.h"
#include "analysis/parking/Cellule.h"
#include "foundation/FatalExit.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/SystemDateTime.h"
#include "TempRoot.h"

namespace {

float Grey(ICFenetre<Fixed_t>& w, int row, int col) { return FixToFloat(w.GetPixel(row, col).Raw(), 10); }

struct Options {
  bool interlace = false;
  bool superpo = false;
  bool boundingBox = false;
  bool history = false;
  int surfMinStopM2 = 1;
  int updatePeriod = 1;
  bool stabFilter = false;
  int confirmedPresence = 5;  // least deviation of a confirmed-list candidate
  std::string folder = "/nowhere/";
};

// What getArret reports; the outputs start at values it must overwrite or leave alone.
struct Arret {
  bool found = false;
  bool reserved = true;
  bool stop = false;
  SystemDateTime analysisTime{};
  SystemDateTime start{};
  int row = -1;
  int col = -1;
  int width = -1;
  int height = -1;
  double distance = -1.0;
};

struct Incidents {
  bool congestion = false;
  bool congestionActive = false;
  bool freeFlowActive = false;
  int slOccultCumulSec = 3;
  int slArretFLU = 5;
  int slArretCNG = 7;
};

bool Exists(const std::string& path, mode_t* mode = nullptr) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (mode != nullptr) *mode = st.st_mode & 07777;
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AnalyseParkingTest : public ::testing::Test {
 protected:
  AnalyseParkingTest() : scopedClock_(&clock_), grid_(40, 10), calibration_(0.0, 0.0) {}

  SystemDateTime Now() {
    SystemDateTime now;
    GetSystemDateTime(&now);
    return now;
  }

  std::unique_ptr<AnalyseParking> Make(const Options& o, CGrilleM* grid = nullptr) {
    StopTuning stop = CellStopTuning();
    stop.useInterlace = o.interlace;
    stop.useSuperpo = o.superpo;
    stop.surfMinStopM2 = o.surfMinStopM2;
    stop.updatePeriodFrames = o.updatePeriod;
    stop.useStabFilter = o.stabFilter;
    stop.slEcTypeDet = o.confirmedPresence;
    stop.stabPeriodSec = 3600;
    SystemDateTime initStart;
    Now().SubtractSeconds(100, &initStart);
    return std::make_unique<AnalyseParking>(1, 3, 0, Now(), &calibration_, grid != nullptr ? grid : &grid_, nullptr,
                                            5.0f, stop, parking_test::History(o.history), CellTrackingTuning(),
                                            o.folder.c_str(), 1, 1, 240, 320, 1, 1, false, false, o.boundingBox,
                                            initStart);
  }

  // One second passes and the lane shows the drawn picture; returns what update returned.
  int Step(AnalyseParking* a) {
    clock_.Advance(1000000000LL);
    return a->update(nullptr, nullptr, Now(), false);
  }
  void Steps(AnalyseParking* a, int n) {
    for (int i = 0; i < n; ++i) Step(a);
  }

  Arret GetArret(AnalyseParking* a, unsigned threshold, const Incidents& inc = Incidents()) {
    Arret r;
    r.found = a->getArret(&grid_, threshold, &r.reserved, &r.stop, &r.analysisTime, &r.start, &r.row, &r.col,
                          &r.width, &r.height, &r.distance, inc.congestion, inc.slOccultCumulSec,
                          inc.congestionActive, inc.freeFlowActive, 3, inc.slArretCNG, inc.slArretFLU);
    return r;
  }

  SystemDateTime SecondsAgo(int seconds) {
    SystemDateTime t;
    Now().SubtractSeconds(seconds, &t);
    return t;
  }

  ManualTimeSource clock_;
  ScopedClock scopedClock_;
  FakeMetricGrid grid_;
  FakeCalibration calibration_;
};

TEST_F(AnalyseParkingTest, CellsCutTheGridFromItsEnd) {
  struct Case {
    bool interlace;
    bool superpo;
    int gridRows;
    int count;
    int cellColumns;
    int rowStep;  // between bands
  };
  const Case cases[] = {
      {false, false, 40, 5, 10, 8}, {true, false, 40, 9, 10, 4}, {false, true, 40, 15, 5, 8},
      {true, true, 40, 27, 5, 4},   {false, false, 7, 0, 10, 8}, {true, false, 7, 0, 10, 4},
      {true, true, 7, 0, 5, 4},
  };
  FakeCalibration byRow(1.0, 0.0);
  calibration_ = byRow;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "interlace=" << c.interlace << " superpo=" << c.superpo << " rows="
                                    << c.gridRows);
    FakeMetricGrid grid(c.gridRows, 10);
    Options o;
    o.interlace = c.interlace;
    o.superpo = c.superpo;
    auto a = Make(o, &grid);
    ASSERT_EQ(a->getCellCount(), c.count);
    EXPECT_EQ(a->getCellsCreated(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(a->getCellColumns(), c.cellColumns);
    }
    const int perBand = c.superpo ? 3 : 1;
    for (int i = 0; i < c.count; ++i) {
      const Cellule* cell = a->getCell(i);
      const int f = c.gridRows - 8 - (i / perBand) * c.rowStep;
      ASSERT_EQ(cell->getFirstRow(), f) << "cell " << i;
      EXPECT_EQ(cell->getRows(), 8);
      EXPECT_EQ(cell->getCols(), c.cellColumns);
      // First column and overlay columns: whole lane, or left, middle and right halves.
      int first = 0, c0 = 0, c1 = 9;
      if (c.superpo) {
        const int firsts[3] = {0, 4, 2}, c0s[3] = {0, 5, 2}, c1s[3] = {4, 9, 7};
        first = firsts[i % 3];
        c0 = c0s[i % 3];
        c1 = c1s[i % 3];
      }
      EXPECT_EQ(cell->getFirstCol(), first) << "cell " << i;
      EXPECT_EQ(cell->getCorner(0), FakeMetricGrid::PointOf(f, c0));
      EXPECT_EQ(cell->getCorner(1), FakeMetricGrid::PointOf(f, c1));
      EXPECT_EQ(cell->getCorner(2), FakeMetricGrid::PointOf(f + 7, c0));
      EXPECT_EQ(cell->getCorner(3), FakeMetricGrid::PointOf(f + 7, c1));
      EXPECT_FLOAT_EQ(cell->getCellLength(), 7.0f);
      // Near distance: the calibration's distance of the image row of the first row's middle node.
      EXPECT_FLOAT_EQ(cell->getNearDistance(), static_cast<float>(FakeMetricGrid::PointOf(f, 5).row));
      EXPECT_EQ(cell->getFolder(), "/nowhere/dai2_L3/Dai2Cel" + std::to_string(i));
    }
  }
}

TEST_F(AnalyseParkingTest, LaneWithoutCellsNeverStops) {
  FakeMetricGrid shortGrid(7, 10);
  auto a = Make(Options(), &shortGrid);
  shortGrid.Fill(200);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Step(a.get()), 1);
  EXPECT_NEAR(Grey(a->getLaneMean(), 3, 3), 200.0f, 0.01f);  // the lane mean is still kept
  const Arret r = GetArret(a.get(), 0);
  EXPECT_FALSE(r.found);
  EXPECT_FALSE(r.stop);
  EXPECT_FALSE(r.reserved);
}

TEST_F(AnalyseParkingTest, CellsRunOncePerUpdatePeriod) {
  Options o;
  o.updatePeriod = 2;
  auto a = Make(o);
  grid_.Fill(228);
  Step(a.get());
  // The lane mean moves by 1/N at every frame; the cells only on every N-th.
  EXPECT_NEAR(Grey(a->getLaneMean(), 0, 0), 178.0f, 0.1f);
  EXPECT_EQ(Grey(a->getCell(0)->getCellMean(), 0, 0), 128.0f);
  Step(a.get());
  EXPECT_NEAR(Grey(a->getLaneMean(), 0, 0), 203.0f, 0.1f);
  EXPECT_GT(Grey(a->getCell(0)->getCellMean(), 0, 0), 128.0f);
}

// The cells' background blends wait for the frames between updates; when they land must not matter. One lane
// has every background read (and so settled) after each frame, the other never until the end.
TEST_F(AnalyseParkingTest, PutOffBackgroundBlendsLandTheSameWhenReadEarly) {
  Options o;
  o.updatePeriod = 5;
  auto early = Make(o);
  auto late = Make(o);
  grid_.Fill(128);
  for (int frame = 0; frame < 23; ++frame) {
    grid_.Draw(2 + frame, 1 + frame % 5, 6, 4, 150 + 4 * frame);
    clock_.Advance(1000000000LL);
    early->update(nullptr, nullptr, Now(), false);
    late->update(nullptr, nullptr, Now(), false);
    for (int i = 0; i < early->getCellCount(); ++i) early->getCell(i)->getCellMean();
    const Arret a = GetArret(early.get(), 2);
    const Arret b = GetArret(late.get(), 2);
    EXPECT_EQ(a.found, b.found) << frame;
    EXPECT_EQ(a.row, b.row) << frame;
  }
  ASSERT_EQ(early->getCellCount(), late->getCellCount());
  for (int i = 0; i < early->getCellCount(); ++i) {
    ICFenetre<Fixed_t>& a = early->getCell(i)->getCellMean();
    ICFenetre<Fixed_t>& b = late->getCell(i)->getCellMean();
    for (int r = 0; r < a.GetNbRows(); ++r)
      for (int c = 0; c < a.GetNbCols(); ++c) ASSERT_EQ(a.GetPixel(r, c).Raw(), b.GetPixel(r, c).Raw()) << i;
  }
  EXPECT_GT(Grey(late->getCell(3)->getCellMean(), 3, 2), 128.0f);  // the blends did land
}

// The same for the libraries: a cell's reference offers wait when nothing reads its library on the update,
// and whatever reads the library lands them first. One lane has every cell land its put-off work after each
// frame; the other has only its stability count read, and at the end nothing at all.
TEST_F(AnalyseParkingTest, PutOffLibraryOffersLandTheSameWhenReadEarly) {
  Options o;
  o.stabFilter = true;
  o.confirmedPresence = 1000;  // no confirmed candidate: the library is never read on an update
  auto settled = Make(o);
  auto lazy = Make(o);
  constexpr int kFrames = 69;  // shapes are offered on frames 8, 20, ... 68
  std::vector<int> added;
  for (int frame = 0; frame < kFrames; ++frame) {
    // Still pictures of 8 s.
    const int still = frame / 12;
    grid_.Fill(128);
    if (frame % 12 >= 4) grid_.Draw(2, 1 + 2 * (still % 3), 4, 5, still % 2 != 0 ? 93 : 163);
    clock_.Advance(1000000000LL);
    settled->update(nullptr, nullptr, Now(), false);
    lazy->update(nullptr, nullptr, Now(), false);
    for (int i = 0; i < settled->getCellCount(); ++i) settled->getCell(i)->settlePutOff();
    if (frame + 1 == kFrames) break;  // the lazy lane's last offers are left waiting
    added.push_back(settled->getRefAdded());
    EXPECT_EQ(lazy->getRefAdded(), added.back()) << frame;
    const Arret a = GetArret(settled.get(), 2);
    const Arret b = GetArret(lazy.get(), 2);
    EXPECT_EQ(a.found, b.found) << frame;
    EXPECT_EQ(a.row, b.row) << frame;
  }
  ASSERT_GT(added.back(), 0);
  clock_.Advance(100000000000LL);  // long after: what still waits must land as at its own frame
  for (int i = 0; i < settled->getCellCount(); ++i) {
    const CRef& a = settled->getCell(i)->getLibrary();
    const CRef& b = lazy->getCell(i)->getLibrary();
    ASSERT_EQ(a.getShapeCount(), b.getShapeCount()) << i;
    for (int k = 0; k < a.getShapeCount(); ++k) {
      EXPECT_EQ(a.getShape(k)->dtSec, b.getShape(k)->dtSec) << i;
      EXPECT_TRUE(SystemDateTimeEquals(a.getShape(k)->lastAccesTime, b.getShape(k)->lastAccesTime)) << i;
      EXPECT_TRUE(SystemDateTimeEquals(a.getShape(k)->creationTime, b.getShape(k)->creationTime)) << i;
    }
  }
}

TEST_F(AnalyseParkingTest, StopLongerThanThresholdIsFoundWithPositionAndStart) {
  auto a = Make(Options());
  grid_.Fill(128);
  grid_.Draw(26, 3, 4, 5, 200);  // in cell 1 (rows 24-31)

  Steps(a.get(), 6);  // still for 5 s
  Arret r = GetArret(a.get(), 5);
  EXPECT_FALSE(r.found);
  EXPECT_FALSE(r.stop);
  EXPECT_FALSE(r.reserved);
  EXPECT_EQ(r.start.DiffSeconds(Now()), 0);  // no stop: the current time
  EXPECT_EQ(r.row, -1);

  Step(a.get());  // 6 s
  r = GetArret(a.get(), 5);
  EXPECT_TRUE(r.found);
  EXPECT_TRUE(r.stop);  // short cells only: 5.075 m2 above 1 m2
  EXPECT_FALSE(r.reserved);
  EXPECT_FALSE(a->isSmallObject());
  EXPECT_NEAR(a->getLastSurface(), 26.25f * 58 / 60 / 10 * 2, 1e-4);
  EXPECT_TRUE(SystemDateTimeEquals(r.start, SecondsAgo(6)));
  EXPECT_TRUE(SystemDateTimeEquals(r.analysisTime, Now()));
  EXPECT_EQ(r.row, FakeMetricGrid::PointOf(28, 5).row);
  EXPECT_EQ(r.col, FakeMetricGrid::PointOf(28, 5).col);
  EXPECT_DOUBLE_EQ(r.distance, 280.0);
  EXPECT_EQ(r.width, -1);  // no bounding box asked for
}

TEST_F(AnalyseParkingTest, ResetStartsTheLaneAgain) {
  auto a = Make(Options());
  grid_.Fill(128);
  grid_.Draw(26, 3, 4, 5, 200);
  Steps(a.get(), 7);
  ASSERT_TRUE(GetArret(a.get(), 5).found);
  a->reset();
  EXPECT_EQ(Grey(a->getLaneMean(), 27, 4), 128.0f);
  EXPECT_EQ(Grey(a->getCell(1)->getCellMean(), 3, 4), 128.0f);
  Step(a.get());
  EXPECT_FALSE(GetArret(a.get(), 5).found);
  EXPECT_EQ(a->getCell(1)->getLibrary().getShapeCount(), 1);  // known shapes stay
}

TEST_F(AnalyseParkingTest, LongestStopGivesThePosition) {
  auto a = Make(Options());
  grid_.Fill(128);
  grid_.Draw(10, 3, 4, 5, 200);  // cell 3 (rows 8-15)
  Steps(a.get(), 2);
  grid_.Draw(26, 3, 4, 5, 200);  // cell 1, two seconds later
  Steps(a.get(), 7);
  Incidents inc;
  inc.slArretFLU = 20;
  const Arret r = GetArret(a.get(), 5, inc);
  ASSERT_TRUE(r.found);
  EXPECT_TRUE(SystemDateTimeEquals(r.start, SecondsAgo(8)));
  EXPECT_EQ(r.row, FakeMetricGrid::PointOf(12, 5).row);
  EXPECT_DOUBLE_EQ(r.distance, 120.0);
  // Both cells' surfaces count.
  EXPECT_NEAR(a->getLastSurface(), 2 * 26.25f * 58 / 60 / 10 * 2, 1e-3);
}

TEST_F(AnalyseParkingTest, StaleStopIsForgottenUnlessAnIncidentRuns) {
  auto a = Make(Options());
  grid_.Fill(128);
  grid_.Draw(26, 3, 4, 5, 200);
  Steps(a.get(), 10);  // still for 9 s: beyond 5 s + 3 s of tolerated occlusion
  struct Case {
    const char* name;
    Incidents inc;
    bool found;
  };
  Incidents freeFlow, congestionIncident, congestion, none;
  freeFlow.freeFlowActive = true;
  congestionIncident.congestionActive = true;
  congestion.congestion = true;
  congestion.slArretCNG = 7;  // 9 s is within 7 + 3
  const Case cases[] = {
      {"free-flow incident running", freeFlow, true},
      {"congestion incident running", congestionIncident, true},
      {"congestion threshold", congestion, true},
      {"no incident (last: it forgets)", none, false},
  };
  for (const Case& c : cases) {
    const Arret r = GetArret(a.get(), 5, c.inc);
    EXPECT_EQ(r.found, c.found) << c.name;
    EXPECT_EQ(r.stop, c.found) << c.name;
    if (!c.found) {
      EXPECT_EQ(r.start.DiffSeconds(Now()), 0) << c.name;
      EXPECT_EQ(r.row, -1) << c.name;
    }
  }
  // The forgotten stop starts again from nothing at the next update.
  Step(a.get());
  EXPECT_LT(a->getCell(1)->getResults(nullptr, nullptr, nullptr), 2.0f);
  EXPECT_FALSE(GetArret(a.get(), 5, freeFlow).found);
}

TEST_F(AnalyseParkingTest, LongCellsAreJudgedByTheirWidestRow) {
  // Rows spaced wider and wider: cells 0-2 are long, cells 3-4 short.
  grid_.distance = [](int k) { return 10.0 * k * k; };
  struct Case {
    const char* name;
    int row;
    int cols;
    int surfMin;
    bool stop;
    bool small;
  };
  const Case cases[] = {
      {"long cell, wide object", 34, 6, 1, true, false},
      {"long cell, narrow object", 34, 3, 1, false, true},
      {"long cell, half the width", 34, 5, 1, false, true},
      {"long cell, narrow object, any surface", 34, 3, 100000, false, true},
      {"short cell, surface above", 2, 3, 1, true, false},
      {"short cell, surface below", 2, 3, 100000, false, false},
  };
  for (const Case& c : cases) {
    Options o;
    o.surfMinStopM2 = c.surfMin;
    auto a = Make(o);
    grid_.Fill(128);
    grid_.Draw(c.row, 2, 4, c.cols, 200);
    Steps(a.get(), 7);
    const Arret r = GetArret(a.get(), 5);
    ASSERT_TRUE(r.found) << c.name;
    EXPECT_EQ(r.stop, c.stop) << c.name;
    EXPECT_EQ(a->isSmallObject(), c.small) << c.name;
  }
}

TEST_F(AnalyseParkingTest, InterlacedBandsCountOnceNotTwice) {
  Options o;
  o.interlace = true;
  auto a = Make(o);
  grid_.Fill(128);
  grid_.Draw(32, 3, 4, 5, 200);  // lower half of cell 1 (rows 28-35), upper half of cell 0 (32-39)
  Steps(a.get(), 7);
  const Arret r = GetArret(a.get(), 5);
  ASSERT_TRUE(r.found);
  float s0 = 0.0f, s1 = 0.0f;
  a->getCell(0)->getResults(&s0, nullptr, nullptr);
  a->getCell(1)->getResults(&s1, nullptr, nullptr);
  ASSERT_GT(s0, 0.0f);
  ASSERT_GT(s1, 0.0f);
  EXPECT_FLOAT_EQ(a->getLastSurface(), s0 > s1 ? s0 : s1);
}

TEST_F(AnalyseParkingTest, BoundingBoxSpansTheChangedRegion) {
  struct Case {
    unsigned threshold;
    int updates;
  };
  // A threshold below 5 s no longer wraps around: the box is still drawn.
  for (const Case c : {Case{5, 7}, Case{3, 5}}) {
    Options o;
    o.boundingBox = true;
    auto a = Make(o);
    grid_.Fill(128);
    grid_.Draw(26, 3, 4, 5, 200);
    Steps(a.get(), c.updates);
    const Arret r = GetArret(a.get(), c.threshold);
    ASSERT_TRUE(r.stop) << c.threshold;
    const ImagePoint p0 = FakeMetricGrid::PointOf(26, 3), p1 = FakeMetricGrid::PointOf(29, 7);
    EXPECT_EQ(r.row, (p0.row + p1.row) / 2) << c.threshold;
    EXPECT_EQ(r.col, (p0.col + p1.col) / 2) << c.threshold;
    EXPECT_EQ(r.width, p1.col - p0.col) << c.threshold;
    EXPECT_EQ(r.height, p1.row - p0.row) << c.threshold;
  }
}

int g_exitStatus = -1;
void RecordExit(int status) { g_exitStatus = status; }

TEST_F(AnalyseParkingTest, BoundingBoxFailureKeepsTheStop) {
  TempRoot root;  // the event log is on under a test root
  g_exitStatus = -1;
  SetFatalExitFunction(&RecordExit);
  Options o;
  o.boundingBox = true;
  auto a = Make(o);
  grid_.Fill(128);
  grid_.Draw(26, 3, 4, 5, 200);
  Steps(a.get(), 7);
  grid_.throwOffMiddle = true;
  const Arret r = GetArret(a.get(), 5);
  EXPECT_TRUE(r.found);
  EXPECT_TRUE(r.stop);
  EXPECT_EQ(r.row, FakeMetricGrid::PointOf(28, 5).row);  // the cell's centre stays
  EXPECT_EQ(r.width, -1);
  EXPECT_EQ(r.height, -1);
  SetFatalExitFunction(nullptr);
  EXPECT_EQ(g_exitStatus, -1) << "an optional figure must not end the process";
}

class AnalyseParkingHistoryTest : public AnalyseParkingTest {
 protected:
  AnalyseParkingHistoryTest() : previousUmask_(umask(022)) {
    const std::string history = root_.Path() + "/History";
    mkdir(history.c_str(), 0755);
    mkdir((history + "/Camera1").c_str(), 0755);
    options_.history = true;
    options_.folder = history + "/Camera1/";
    lane_ = options_.folder + "dai2_L3";
  }

  // Runs a lane that learns the appearance of a vehicle in cell 4 and destroys it; returns the shape count.
  int LearnAndStop() {
    auto a = Make(options_);
    grid_.Fill(128);
    grid_.Draw(2, 3, 4, 5, 200);
    EXPECT_EQ(Step(a.get()), 1);  // nothing stored yet: nothing to load
    Steps(a.get(), 5);
    return a->getCell(4)->getLibrary().getShapeCount();
  }

  ~AnalyseParkingHistoryTest() override { umask(previousUmask_); }

  mode_t previousUmask_;  // folder modes are checked as created
  TempRoot root_;
  Options options_;
  std::string lane_;
};

TEST_F(AnalyseParkingHistoryTest, ShapesSurviveARestart) {
  const int learnt = LearnAndStop();
  ASSERT_GT(learnt, 0);
  EXPECT_EQ(ReadFile(lane_ + "/dai2.dat"),
            "V5.0.0\nnbFormesAlloues = 5\nnbFormes = 5\ncorrSizeLig = 8\ncorrSizeCol = 10\n");

  // A restart that ends before the libraries are loaded must leave them on disk.
  { auto restarted = Make(options_); }

  auto a = Make(options_);
  std::vector<int> results;
  for (int i = 0; i < 5; ++i) results.push_back(Step(a.get()));
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 1}));  // cell 0 was loaded at construction
  EXPECT_EQ(a->getCell(4)->getLibrary().getShapeCount(), learnt);
}

// The libraries are read when the analysis is built, but each counts (here: its recently learnt shapes in the
// stability figure) only from its turn among the first frames on, as when each was read at its turn.
TEST_F(AnalyseParkingHistoryTest, RestoredLibraryCountsFromItsTurn) {
  {
    auto a = Make(options_);
    grid_.Fill(128);
    Step(a.get());
    for (int grey : {200, 30, 250}) {
      grid_.Fill(128);
      Steps(a.get(), 5);
      grid_.Draw(2, 3, 4, 5, grey);
      Steps(a.get(), 5);
    }
    ASSERT_GE(a->getCell(4)->getLibrary().getShapeCount(), 2);
  }
  options_.stabFilter = true;
  auto a = Make(options_);
  std::vector<int> added;
  for (int i = 0; i < 5; ++i) {
    Step(a.get());
    GetArret(a.get(), 1000);
    added.push_back(a->getRefAdded());
  }
  const int all = added.back();
  ASSERT_GT(all, 0);
  EXPECT_EQ(added, (std::vector<int>{0, 0, 0, all, all}));
}

TEST_F(AnalyseParkingHistoryTest, OtherGeometryStartsAnEmptyHistory) {
  ASSERT_GT(LearnAndStop(), 0);
  ASSERT_TRUE(Exists(lane_ + "/Dai2Cel4/Dai2Cel.dat"));
  std::ofstream(lane_ + "/stray.txt") << "x";

  FakeMetricGrid shorter(32, 10);
  auto a = Make(options_, &shorter);
  ASSERT_EQ(a->getCellCount(), 4);
  EXPECT_EQ(Step(a.get()), 1);  // nothing to load
  mode_t mode = 0;
  ASSERT_TRUE(Exists(lane_, &mode));
  EXPECT_EQ(mode, 0755u);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(Exists(lane_ + "/Dai2Cel" + std::to_string(i), &mode)) << i;
    EXPECT_EQ(mode, 0755u);
    EXPECT_FALSE(Exists(lane_ + "/Dai2Cel" + std::to_string(i) + "/Dai2Cel.dat")) << i;
  }
  EXPECT_FALSE(Exists(lane_ + "/Dai2Cel4"));
  EXPECT_FALSE(Exists(lane_ + "/stray.txt"));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a->getCell(i)->getLibrary().getShapeCount(), 0);
}

}  // namespace
