/*
 * Follows one lane from frame to frame along one of two paths. An ordinary lane owns an
 * AnalyseParking, whose stop decisions UpdateIncidents turns into two incident records; a system
 * lane has no analysis and, with SuiviLent on, collects sampled frames in a ring. Realloc builds
 * what depends on the frame size, either early through Prepare or from Update when the size
 * changes. Hold, expiry and learning times run on DetectorSeconds, while frame date-times stamp
 * the results. A sample may wait one step in heldFrame_, and Update and the ring accessors take it
 * first to keep the order.
 */
#include "analysis/parking/Debris.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "analysis/common/MaskFormat.h"
#include "analysis/common/OsdElements.h"
#include "analysis/parking/AnalyseParking.h"
#include "analysis/parking/DetectorSeconds.h"
#include "analysis/parking/PixelGridCache.h"
#include "analysis/parking/ShapeLibraryWriter.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "imaging/ICGeo.h"
#include "imaging/ICGrille.h"
#include "imaging/ICGrilleM.h"
#include "imaging/ICGrilleP.h"
#include "imaging/ICMasque.h"
#include "imaging/VN_OBJET2.h"

namespace {

constexpr const char* kLogFile = "Sources/Debris";
constexpr const char* kLogModule = "IP_PARKING";
constexpr int kIncidentBegin = 1005;
constexpr int kIncidentEnd = 1006;

SystemDateTime Now() {
  SystemDateTime now{};
  GetSystemDateTime(&now);
  return now;
}

}  // namespace

// Members initialise in the order the class declares them, and initStartTime_ copies frameTime_,
// so frameTime_ has to stay declared before it.
Debris::Debris(int cameraNumber, int laneType, int laneId, int laneIndex, int frameRate, CMasque* mask,
               CGeo* calibration, const ParkingTuning& tuning, const SystemDateTime* start, const char* historyFolder)
    : historyFolder_(historyFolder != nullptr ? historyFolder : ""),
      frameTime_(start != nullptr ? *start : Now()),
      laneIndex_(laneIndex),
      tuning_(tuning),
      initStartTime_(frameTime_),
      initStartMonoSec_(DetectorSeconds()),
      cameraNumber_(cameraNumber),
      laneId_(laneId),
      laneType_(laneType),
      frameRate_(frameRate),
      incidentA_(tuning.detection.enableBoundingBox, cameraNumber, laneId),
      incidentB_(tuning.detection.enableBoundingBox, cameraNumber, laneId) {
  if (historyFolder_.size() > 255) historyFolder_.resize(255);
  // The tuning keeps offsetSuivi at 2 or more; a hand-made record must not divide by zero.
  const unsigned offset = static_cast<unsigned>(std::max(1, tuning_.detection.tracking.offsetSuivi));
  // The ring covers slArretSec plus 25 seconds at one sample per offset frames. At 25 frames a
  // second, slArretSec 10 and offset 5, that is 25 * 35 = 875 frames and 175 slots. The max keeps
  // a negative product from turning into a huge unsigned count.
  const unsigned span = static_cast<unsigned>(std::max(0, frameRate_ * (tuning_.detection.stop.slArretSec + 25)));
  ringCapacity_ = span / offset;

  if (calibration != nullptr) {
    ICGeo* copy = CMASQUE_DuplicateGeoC(calibration);
    calibration_.reset(copy);
  }
  if (mask != nullptr) {
    mask_ = std::make_unique<ICMasque>(*mask);
    // Widening has to come before the metric grid is created, because the grid is built from
    // mask_.
    mask_->ElargirPourcent(100, 16);
  }
  // Without a calibration or a mask metricGrid_ stays null, and Realloc then gives an ordinary
  // lane no analysis.
  if (calibration_ && mask_) {
    metricGrid_ = CGRILLEM_CreateGrilleC(mask_.get(), calibration_.get(), tuning_.detection.gridRowSpacing,
                                         tuning_.detection.gridColumnSpacing, 0, nullptr);
  }
  const int64_t inhibit = tuning_.detection.inhibAfterIncSec;
  incidentA_.Init(cameraNumber_, laneId_, tuning_.detection.enableBoundingBox, initStartMonoSec_, inhibit);
  incidentB_.Init(cameraNumber_, laneId_, tuning_.detection.enableBoundingBox, initStartMonoSec_, inhibit);
  Log(LogTypeEvent, 10, "camType=%d", tuning_.CameraType);
  Log(LogTypeEvent, 700, "InitPeriod=%d Sec.", tuning_.detection.timeOutInitSec);
}

