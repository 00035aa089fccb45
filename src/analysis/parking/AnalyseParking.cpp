#include "analysis/parking/AnalyseParking.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "analysis/parking/Cellule.h"
#include "analysis/parking/DetectorSeconds.h"
#include "analysis/parking/HistoryFolder.h"
#include "analysis/parking/LaneHistoryHeader.h"
#include "foundation/CLogs.h"
#include "foundation/LogEvent.h"
#include "imaging/ICGeo.h"
#include "imaging/ICGrilleM.h"
#include "imaging/ICGrilleP.h"

namespace {

const char* const kLogFile = "Sources/AnalyseParking";
const char* const kModule = "IP_PARKING";

std::unique_ptr<ICFenetre<Fixed_t>> NewLaneWindow(int rows, int cols, Fixed_t value) {
  auto window = std::make_unique<ICFenetre<Fixed_t>>();
  // A grid without rows still gets a window, so that sampling and averaging stay defined.
  window->init(std::max(rows, 1), std::max(cols, 1));
  window->Fill(value);
  return window;
}

std::string CellFolder(const std::string& historyFolder, int index) {
  char text[32];
  std::snprintf(text, sizeof text, "/Dai2Cel%d", index);
  return historyFolder + text;
}

// Stop duration in whole seconds, as the decision compares it.
unsigned WholeSeconds(float duration) {
  if (!(duration > 0.0f)) return 0;
  if (duration >= static_cast<float>(UINT_MAX)) return UINT_MAX;
  return static_cast<unsigned>(duration);
}

}  // namespace

AnalyseParking::AnalyseParking(int cameraNumber, int laneId, int laneIndex, const SystemDateTime& frameTime,
                               CGeo* calibration, CGrilleM* metricGrid, CGrilleP* pixelGrid, float laneWidth,
                               const StopTuning& stop, const HistoryTuning& history, const TrackingTuning& tracking,
                               const char* historyFolder, int scale, int frameRate, int /*imageHeight*/,
                               int /*imageWidth*/, int /*imageReduction*/, int timeOutInitSec, bool suiviLent,
                               bool trackerFlag, bool enableBoundingBox, const SystemDateTime& initStart,
                               ShapeLibraryWriter* writer)
    : cameraNumber_(cameraNumber),
      laneId_(laneId),
      laneIndex_(laneIndex),
      useStabFilter_(stop.useStabFilter),
      useSuperpo_(stop.useSuperpo),
      useInterlace_(stop.useInterlace),
      enableBoundingBox_(enableBoundingBox),
      stabPeriodSec_(stop.stabPeriodSec),
      slRefStab_(stop.slRefStab),
      surfMinStopM2_(stop.surfMinStopM2),
      N_(std::max(1, stop.updatePeriodFrames)),
      frameTime_(frameTime),
      initStart_(initStart),
      scale_(std::max(1, scale)),
      metricGrid_(metricGrid),
      historyEnabled_(history.saveHistorique) {
  (void)trackerFlag;  // handed on by the detector; the box search has no use for it
  char text[512];
  std::snprintf(text, sizeof text, "%sdai2_L%d", historyFolder != nullptr ? historyFolder : "", laneId_);
  historyFolder_ = text;
  headerPath_ = historyFolder_ + "/dai2.dat";

  if (metricGrid_ != nullptr) {
    gridRows_ = metricGrid_->GetNbLignes();
    gridCols_ = metricGrid_->GetNbColonnes();
  }
  cellWidth_ = gridCols_ / scale_;
  margin_ = (gridCols_ - gridCols_ / scale_) / 2;
  columnEnd_ = margin_ + gridCols_ / scale_;

  sampled_ = NewLaneWindow(gridRows_, gridCols_, Fixed_t(0));
  laneMean_ = NewLaneWindow(gridRows_, gridCols_, Fixed_t::FromInt(128));

  if (suiviLent) {
    boxTracker_ = std::make_unique<BoxTracker>(cameraNumber_, laneId_, tracking, stop.slArretSec, frameRate,
                                               pixelGrid, metricGrid_);
  }
  buildCells(calibration, stop, history, tracking, laneWidth, frameRate, timeOutInitSec, writer);
  GetSystemDateTime(&lastCheck_);
  if (cells_.empty() || !historyEnabled_) return;

  if (loadHeader()) {
    // Every library is read now, not one per frame on the capture thread. The frames still take their turns
    // (update) and a library counts from its turn on, so the analysis runs as if each were read at its turn:
    // nothing reads or writes a library before then.
    const int rows = kRowsPerCell;
    for (auto& cell : cells_) cell->loadHistory(&rows, &corrSizeCol_);
    nextToLoad_ = 1;
  } else {
    wipeHistory();
    nextToLoad_ = static_cast<int>(cells_.size());
  }
}

