// Cellule: one 8-row band of a lane's sampled image; keeps a slow background of it, follows still
// candidates with its own tracker and shape library, and measures a confirmed stop as a road surface.
#pragma once

#include <memory>
#include <string>

#include "foundation/SystemDateTime.h"
#include "imaging/ICFenetre.h"
#include "imaging/ImagePoint.h"

class BoxTracker;
class CGrilleM;
class CRef;
class IXML_Node;
class StopTracker;
struct HistoryTuning;
struct StopTuning;

class ShapeLibraryWriter;

class Cellule {
 public:
  // Grey difference (10.0 as Fixed_t) above which a pixel differs from the background.
  static constexpr int32_t kChangeLevel = 10240;

  // corners: image points (row, column) of the grid nodes (first row, c0), (first row, c1), (last row, c0),
  // (last row, c1). nearDistance: road distance of the first row in the calibration's unit.
  Cellule(int cameraNumber, int laneId, const StopTuning& stop, const HistoryTuning& history, int slNbSuivi,
          int firstRow, int firstCol, int rows, int cols, int timeOutInitSec, int frameRate, int row0, int col0,
          int row1, int col1, int row2, int col2, int row3, int col3, float cellLength, float width,
          const char* folder, const float* nearDistance, CGrilleM* metricGrid, BoxTracker* boxTracker,
          const SystemDateTime& initStart);
  ~Cellule();
  Cellule(const Cellule&) = delete;
  Cellule& operator=(const Cellule&) = delete;

  // One update period: cuts the cell out of the lane mean and runs the background, tracker and library.
  void update(CFenetre<Fixed_t>* laneMean, bool simulatedOcclusion, const SystemDateTime& frameTime);
  void reset();
  // Runs the background blend that the last update put off, if it still waits. The lane calls it on a frame
  // without cell updates; every reader of the background calls it first.
  void settleBackground() const;
  // Lands everything the last update put off: the background blend and the tracker's waiting reference steps
  // and candidate blends.
  void settlePutOff();
  // Stop duration (s) of the longest confirmed candidate; its surface (m2), the widest changed row and the
  // short-cell flag.
  float getResults(float* surface, int* rowCount, bool* shortCell) const;
  // Changed region in lane-mean coordinates.
  void getExtent(int* firstRow, int* lastRow, int* firstCol, int* lastCol) const;
  void forgetConfirmed();
  // Shapes learnt in the last seconds (see CRef::countRecent).
  int getRefAdded(int seconds) const;
  void updateShapeLimit();
  void loadHistory(const int* rows, const int* cols);
  void saveHistory();
  void drawTexts(IXML_Node* osd, bool show);

  int getFirstRow() const { return firstRow_; }
  int getFirstCol() const { return firstCol_; }
  int getRows() const { return rows_; }
  int getCols() const { return cols_; }
  ImagePoint getCorner(int index) const { return corners_[index & 3]; }
  float getCellLength() const { return cellLength_; }
  float getNearDistance() const { return nearDistance_; }
  float getCorrectedArea() const { return correctedArea_; }
  bool isShortCell() const { return shortCell_; }
  const std::string& getFolder() const { return folder_; }
  ICFenetre<Fixed_t>& getCellMean() const {
    settleBackground();
    return *mean_;
  }
  ICFenetre<unsigned char>& getDiffMask() const { return *mask_; }
  // Restarts its library's init period reference from now, the time read by the caller (see CRef::restartClock).
  void restartClock(int64_t nowSec);
  // Hands the library's later saves to writer (see CRef::setWriter).
  void setLibraryWriter(ShapeLibraryWriter* writer);
  // The library, once it took the offers the last update put off.
  const CRef& getLibrary() const;
  const StopTracker& getTracker() const { return *tracker_; }

 private:
  void process(float dt, bool simulatedOcclusion);
  // Marks the pixels of image (the cell's) that differ from the background; returns the row and column spans of
  // the region.
  void diffMask(CFenetre<Fixed_t>* image, int* rowSpan, int* colSpan);
  // Zeroes the difference mask unless it holds only zeros already.
  void clearMask();
  // The road surface of a region rows long (grid rows) and spanning widthShare of the lane's width, in m2;
  // sets negative to V < 0 (the region lies behind the near distance once shrunk).
  float roadSurface(float length, float widthShare, bool* negative) const;

  int cameraNumber_;
  int laneId_;
  int firstRow_;
  int firstCol_;
  int rows_;
  int cols_;
  int initPeriodSec_;
  int frameRate_;
  int N_;
  bool historyEnabled_;
  ImagePoint corners_[4];
  float cellLength_;
  float width_;
  float nearDistance_;
  bool shortCell_ = false;
  float correctedArea_ = 0.0f;
  std::string folder_;
  SystemDateTime initStart_;
  SystemDateTime current_;
  int extent_[4] = {0, 0, 0, 0};  // first row, last row, first column, last column (cell coordinates)
  bool confirmedNow_ = false;
  float stopDuration_ = 0.0f;
  float surface_ = 0.0f;
  int rowCount_ = 0;
  std::unique_ptr<ICFenetre<Fixed_t>> image_;
  std::unique_ptr<ICFenetre<Fixed_t>> mean_;
  // The update's blend of its image into mean_, put off so that it leaves the frame that updates every cell:
  // its inputs are fixed when it is put off (the image lives on unchanged as the tracker's current image, or
  // as image_ until the next update) and nothing reads mean_ before settleBackground, so mean_ comes out the
  // same bit for bit. Null when no blend waits.
  mutable CFenetre<Fixed_t>* blendSource_ = nullptr;
  float blendCoefficient_ = 0.0f;
  std::unique_ptr<ICFenetre<unsigned char>> mask_;
  bool maskClear_ = true;  // mask_ holds only zeros: clearing it again would only cost a pass over it
  std::unique_ptr<ICFenetre<Fixed_t>> striped_;
  std::unique_ptr<StopTracker> tracker_;
  std::unique_ptr<CRef> library_;
};