// The analysis was built on raw pointers to the calibration and both grids, so it goes before the
// grids are closed or released. metricGrid_ is a plain pointer, hence the explicit close.
Debris::~Debris() {
  ring_.clear();
  analysis_.reset();
  CGRILLEM_CloseGrilleC(metricGrid_);
  pixelGrid_.reset();
  Log(LogTypeEvent, 11, "%s", "");
}

bool Debris::IsSystemLane() const { return laneType_ == kLaneTypeSystem; }

// Text beyond 255 characters is cut. The finished text is passed on through "%s", so a percent
// sign in it is not interpreted a second time.
void Debris::Log(int type, int code, const char* format, ...) const {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  LogEvent(kLogFile, 1, "system", laneId_, kLogModule, static_cast<LogType>(type), code, "%s", text);
}

// Counts from construction or the last Init. A change of frame size does not move this start, so
// it does not by itself put the lane back into learning.
int64_t Debris::InitElapsedSec() const { return std::llabs(initStartMonoSec_ - DetectorSeconds()); }

void Debris::Realloc(VN_OBJET2* image) {
  frameCount_ = 0;
  // Dropped first because it points into pixelGrid_, which is replaced below.
  analysis_.reset();
  width_ = ObjetWidth(image);
  height_ = ObjetHeight(image);
  reduction_ = ObjetReduction(image);
  const int step = std::max(1, tuning_.detection.tracking.txEchSuivi);
  // Works on the unreduced size: height 288 with reduction 2 and step 4 gives 288 * 2 / 4 = 144
  // rows. The step is kept at 1 or more for this division.
  sampledHeight_ = height_ * reduction_ / step;
  sampledWidth_ = width_ * reduction_ / step;
  fresh_ = true;
  pixelGrid_ = gridCache_ != nullptr ? gridCache_->Get(step, height_ * reduction_, width_ * reduction_)
                                     : MakePixelGrid(step, height_ * reduction_, width_ * reduction_);
  // Also lowers sampleHeld_, so TakeHeldSample cannot reach for the held frame released on the
  // next line.
  ClearRing();
  heldFrame_.reset();
  if (!IsSystemLane()) {
    // Without a usable metric grid the lane has nothing to analyse.
    if (metricGrid_ == nullptr || pixelGrid_ == nullptr || !calibration_) return;
    const DetectionTuning& d = tuning_.detection;
    // Dividing by 10.0f keeps the fraction: 7 columns at spacing 5 give 3.5, where integer
    // division would give 3.
    const float laneWidth = static_cast<float>(metricGrid_->GetNbColonnes() * d.gridColumnSpacing) / 10.0f;
    // The old analysis' last saves land before the new one wipes or reads the same folders.
    if (libraryWriter_ != nullptr) libraryWriter_->Drain();
    analysis_ = std::make_unique<AnalyseParking>(
        cameraNumber_, laneId_, laneIndex_, frameTime_, calibration_.get(), metricGrid_, pixelGrid_.get(), laneWidth,
        d.stop, d.history, d.tracking, historyFolder_.c_str(), scale_, frameRate_, height_, width_, reduction_,
        d.timeOutInitSec, d.SuiviLent, false, d.enableBoundingBox, initStartTime_, libraryWriter_);
  } else {
    // Sampled frames of the old size cannot be compared with the new ones.
    spareSlots_.clear();
    samplingWindow_ = std::make_unique<ICFenetre<unsigned char>>();
    samplingWindow_->init(std::max(1, sampledHeight_), std::max(1, sampledWidth_));
    // The whole ring at once: no allocation while it fills.
    spareSlots_.reserve(ringCapacity_);
    // The ring and the spares together need no more than ringCapacity_ places, since slots move
    // from one to the other.
    ring_.reserve(ringCapacity_);
    for (size_t i = 0; i < ringCapacity_; ++i) {
      spareSlots_.push_back(std::make_unique<ICFenetre<unsigned char>>());
      spareSlots_.back()->init(samplingWindow_->GetNbRows(), samplingWindow_->GetNbCols());
    }
    // Made (and its pages touched) now rather than inside a frame.
    heldFrame_.reset(VN_DuplicateObjet(image));
  }
}