// Cells are numbered from the end of the grid: cell 0 covers its last 8 rows. With interlacing the bands
// overlap by half; with superposition each band holds three cells of half the width (left, middle, right).
void AnalyseParking::buildCells(CGeo* calibration, const StopTuning& stop, const HistoryTuning& history,
                                const TrackingTuning& tracking, float laneWidth, int frameRate, int timeOutInitSec,
                                ShapeLibraryWriter* writer) {
  int count = useInterlace_ ? (2 * gridRows_) / kRowsPerCell - 1 : gridRows_ / kRowsPerCell;
  const int rowStep = useInterlace_ ? kRowsPerCell / 2 : kRowsPerCell;
  if (useSuperpo_) {
    cellWidth_ /= 2;
    count *= 3;
  }
  corrSizeCol_ = cellWidth_;
  if (count < 1 || cellWidth_ < 1 || metricGrid_ == nullptr) {
    LogEvent(kLogFile, 1, "system", laneId_, kModule, LogTypeError, 0,
             "AnalyseParking::AnalyseParking::AnalyseParking - Invalid nbFomes(%d) check mask settings", count);
    return;
  }

  const int laneColumns = gridCols_ / scale_;
  int r = gridRows_ - 1;
  for (int i = 0; i < count; ++i) {
    const int f = r - (kRowsPerCell - 1);
    const float length =
        static_cast<float>(std::fabs(metricGrid_->GetDistanceLigne(r) - metricGrid_->GetDistanceLigne(f)) / 10.0);
    int firstCol = margin_;
    int c0 = margin_;
    int c1 = columnEnd_ - 1;
    if (useSuperpo_) {
      switch (i % 3) {
        case 0:
          c1 = margin_ + cellWidth_ - 1;
          break;
        case 1:
          firstCol = margin_ + laneColumns / 2 - 1;
          c0 = cellWidth_;
          c1 = 2 * cellWidth_ - 1;
          break;
        default:
          firstCol = laneColumns / 4;
          c0 = cellWidth_ / 2;
          c1 = cellWidth_ + cellWidth_ / 2;
          break;
      }
    }
    const ImagePoint p0 = metricGrid_->GetPoint(f, c0);
    const ImagePoint p1 = metricGrid_->GetPoint(f, c1);
    const ImagePoint p2 = metricGrid_->GetPoint(r, c0);
    const ImagePoint p3 = metricGrid_->GetPoint(r, c1);
    const ImagePoint middle = metricGrid_->GetPoint(f, gridCols_ / 2);
    const float d0 = calibration != nullptr ? static_cast<float>(calibration->DistanceLigne(middle.row, 0.0)) : 0.0f;
    const std::string folder = CellFolder(historyFolder_, cellsCreated_);
    cells_.push_back(std::make_unique<Cellule>(
        cameraNumber_, laneId_, stop, history, tracking.slNbSuivi, f, firstCol, kRowsPerCell, cellWidth_,
        timeOutInitSec, frameRate, p0.row, p0.col, p1.row, p1.col, p2.row, p2.col, p3.row, p3.col, length,
        laneWidth / static_cast<float>(scale_), folder.c_str(), &d0, metricGrid_, boxTracker_.get(), initStart_));
    cells_.back()->setLibraryWriter(writer);
    ++cellsCreated_;
    // The three cells of a band share its rows.
    if (!useSuperpo_ || i % 3 == 2) r -= rowStep;
  }
}

