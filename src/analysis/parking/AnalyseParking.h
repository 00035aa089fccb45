// AnalyseParking: the stopped-vehicle image analysis of one lane. Cuts the lane's metric grid into cells,
// runs them once per update period and turns their stop states into one decision; owns the lane's history.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analysis/parking/BoxTracker.h"
#include "analysis/parking/ParkingTuning.h"
#include "foundation/SystemDateTime.h"
#include "imaging/ICFenetre.h"

class CGeo;
class CGrilleM;
class CGrilleP;
class Cellule;
class ShapeLibraryWriter;
class IXML_Node;
struct VN_OBJET2;

class AnalyseParking {
 public:
  static constexpr int kRowsPerCell = 8;
  // Seconds between two checks of the shape limits against the free memory.
  static constexpr int kShapeCheckSec = 600;

  // laneWidth: the metric grid's width in metres. The image height, width and reduction are accepted for
  // the caller's convenience and not used. The cell libraries save through writer when given (it must outlive
  // the analysis, whose destructor saves too), else at once.
  AnalyseParking(int cameraNumber, int laneId, int laneIndex, const SystemDateTime& frameTime, CGeo* calibration,
                 CGrilleM* metricGrid, CGrilleP* pixelGrid, float laneWidth, const StopTuning& stop,
                 const HistoryTuning& history, const TrackingTuning& tracking, const char* historyFolder, int scale,
                 int frameRate, int imageHeight, int imageWidth, int imageReduction, int timeOutInitSec,
                 bool suiviLent, bool trackerFlag, bool enableBoundingBox, const SystemDateTime& initStart,
                 ShapeLibraryWriter* writer = nullptr);
  ~AnalyseParking();
  AnalyseParking(const AnalyseParking&) = delete;
  AnalyseParking& operator=(const AnalyseParking&) = delete;

  void reset();
  // True when the next update() runs the cells' update.
  bool cellsUpdateDue() const;
  // 0 while the cell libraries are still taking their turns (one per call, read at construction), else 1.
  int update(VN_OBJET2* image, const BoxTracker::FrameHistory* history, const SystemDateTime& frameTime,
             bool suspendSampling);
  // The lane's stop decision; true when some cell holds a stop longer than the threshold.
  bool getArret(CGrilleM* grid, unsigned threshold, bool* reserved, bool* stop, SystemDateTime* analysisTime,
                SystemDateTime* stopStart, int* centreRow, int* centreCol, int* width, int* height,
                double* distance, bool congestion, int slOccultCumulSec, bool congestionIncidentActive,
                bool freeFlowIncidentActive, int slArretSec, int slArretCNG, int slArretFLU);
  int drawCellTexts(IXML_Node* osd, bool show);
  // Writes the header and the libraries of the cells that have been loaded (history enabled only).
  void save();

  // Restarts the wall-clock references taken at construction (shape check, library init periods) from now:
  // an analysis built ahead of its first frame then runs as one built at that frame.
  void restartClocks();
  int getLaneIndex() const { return laneIndex_; }
  // Shapes the counted cells learnt in the last stabPeriodSec (stability filter on; 0 otherwise), worked out
  // when asked: nothing on the frame path reads it.
  int getRefAdded() const;
  // Fewer shapes learnt than slRefStab (always, without the stability filter).
  bool isStable() const { return !useStabFilter_ || getRefAdded() < slRefStab_; }
  bool isSmallObject() const { return smallObject_; }
  float getLastSurface() const { return lastSurface_; }
  int getWidestRowCount() const { return widestRowCount_; }
  int getCellCount() const { return static_cast<int>(cells_.size()); }
  int getCellsCreated() const { return cellsCreated_; }
  int getCellColumns() const { return corrSizeCol_; }
  Cellule* getCell(int index) const;
  ICFenetre<Fixed_t>& getLaneMean() const { return *laneMean_; }
  const std::string& getHistoryFolder() const { return historyFolder_; }
  const std::string& getHeaderPath() const { return headerPath_; }

 private:
  void buildCells(CGeo* calibration, const StopTuning& stop, const HistoryTuning& history,
                  const TrackingTuning& tracking, float laneWidth, int frameRate, int timeOutInitSec,
                  ShapeLibraryWriter* writer);
  bool loadHeader() const;
  void wipeHistory();
  // Runs every cell's shape-limit check when the period has passed since the last one.
  bool shapeCheckDue(const SystemDateTime& now) const;
  // Image box around the changed extents of the cells stopped longer than threshold; false when none.
  bool boundingBox(CGrilleM* grid, unsigned threshold, int* centreRow, int* centreCol, int* width,
                   int* height) const;

  int cameraNumber_;
  int laneId_;
  int laneIndex_;
  bool useStabFilter_;
  bool useSuperpo_;
  bool useInterlace_;
  bool enableBoundingBox_;
  int stabPeriodSec_;
  int slRefStab_;
  int surfMinStopM2_;
  int N_;
  int phase_ = 0;
  bool suspend_ = false;
  bool simulatedOcclusion_ = false;
  bool smallObject_ = false;
  float lastSurface_ = 0.0f;
  int widestRowCount_ = 0;
  SystemDateTime frameTime_;
  SystemDateTime lastCheck_{};
  SystemDateTime initStart_;
  std::unique_ptr<ICFenetre<Fixed_t>> sampled_;
  std::unique_ptr<ICFenetre<Fixed_t>> laneMean_;
  int gridRows_ = 0;
  int gridCols_ = 0;
  int scale_;
  int cellWidth_ = 0;
  int margin_ = 0;
  int columnEnd_ = 0;
  int corrSizeCol_ = 0;
  int cellsCreated_ = 0;
  CGrilleM* metricGrid_;
  std::string historyFolder_;
  std::string headerPath_;
  bool historyEnabled_;
  int nextToLoad_ = 0;
  std::unique_ptr<BoxTracker> boxTracker_;  // declared before the cells, which use it
  std::vector<std::unique_ptr<Cellule>> cells_;
};