// The cache and writer are stored before Realloc because it uses both, and they serve again when
// Update meets a new size. Without this call both stay null: the first Update then finds a size
// that differs from the initial zeros and makes the grids itself.
void Debris::Prepare(VN_OBJET2* image, PixelGridCache* cache, ShapeLibraryWriter* writer) {
  if (image == nullptr) return;
  gridCache_ = cache;
  libraryWriter_ = writer;
  Realloc(image);
  // The sampling index of the grid the frames will be sampled with, over this image geometry.
  ICGrille* grid = nullptr;
  // A system lane samples only with SuiviLent on, so otherwise there is no index worth preparing.
  // An ordinary lane uses its metric grid instead.
  if (IsSystemLane()) {
    if (tuning_.detection.SuiviLent && pixelGrid_) grid = dynamic_cast<ICGrille*>(pixelGrid_.get());
  } else if (analysis_) {
    grid = dynamic_cast<ICGrille*>(metricGrid_);
  }
  if (grid != nullptr) grid->PreparerIndex(image);
}

// Restarts the count towards the next sample. If the frame cannot be held it is sampled at once,
// so the ring does not miss it.
void Debris::SampleForSlowTracking(VN_OBJET2* image, bool hold) {
  frameCount_ = 0;
  if (hold && HoldSample(image)) return;
  TakeSample(image);
}

// A copy of the frame, for its sample at the next step; false (nothing held) without a slot of its size.
bool Debris::HoldSample(const VN_OBJET2* image) {
  // heldFrame_ was allocated for the image Realloc saw; the equal total keeps the memcpy below
  // within that block.
  if (!samplingWindow_ || !pixelGrid_ || !heldFrame_ || heldFrame_->total != image->total) return false;
  std::memcpy(heldFrame_.get(), image, image->total);
  sampleHeld_ = true;
  return true;
}

// Does nothing when no frame waits, so Update and the ring accessors can call it freely. It is
// const because the accessors are, which is why the members it changes are mutable.
void Debris::TakeHeldSample() const {
  if (!sampleHeld_) return;
  sampleHeld_ = false;
  TakeSample(heldFrame_.get());
}

void Debris::ClearRing() {
  ring_.clear();
  sampleHeld_ = false;
}

size_t Debris::RingSize() const {
  TakeHeldSample();
  return ring_.size();
}

const ICFenetre<unsigned char>* Debris::RingSlot(size_t index) const {
  TakeHeldSample();
  return index < ring_.size() ? ring_[index].get() : nullptr;
}

// Looks for a slot in three places: a full ring gives up its oldest, a filling ring uses a spare,
// and a new one is made only when there are no spares. With 175 slots, sample 176 replaces the
// first.
void Debris::TakeSample(VN_OBJET2* image) const {
  if (!samplingWindow_ || !pixelGrid_) return;
  pixelGrid_->Echantillonner2DFenetre(image, samplingWindow_.get());
  std::unique_ptr<ICFenetre<unsigned char>> slot;
  // The empty test protects front() when ringCapacity_ is 0. The first sample then gets a new
  // slot, and later ones reuse it, so the ring holds one sample.
  if (!ring_.empty() && ring_.size() >= ringCapacity_) {
    slot = std::move(ring_.front());
    // Shifts only the pointers; the pixels stay where they are.
    ring_.erase(ring_.begin());
  } else if (!spareSlots_.empty()) {
    slot = std::move(spareSlots_.back());
    spareSlots_.pop_back();
  } else {
    slot = std::make_unique<ICFenetre<unsigned char>>();
    slot->init(samplingWindow_->GetNbRows(), samplingWindow_->GetNbCols());
  }
  slot->copy(samplingWindow_.get());
  ring_.push_back(std::move(slot));
}