AnalyseParking::~AnalyseParking() {
  if (historyEnabled_) save();
  cells_.clear();
}

Cellule* AnalyseParking::getCell(int index) const {
  if (index < 0 || index >= static_cast<int>(cells_.size())) return nullptr;
  return cells_[index].get();
}

// The header (format beside LaneHistoryHeader) names the geometry the cell libraries were saved with.
bool AnalyseParking::loadHeader() const {
  if (!historyEnabled_) return true;
  LaneHistoryHeader header;
  header.cellsCreated = cellsCreated_;
  header.cellCount = static_cast<int>(cells_.size());
  header.rows = kRowsPerCell;
  header.cols = corrSizeCol_;
  return header.Matches(headerPath_);
}

void AnalyseParking::wipeHistory() {
  HistoryFolder::Recreate(historyFolder_);
  for (int i = 0; i < cellsCreated_; ++i) mkdir(CellFolder(historyFolder_, i).c_str(), 0755);
}

void AnalyseParking::save() {
  if (!historyEnabled_) return;
  LaneHistoryHeader header;
  header.cellsCreated = cellsCreated_;
  header.cellCount = static_cast<int>(cells_.size());
  header.rows = kRowsPerCell;
  header.cols = corrSizeCol_;
  if (!header.Write(headerPath_)) {
    LogEvent(kLogFile, 1, "system", laneId_, kModule, LogTypeError, 0,
             "AnalyseParking::AnalyseParking::save - ERROR: failed to open %s", headerPath_.c_str());
    return;
  }
  // A cell whose library is still waiting to be loaded keeps its files as they are: saving its empty
  // library would wipe the stored history.
  const int loaded = std::min(nextToLoad_, static_cast<int>(cells_.size()));
  for (int i = 0; i < loaded; ++i) cells_[i]->saveHistory();
}

void AnalyseParking::restartClocks() {
  GetSystemDateTime(&lastCheck_);
  // One reading for all: the cells restart together, and reading the clock per cell made the first frame slow.
  const int64_t nowSec = DetectorSeconds();
  for (auto& cell : cells_) cell->restartClock(nowSec);
}

void AnalyseParking::reset() {
  phase_ = 0;
  suspend_ = false;
  laneMean_->Fill(Fixed_t::FromInt(128));
  sampled_->Fill(Fixed_t(0));
  if (boxTracker_) boxTracker_->reset();
  for (auto& cell : cells_) cell->reset();
}

bool AnalyseParking::shapeCheckDue(const SystemDateTime& now) const {
  return now.DiffSeconds(lastCheck_) >= kShapeCheckSec;
}

bool AnalyseParking::cellsUpdateDue() const {
  if (historyEnabled_ && nextToLoad_ < static_cast<int>(cells_.size())) return false;
  return (phase_ + 1) % N_ == 0;
}

