#include "analysis/parking/Cellule.h"

#include <algorithm>
#include <cstdlib>

#include "analysis/parking/CRef.h"
#include "analysis/parking/ParkingTuning.h"
#include "analysis/parking/StopTracker.h"
#include "imaging/ICGrilleM.h"

namespace {

template <typename T>
std::unique_ptr<ICFenetre<T>> NewFilledWindow(int rows, int cols, T value) {
  auto window = std::make_unique<ICFenetre<T>>();
  window->init(rows, cols);
  window->Fill(value);
  return window;
}

// Background time constants: about twice the init period while it runs, then about 6 minutes.
constexpr int kSteadyBackgroundSec = 360;

}  // namespace

Cellule::Cellule(int cameraNumber, int laneId, const StopTuning& stop, const HistoryTuning& history, int slNbSuivi,
                 int firstRow, int firstCol, int rows, int cols, int timeOutInitSec, int frameRate, int row0,
                 int col0, int row1, int col1, int row2, int col2, int row3, int col3, float cellLength, float width,
                 const char* folder, const float* nearDistance, CGrilleM* metricGrid, BoxTracker* boxTracker,
                 const SystemDateTime& initStart)
    : cameraNumber_(cameraNumber),
      laneId_(laneId),
      firstRow_(firstRow),
      firstCol_(firstCol),
      rows_(rows),
      cols_(cols),
      initPeriodSec_(timeOutInitSec),
      frameRate_(frameRate),
      N_(stop.updatePeriodFrames),
      historyEnabled_(history.saveHistorique),
      corners_{{row0, col0}, {row1, col1}, {row2, col2}, {row3, col3}},
      cellLength_(cellLength),
      width_(width),
      nearDistance_(nearDistance != nullptr ? *nearDistance : 0.0f),
      folder_(folder != nullptr ? std::string(folder).substr(0, 255) : std::string()),
      initStart_(initStart),
      current_(initStart) {
  image_ = NewFilledWindow(rows_, cols_, Fixed_t(0));
  mean_ = NewFilledWindow(rows_, cols_, Fixed_t::FromInt(128));
  mask_ = NewFilledWindow<unsigned char>(rows_, cols_, 0);
  striped_ = NewFilledWindow(rows_, cols_, Fixed_t(0));
  for (int i = 0; i < rows_; i += 2) {
    for (int j = 0; j < cols_; ++j) *striped_->GetPixelPtr(i, j) = Fixed_t::FromInt(255);
  }

  // Short: no longer than four times the lane's first band of the same height.
  if (metricGrid != nullptr) {
    const double firstBand = metricGrid->GetDistanceLigne(rows_ - 1) - metricGrid->GetDistanceLigne(0);
    const double band = metricGrid->GetDistanceLigne(firstRow_ + rows_ - 1) - metricGrid->GetDistanceLigne(firstRow_);
    shortCell_ = 4.0 * firstBand >= band;
  }

  bool negative = false;
  correctedArea_ = roadSurface(cellLength_ * 10.0f, width_, &negative);
  if (negative) std::fill(extent_, extent_ + 4, 0);

  tracker_ = std::make_unique<StopTracker>(cameraNumber_, laneId_, firstRow_, firstCol_, rows_, cols_, row0, col0,
                                           row1, col1, row2, col2, row3, col3, slNbSuivi, boxTracker, metricGrid,
                                           stop);
  tracker_->setBackgroundSettle([this] { settleBackground(); });
  library_ = std::make_unique<CRef>(cameraNumber_, laneId_, rows_, cols_, stop.CorrDet, stop.CorrRef,
                                    initPeriodSec_, row2, col2, folder_.c_str(), history);
}

Cellule::~Cellule() = default;

float Cellule::roadSurface(float length, float widthShare, bool* negative) const {
  // The far end is shrunk by 58/60 before the near distance comes off; the cell works in tenths of the
  // calibration's unit, which makes the result square metres.
  const float v = ((nearDistance_ + length) * 58.0f / 60.0f) - nearDistance_;
  *negative = v < 0.0f;
  if (*negative) return 1.0f;
  return (v / 10.0f) * widthShare;
}

void Cellule::update(CFenetre<Fixed_t>* laneMean, bool simulatedOcclusion, const SystemDateTime& frameTime) {
  // What the last update put off lands before this one: the copy below may overwrite the image a blend reads,
  // and the library must take the last offers before it is purged or matched again.
  settlePutOff();
  current_ = frameTime;
  if (laneMean != nullptr) image_->Copy(0, 0, firstRow_, firstCol_, rows_, cols_, laneMean);
  const float dt = frameRate_ > 0 ? static_cast<float>(N_) / static_cast<float>(frameRate_) : 0.0f;
  process(dt, simulatedOcclusion);
}