void Debris::Update(VN_OBJET2* image, const std::vector<CFenetre<unsigned char>*>* range,
                    const SystemDateTime& frameTime, bool congestion, bool cellsUpdating) {
  if (image == nullptr) return;
  // The held frame is older than this one, so its sample must enter the ring before this frame can
  // add its own.
  TakeHeldSample();
  ++frameCount_;
  congestion_ = tuning_.detection.stop.useCongestion ? congestion : false;
  frameTime_ = frameTime;
  if (ObjetWidth(image) != width_ || ObjetHeight(image) != height_ || ObjetReduction(image) != reduction_)
    Realloc(image);
  const bool firstFrame = fresh_;
  if (fresh_) {
    // The first frame of this size: what was built beforehand starts counting here.
    fresh_ = false;
    // Zero is a multiple of the offset, so a system lane samples the first frame; with offset 5
    // the samples fall on frames 0, 5, 10 and so on.
    frameCount_ = 0;
    if (analysis_) analysis_->restartClocks();
  }
  if (IsSystemLane() && tuning_.detection.SuiviLent) {
    const int offset = std::max(1, tuning_.detection.tracking.offsetSuivi);
    if (frameCount_ % offset == 0) {
      SampleForSlowTracking(image, cellsUpdating || firstFrame);
      // Sampling frames end here. On other frames a system lane goes on to UpdateIncidents, which
      // without an analysis only lets old records expire.
      return;
    }
  }
  // Must run before UpdateIncidents, which asks the analysis for its stop decision.
  if (analysis_) analysis_->update(image, range, frameTime_, false);
  UpdateIncidents();
}

bool Debris::CellsUpdateDue() const { return analysis_ != nullptr && analysis_->cellsUpdateDue(); }

// Asks the analysis for a stop, then refreshes the open record or opens one, and lastly expires
// old ones. A new record is opened only when neither is active, so A and B are not opened side by
// side here.
void Debris::UpdateIncidents() {
  const DetectionTuning& d = tuning_.detection;
  const SystemDateTime now = Now();
  // The hold and the end delay run on the clock the learning period runs on: a device clock set back must not
  // silence the lane or keep an incident open, nor one set forward cut them short.
  const int64_t nowSec = DetectorSeconds();
  SystemDateTime detectionTime = now;
  double position = -1.0;
  int centreY = -1, centreX = -1, width = -1, height = -1;
  // Starts from the box of the active record, or -1 values when there is none, and hands it to
  // getArret. A comes last, so its box would win if both were active.
  for (const DebrisIncident* record : {&incidentB_, &incidentA_}) {
    if (!record->IsActive()) continue;
    centreY = record->CentreY();
    centreX = record->CentreX();
    width = record->Width();
    height = record->Height();
  }
  bool detected = false;

  // Ends the records that outlived the remanence; logs only in the full pass.
  auto expire = [&](bool expireB, bool expireA, bool log) {
    const bool endedB = expireB && incidentB_.ExpireIfOlder(nowSec, d.remanenceIncSec);
    const bool endedA = expireA && incidentA_.ExpireIfOlder(nowSec, d.remanenceIncSec);
    if (!log) return;
    if (endedB) Log(LogTypeAlarm, kIncidentEnd, "PARKING_VIOLATION");
    if (endedA) Log(LogTypeAlarm, kIncidentEnd, "PARKING_VIOLATION");
  };
  // Captures by reference, so it stores the detection time, box and position as getArret left
  // them, not the starting values above.
  auto take = [&](DebrisIncident& record) {
    record.Set(frameTime_, nowSec, detectionTime, centreY, centreX, width, height, position);
  };

  if (!analysis_) {
    expire(true, true, false);
    return;
  }
  bool stopped = false;
  // During learning getArret is not called and stopped stays false. The test is strict: with a
  // period of 60, second 60 is still learning and 61 is the first that can report.
  if (InitElapsedSec() > d.timeOutInitSec) {
    if (!initEndLogged_) {
      initEndLogged_ = true;
      Log(LogTypeEvent, 701, "%s", "");
    }
    const unsigned threshold = static_cast<unsigned>(congestion_ ? d.slArretCNG : d.slArretFLU);
    bool unused = false;
    // A local copy goes to getArret by pointer, so frameTime_ itself keeps the time of the frame.
    SystemDateTime analysisTime = frameTime_;
    stopped = analysis_->getArret(metricGrid_, threshold, &unused, &detected, &analysisTime, &detectionTime,
                                  &centreY, &centreX, &width, &height, &position, congestion_,
                                  d.stop.slOccultCumulSec, incidentB_.IsActive(), incidentA_.IsActive(),
                                  d.stop.slArretSec, d.slArretCNG, d.slArretFLU);
  }
  // While A holds back, the frame ends here for B as well: neither record is opened or refreshed,
  // and only A may expire, without a log entry.
  if (incidentA_.HoldsBack(nowSec, d.inhibAfterIncSec)) {
    expire(false, true, false);
    return;
  }
  // An active B keeps taking the stops even after congestion ends, so the incident is not split
  // when the traffic state changes.
  if (incidentB_.IsActive()) {
    if (stopped && detected) take(incidentB_);
  } else {
    if (incidentB_.HoldsBack(nowSec, d.inhibAfterIncSec)) {
      expire(true, false, false);
      return;
    }
    if (stopped && detected) {
      if (incidentA_.IsActive()) {
        take(incidentA_);
      } else if (!congestion_ && tuning_.ParkingViolationIncident) {
        take(incidentA_);
        Log(LogTypeAlarm, kIncidentBegin, "PARKING_VIOLATION");
      } else if (congestion_ && tuning_.StopCIncident) {
        take(incidentB_);
        Log(LogTypeAlarm, kIncidentBegin, "PARKING_VIOLATION");
      }
    }
  }
  // Comes after the refreshes, so a record taken on this frame already carries nowSec when its age
  // is checked.
  expire(true, true, true);
}