int AnalyseParking::update(VN_OBJET2* image, const BoxTracker::FrameHistory* history, const SystemDateTime& frameTime,
                           bool suspendSampling) {
  suspend_ = suspendSampling;
  if (!suspend_ && metricGrid_ != nullptr) metricGrid_->Echantillonner2DEx(image, sampled_.get());
  if (boxTracker_) boxTracker_->setHistory(history);

  if (historyEnabled_ && nextToLoad_ < static_cast<int>(cells_.size())) {
    ++nextToLoad_;  // this cell's turn: its library, read at construction, counts from now on
    return 0;
  }

  SystemDateTime now;
  GetSystemDateTime(&now);
  frameTime_ = frameTime;
  laneMean_->MoyenneExp(sampled_.get(), 1.0f / static_cast<float>(N_), 0);

  ++phase_;
  const bool checkDue = shapeCheckDue(now);
  if (phase_ % N_ != 0) {
    // The work the cells put off at the last update, spread over the frames before the next one.
    for (size_t i = static_cast<size_t>(phase_ - 1); i < cells_.size(); i += static_cast<size_t>(N_ - 1))
      cells_[i]->settlePutOff();
    if (checkDue) {
      for (auto& cell : cells_) cell->updateShapeLimit();
      lastCheck_ = now;
    }
    return 1;
  }
  phase_ = 0;
  for (auto& cell : cells_) {
    if (checkDue) cell->updateShapeLimit();
    cell->update(laneMean_.get(), simulatedOcclusion_, frameTime_);
  }
  if (checkDue) lastCheck_ = now;
  return 1;
}

int AnalyseParking::getRefAdded() const {
  if (!useStabFilter_) return 0;
  int added = 0;
  // Only the libraries whose turn has come, as when each was read at its turn.
  const int counted = historyEnabled_ ? std::min(nextToLoad_, static_cast<int>(cells_.size()))
                                      : static_cast<int>(cells_.size());
  for (int i = 0; i < counted; ++i) added += std::max(0, cells_[i]->getRefAdded(stabPeriodSec_));
  return added;
}

bool AnalyseParking::getArret(CGrilleM* grid, unsigned threshold, bool* reserved, bool* stop,
                              SystemDateTime* analysisTime, SystemDateTime* stopStart, int* centreRow,
                              int* centreCol, int* width, int* height, double* distance, bool congestion,
                              int slOccultCumulSec, bool congestionIncidentActive, bool freeFlowIncidentActive,
                              int /*slArretSec*/, int slArretCNG, int slArretFLU) {
  if (grid == nullptr) grid = metricGrid_;
  lastSurface_ = 0.0f;
  widestRowCount_ = 0;
  GetSystemDateTime(stopStart);

  // A stop older than its threshold plus the tolerated occlusion, while no incident runs, was missed
  // long ago: the cell forgets it instead of raising it now.
  const int64_t staleAfter =
      static_cast<int64_t>(congestion ? slArretCNG : slArretFLU) + static_cast<int64_t>(slOccultCumulSec);
  const bool incidentActive = congestionIncidentActive || freeFlowIncidentActive;

  unsigned best = 0;
  bool found = false;
  bool admit = true;
  bool gateOpen = false;
  float sums[6] = {0, 0, 0, 0, 0, 0};
  int t = 0;
  for (size_t i = 0; i < cells_.size(); ++i) {
    Cellule* cell = cells_[i].get();
    float surface = 0.0f;
    int count = 0;
    bool shortCell = false;
    const unsigned S = WholeSeconds(cell->getResults(&surface, &count, &shortCell));
    const ImagePoint centre = grid->GetPoint(cell->getFirstRow() + 4, gridCols_ / 2);
    if (S > threshold) {
      if (S > best) {
        const SystemDateTime saved = *stopStart;
        frameTime_.SubtractSeconds(S, stopStart);
        if (!incidentActive && static_cast<int64_t>(S) > staleAfter) {
          // Not a found stop: reporting it would begin an incident for something long gone.
          cell->forgetConfirmed();
          *stopStart = saved;
          admit = false;
          continue;
        }
        *analysisTime = frameTime_;
        *centreRow = centre.row;
        *centreCol = centre.col;
        *distance = grid->GetDistanceLigne(cell->getFirstRow() + 4);
        best = S;
        admit = true;
      }
      found = true;
    }
    if (!admit) continue;
    if (!gateOpen && surface > 0.0f && !shortCell) gateOpen = true;
    if (gateOpen) widestRowCount_ = std::max(widestRowCount_, count);
    const int mod3 = static_cast<int>(i % 3);
    int target = 0;
    if (useInterlace_ && useSuperpo_) {
      const bool odd = (t % 2) != 0;
      if (mod3 == 0) {
        target = odd ? 4 : 2;
        ++t;
      } else if (mod3 == 1) {
        target = odd ? 5 : 3;
      } else {
        target = odd ? 1 : 0;
      }
    } else if (useInterlace_) {
      target = (i % 2 == 0) ? 0 : 1;
    } else if (useSuperpo_) {
      target = mod3 == 0 ? 2 : (mod3 == 1 ? 3 : 0);
    }
    sums[target] += surface;
  }

  float total = sums[0];
  if (useInterlace_ && useSuperpo_) {
    const float s1 = sums[2] + sums[3] > sums[0] ? sums[2] + sums[3] : sums[0];
    const float s2 = sums[4] + sums[5] > sums[1] ? sums[4] + sums[5] : sums[1];
    total = s1 < s2 ? s2 : s1;
  } else if (useInterlace_) {
    total = sums[0] > sums[1] ? sums[0] : sums[1];
  } else if (useSuperpo_) {
    total = sums[2] + sums[3] > sums[0] ? sums[2] + sums[3] : sums[0];
  }
  lastSurface_ = total;

  *reserved = false;
  if (!found) {
    *stop = false;
    return false;
  }
  smallObject_ = false;
  if (!gateOpen) {
    *stop = total > static_cast<float>(surfMinStopM2_);
  } else {
    *stop = widestRowCount_ > corrSizeCol_ / 2;
    if (!*stop) smallObject_ = true;
  }

  if (enableBoundingBox_ && *stop) {
    try {
      boundingBox(grid, threshold, centreRow, centreCol, width, height);
    } catch (...) {
      // The box is an optional figure: the stop stands without it.
      CLogs_WriteEvent(kModule, cameraNumber_, laneId_, 1, 1, 100, "SYSTEM",
                       "Analyse::Analyse::getArret boundingbox management");
    }
  }
  return found;
}

