// Debris: the stopped-vehicle detector of one lane. Runs the lane analysis on each frame and turns its stop
// decisions into free-flow (A) and congestion (B) incidents with init period, refresh, remanence and inhibition.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/parking/DebrisIncident.h"
#include "analysis/parking/ParkingTuning.h"
#include "foundation/SystemDateTime.h"
#include "imaging/ICFenetre.h"
#include "imaging/VN_OBJET2.h"

class AnalyseParking;
class PixelGridCache;
class ShapeLibraryWriter;
class CGeo;
class CGrilleM;
class CGrilleP;
class CMasque;
class ICGeo;
class ICMasque;
class IXML_Node;

class Debris {
 public:
  static constexpr int kDebugItems = 35;
  // The init period that a restart imposes, whatever the tuning said.
  static constexpr int kRestartInitSec = 60;

  // Keeps copies of the mask, the calibration and the tuning. start: frame date-time to begin with (null:
  // now). historyFolder ends with '/'.
  Debris(int cameraNumber, int laneType, int laneId, int laneIndex, int frameRate, CMasque* mask, CGeo* calibration,
         const ParkingTuning& tuning, const SystemDateTime* start, const char* historyFolder);
  ~Debris();
  Debris(const Debris&) = delete;
  Debris& operator=(const Debris&) = delete;

  // Builds, for frames the size of image, everything that does not depend on the frame contents (grids,
  // lane analysis, history folders, the SYSTEM lane's sampling ring), so that the first frame costs what any
  // other does. Grids come from cache when given; the lane's shape libraries are saved through writer when
  // given (both must outlive the detector). Results and stored files are those of a detector that built them
  // at its first frame.
  void Prepare(VN_OBJET2* image, PixelGridCache* cache, ShapeLibraryWriter* writer);
  // The per-frame step; a null image does nothing. range: earlier frames for the lane analysis (or null).
  // cellsUpdating: the lanes update their cells on this frame; the SYSTEM lane then holds a copy of the frame
  // and takes its sample at the next step, so the two heaviest jobs never share a frame. The first frame of a
  // size, which finds every cache cold and publishes the first state, holds its sample too. The ring holds
  // the same samples either way.
  void Update(VN_OBJET2* image, const std::vector<CFenetre<unsigned char>*>* range, const SystemDateTime& frameTime,
              bool congestion, bool cellsUpdating);
  // True when the next Update runs the lane's cell updates.
  bool CellsUpdateDue() const;
  // Restarts the init period (60 s) and the lane analysis; ends both incidents without a log.
  void Init();
  // Only with a lane analysis: state 1 initialising or 2 nominal, and the analysis's added references.
  void GetMode(int* state, int* counter) const;
  void DrawDebugInfo(IXML_Node* osd, bool showDebug, int osdWidth, int osdHeight, int* offset);
  void Check() {}

  const DebrisIncident& FreeFlowIncident() const { return incidentA_; }
  const DebrisIncident& CongestionIncident() const { return incidentB_; }
  const SystemDateTime& FrameDateTime() const { return frameTime_; }
  const ParkingTuning& Tuning() const { return tuning_; }
  bool HasLaneAnalysis() const { return analysis_ != nullptr; }
  // The ring's sampled frames, oldest first (null past the end); a held sample is taken first.
  size_t RingSize() const;
  const ICFenetre<unsigned char>* RingSlot(size_t index) const;
  // A frame's sample waits for the next step (see Update).
  bool SampleHeld() const { return sampleHeld_; }
  // The lane analysis (null for the SYSTEM lane and before the first frame).
  const AnalyseParking* LaneAnalysis() const { return analysis_.get(); }
  size_t RingCapacity() const { return ringCapacity_; }

 private:
  bool IsSystemLane() const;
  void Realloc(VN_OBJET2* image);
  void SampleForSlowTracking(VN_OBJET2* image, bool hold);
  void TakeSample(VN_OBJET2* image) const;
  bool HoldSample(const VN_OBJET2* image);
  void TakeHeldSample() const;
  void ClearRing();
  void UpdateIncidents();
  int64_t InitElapsedSec() const;
  void Log(int type, int code, const char* format, ...) const __attribute__((format(printf, 4, 5)));
  void WriteDebugTexts();

  std::string historyFolder_;
  SystemDateTime frameTime_{};
  int laneIndex_;
  ParkingTuning tuning_;
  SystemDateTime initStartTime_{};
  int64_t initStartMonoSec_ = 0;
  int scale_ = 1;
  int cameraNumber_;
  int laneId_;
  int laneType_;
  int frameRate_;
  bool congestion_ = false;
  int frameCount_ = 0;
  int height_ = 0;
  int width_ = 0;
  int reduction_ = 0;
  int sampledHeight_ = 0;
  int sampledWidth_ = 0;
  size_t ringCapacity_ = 0;
  std::unique_ptr<ICGeo> calibration_;
  std::unique_ptr<ICMasque> mask_;
  CGrilleM* metricGrid_ = nullptr;
  std::shared_ptr<CGrilleP> pixelGrid_;
  PixelGridCache* gridCache_ = nullptr;
  ShapeLibraryWriter* libraryWriter_ = nullptr;
  // Set by Realloc: the next frame is the first of this size (the frame count and clocks start there).
  bool fresh_ = false;
  std::unique_ptr<AnalyseParking> analysis_;
  // The SYSTEM lane's ring. A held sample is part of it: the const accessors take it when asked first, hence
  // mutable (all on the capture thread).
  mutable std::vector<std::unique_ptr<ICFenetre<unsigned char>>> spareSlots_;  // the ring's slots not in use yet
  mutable std::unique_ptr<ICFenetre<unsigned char>> samplingWindow_;
  mutable std::vector<std::unique_ptr<ICFenetre<unsigned char>>> ring_;
  ObjetPtr heldFrame_;  // a copy of the frame whose sample waits
  mutable bool sampleHeld_ = false;
  DebrisIncident incidentA_;
  DebrisIncident incidentB_;
  bool initEndLogged_ = false;
  IXML_Node* debugItems_[kDebugItems] = {};
  IXML_Node* thresholdItems_[2] = {};
};