// Without an analysis neither output is written, so the caller must set its own defaults. Either
// pointer may be null.
void Debris::GetMode(int* state, int* counter) const {
  if (!analysis_) return;
  if (counter != nullptr) *counter = analysis_->getRefAdded();
  if (state != nullptr) *state = InitElapsedSec() > tuning_.detection.timeOutInitSec ? 2 : 1;
}

void Debris::Init() {
  frameCount_ = 0;
  ClearRing();
  initStartTime_ = frameTime_;
  initStartMonoSec_ = DetectorSeconds();
  // Overwrites the detector's own tuning, so the earlier period is gone and analyses built later
  // get the new one too. It precedes the log entry, which therefore reports the new value.
  tuning_.detection.timeOutInitSec = kRestartInitSec;
  if (analysis_) analysis_->reset();
  incidentA_.Clear();
  incidentB_.Clear();
  initEndLogged_ = false;
  Log(LogTypeEvent, 724, "camType=%d InitPeriod=%d Sec.", tuning_.CameraType, tuning_.detection.timeOutInitSec);
}

void Debris::WriteDebugTexts() {
  const DetectionTuning& d = tuning_.detection;
  const StopTuning& s = d.stop;
  const TrackingTuning& t = d.tracking;
  // Uses frame date-times, while GetMode uses DetectorSeconds, so the mode shown in row 6 can
  // differ from GetMode after the device clock is set.
  const int timer = static_cast<int>(std::llabs(initStartTime_.DiffSeconds(frameTime_)));
  // Zeroed so that rows not filled below are written as empty text: 2 and 11 stay blank as
  // spacers, and 14 to 17 are blanked when SuiviLent is off.
  char texts[kDebugItems][96] = {};
  auto put = [&](int index, const char* format, auto... values) {
    std::snprintf(texts[index], sizeof(texts[index]), format, values...);
  };
  put(0, "%s", "Etat du systeme :");
  put(1, "CameraType = %d", tuning_.CameraType);
  put(3, "timer  == %d", timer);
  put(4, "slArretFLU = %dsec.", d.slArretFLU);
  put(5, "slArretCNG = %dsec.", d.slArretCNG);
  if (d.timeOutInitSec < timer)
    put(6, "DAI2 - Mode Nominal / %d", d.timeOutInitSec);
  else
    put(6, "DAI2 - Mode Initialisation / %d", d.timeOutInitSec);
  put(7, "%s", congestion_ ? "Traffic Congestionne"
                           : (tuning_.CameraType == 3 ? "Traffic Fluide (Mode Test)" : "Traffic Fluide"));
  put(8, "%s", "Config :");
  put(9, "typeCng  == %d", d.typeCng);
  put(10, "typeFlu  == %d", d.typeFlu);
  put(12, "camType  == %d", tuning_.CameraType);
  put(13, "%s", d.SuiviLent ? "SuiviLent Actif" : "SuiviLent Inactif");
  if (d.SuiviLent) {
    put(14, "Stop-txEchSuivi  == %d", t.txEchSuivi);
    put(15, "Stop-slNbSuivi  == %d", t.slNbSuivi);
    put(16, "Stop-slCorrSuivi  == %d", t.slCorrSuivi);
    put(17, "Stop-slEcTypeSuivi  == %d", t.slEcTypeSuivi);
  }
  put(18, "Stop-slEcTypeRef  == %d", s.slEcTypeRef);
  put(19, "Stop-slEcTypeDet  == %d", s.slEcTypeDet);
  put(20, "Stop-CorrRef  == %d", s.CorrRef);
  put(21, "Stop-CorrDet  == %d", s.CorrDet);
  put(22, "Stop-slOccultCumulSec  == %d", s.slOccultCumulSec);
  put(23, "Stop-slOccultContinueSec  == %d", s.slOccultContinueSec);
  put(24, "Stop-timeOutInitSec  == %d", d.timeOutInitSec);
  put(25, "Stop-surfMinStopM2  == %d", s.surfMinStopM2);
  put(26, "Stop-remanenceSec  == %d", d.remanenceIncSec);
  put(27, "Stop-slArretSec  == %d", s.slArretSec);
  put(28, "Stop-saveHistorique  == %d", d.history.saveHistorique ? 1 : 0);
  put(29, "Stop-useInterlace  == %d (0-False 1-True)", s.useInterlace ? 1 : 0);
  put(30, "Stop-useSuperpo  == %d (0-False 1-True)", s.useSuperpo ? 1 : 0);
  put(31, "Stop-warningMgt  == %d (0-False 1-True)", s.warningMgt ? 1 : 0);
  put(32, "Stop-useStabFilter  == %d (0-False 1-True)", s.useStabFilter ? 1 : 0);
  if (s.useStabFilter) {
    put(33, "Stop-stabPeriodSec  == %d", s.stabPeriodSec);
    put(34, "Stop-slRefStab  == %d", s.slRefStab);
  }
  for (int i = 0; i < kDebugItems; ++i)
    if (debugItems_[i] != nullptr) debugItems_[i]->SetAttribute("text", texts[i]);
}