bool AnalyseParking::boundingBox(CGrilleM* grid, unsigned threshold, int* centreRow, int* centreCol, int* width,
                                 int* height) const {
  // Cells stopped up to 5 s less than the threshold still show the object; the margin never wraps below 0.
  const unsigned from = threshold >= 5 ? threshold - 5 : 0;
  int minRow = INT_MAX, maxRow = INT_MIN, minCol = INT_MAX, maxCol = INT_MIN;
  bool any = false;
  for (const auto& cell : cells_) {
    if (WholeSeconds(cell->getResults(nullptr, nullptr, nullptr)) <= from) continue;
    int r0 = 0, r1 = 0, c0 = 0, c1 = 0;
    cell->getExtent(&r0, &r1, &c0, &c1);
    if (r1 == sampled_->GetNbRows()) --r1;
    if (c1 == sampled_->GetNbCols()) --c1;
    for (const ImagePoint& p : {grid->GetPoint(r0, c0), grid->GetPoint(r1, c1)}) {
      minRow = std::min(minRow, p.row);
      maxRow = std::max(maxRow, p.row);
      minCol = std::min(minCol, p.col);
      maxCol = std::max(maxCol, p.col);
    }
    any = true;
  }
  if (!any) return false;
  // Written only once the whole box is known, so a failure leaves the cell centre in place.
  int w = std::abs(maxCol - minCol);
  int h = std::abs(maxRow - minRow);
  if (w == 0 || h == 0) w = h = 3;
  *centreRow = (minRow + maxRow) / 2;
  *centreCol = (minCol + maxCol) / 2;
  *width = w;
  *height = h;
  return true;
}

int AnalyseParking::drawCellTexts(IXML_Node* osd, bool show) {
  for (auto& cell : cells_) cell->drawTexts(osd, show);
  return 1;
}