void Cellule::process(float dt, bool simulatedOcclusion) {
  const int64_t elapsed = std::llabs(initStart_.DiffSeconds(current_));
  const int periodSec = initPeriodSec_ < elapsed ? kSteadyBackgroundSec : 2 * initPeriodSec_;
  const int frames = periodSec * frameRate_;
  // A period of no frames (bad tuning) makes the background take the image at once.
  const float coefficient = frames > 0 ? std::min(1.0f, static_cast<float>(N_) / static_cast<float>(frames)) : 1.0f;
  blendSource_ = image_.get();
  blendCoefficient_ = coefficient;

  library_->purge();
  CFenetre<Fixed_t>* image = image_.get();
  if (simulatedOcclusion) {
    tracker_->update(striped_.get(), dt, mean_.get());
  } else {
    // The cell image moves into the tracker rather than being copied there; image_ gets a spare buffer.
    tracker_->updateTaking(&image_, dt, mean_.get());
    image = tracker_->currentImage();
  }
  tracker_->learnShapes(library_.get());
  confirmedNow_ = tracker_->confirmShapes(library_.get());

  float surface = 0.0f;
  if (confirmedNow_) {
    clearMask();
    int rowSpan = 0;
    int colSpan = 0;
    diffMask(image, &rowSpan, &colSpan);
    const float length = static_cast<float>(rowSpan) * cellLength_ * 10.0f / static_cast<float>(rows_);
    const float share = static_cast<float>(colSpan) * width_ / static_cast<float>(cols_);
    bool negative = false;
    surface = roadSurface(length, share, &negative);
    if (negative) std::fill(extent_, extent_ + 4, 0);
    tracker_->setSurface(surface);
  }
  if (surface == 0.0f) clearMask();

  stopDuration_ = tracker_->getLongest(&surface_);
}

void Cellule::settleBackground() const {
  if (blendSource_ == nullptr) return;
  mean_->MoyenneExp(blendSource_, blendCoefficient_, 0);
  blendSource_ = nullptr;
}

void Cellule::settlePutOff() {
  settleBackground();
  tracker_->settlePutOff();
}

void Cellule::clearMask() {
  if (maskClear_) return;
  mask_->Fill(0);
  maskClear_ = true;
}

// The difference mask is stored upside down (cell row i at mask row rows - 1 - i); it feeds the overlay only.
void Cellule::diffMask(CFenetre<Fixed_t>* window, int* rowSpan, int* colSpan) {
  settleBackground();
  maskClear_ = false;
  rowCount_ = 0;
  extent_[0] = rows_;
  extent_[1] = 0;
  extent_[2] = cols_;
  extent_[3] = 0;
  Fixed_t** image = window->GetRows();
  Fixed_t** mean = mean_->GetRows();
  unsigned char** mask = mask_->GetRows();
  for (int i = 0; i < rows_; ++i) {
    int count = 0;
    for (int j = 0; j < cols_; ++j) {
      const int64_t diff = static_cast<int64_t>(image[i][j].Raw()) - mean[i][j].Raw();
      if (std::llabs(diff) <= kChangeLevel) continue;
      const float grey = FixToFloat(image[i][j].Raw(), Fixed_t::kFractionBits);
      mask[rows_ - 1 - i][j] = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, grey)));
      extent_[0] = std::min(extent_[0], i);
      extent_[1] = std::max(extent_[1], i);
      extent_[2] = std::min(extent_[2], j);
      extent_[3] = std::max(extent_[3], j);
      ++count;
    }
    rowCount_ = std::max(rowCount_, count);
  }
  *rowSpan = extent_[1] - extent_[0];
  *colSpan = extent_[3] - extent_[2];
}

void Cellule::reset() {
  std::fill(extent_, extent_ + 4, 0);
  image_->Fill(Fixed_t(0));
  mask_->Fill(0);
  maskClear_ = true;
  blendSource_ = nullptr;  // the background starts again
  mean_->Fill(Fixed_t::FromInt(128));
  tracker_->reset();
  library_->reset();
}

float Cellule::getResults(float* surface, int* rowCount, bool* shortCell) const {
  if (surface != nullptr) *surface = surface_;
  if (rowCount != nullptr) *rowCount = rowCount_;
  if (shortCell != nullptr) *shortCell = shortCell_;
  return stopDuration_;
}

void Cellule::getExtent(int* firstRow, int* lastRow, int* firstCol, int* lastCol) const {
  *firstRow = firstRow_ + extent_[0];
  *lastRow = firstRow_ + extent_[1];
  *firstCol = firstCol_ + extent_[2];
  *lastCol = firstCol_ + extent_[3];
}

void Cellule::forgetConfirmed() { tracker_->forgetConfirmed(); }

// Whatever reads or changes the library first lets it take the offers the tracker still owes it.
const CRef& Cellule::getLibrary() const {
  tracker_->settlePutOff();
  return *library_;
}

int Cellule::getRefAdded(int seconds) const {
  tracker_->settlePutOff();
  return library_->countRecent(seconds);
}

void Cellule::updateShapeLimit() {
  tracker_->settlePutOff();
  library_->adjustMaxShapes(false);
}

void Cellule::loadHistory(const int* rows, const int* cols) {
  tracker_->settlePutOff();
  if (historyEnabled_) library_->Load(rows, cols);
}

void Cellule::saveHistory() {
  tracker_->settlePutOff();
  if (historyEnabled_) library_->saveIfEnabled();
}

void Cellule::drawTexts(IXML_Node* osd, bool show) {
  if (show) tracker_->drawTexts(osd, shortCell_, -1);
}

void Cellule::restartClock(int64_t nowSec) {
  tracker_->settlePutOff();
  library_->restartClock(nowSec);
}

void Cellule::setLibraryWriter(ShapeLibraryWriter* writer) { library_->setWriter(writer); }