// Detectors drawn in turn share offset, which the caller starts at 0. The first draws the full
// list and adds 200, later ones draw two thresholds and add 50 each: with osdWidth 720 the columns
// start at 720, 920 and 970.
void Debris::DrawDebugInfo(IXML_Node* osd, bool showDebug, int osdWidth, int /*osdHeight*/, int* offset) {
  if (showDebug && osdWidth != 0 && osd != nullptr && offset != nullptr) {
    const int x = osdWidth + *offset;
    // Items of a tree the host has replaced are made again rather than written through stale pointers.
    if (debugItems_[0] != nullptr && !osd->HasChild(debugItems_[0]))
      std::fill(std::begin(debugItems_), std::end(debugItems_), nullptr);
    if (thresholdItems_[0] != nullptr && !osd->HasChild(thresholdItems_[0]))
      std::fill(std::begin(thresholdItems_), std::end(thresholdItems_), nullptr);
    if (*offset == 0) {
      if (debugItems_[0] == nullptr) {
        for (int i = 0; i < kDebugItems; ++i) {
          const int y = 20 * (i + 1);
          // Rows are 20 apart, so y 20 and 180 are rows 0 and 8, the two headings; they get 5
          // where the others get 7.
          debugItems_[i] = MakeOsdText(osd, "", x, y, (y == 20 || y == 180) ? 5 : 7);
        }
      }
      WriteDebugTexts();
      *offset += 200;
    } else {
      if (thresholdItems_[0] == nullptr) {
        // Heights 100 and 120 are those of rows 4 and 5 in the full list, so the same two
        // thresholds line up across the columns.
        thresholdItems_[0] = MakeOsdText(osd, "", x, 100, 7);
        thresholdItems_[1] = MakeOsdText(osd, "", x, 120, 7);
      }
      char text[32];
      std::snprintf(text, sizeof(text), "%dsec.", tuning_.detection.slArretFLU);
      if (thresholdItems_[0] != nullptr) thresholdItems_[0]->SetAttribute("text", text);
      std::snprintf(text, sizeof(text), "%dsec.", tuning_.detection.slArretCNG);
      if (thresholdItems_[1] != nullptr) thresholdItems_[1]->SetAttribute("text", text);
      *offset += 50;
    }
  }
  // Stands outside the block above so that the analysis is also called, with showDebug false, when
  // the debug display is off.
  if (analysis_) analysis_->drawCellTexts(osd, showDebug);
}
