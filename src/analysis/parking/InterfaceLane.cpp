/*
 * Turns one lane's configuration into a running detector, then the detector's results and the
 * host's simulated incidents into a single exported incident. The constructor may stop early and
 * leave the lane without a detector, so later methods test for one before using it. ProcessFrame
 * carries the frame path: the host's measures give a congestion flag and simulation triggers, the
 * detector is updated, the simulations advance, and only then is the incident chosen and the mode
 * reported. UpdateOverlay draws from the incident state left by that step, so it shows the frame
 * processed last.
 */
#include "analysis/parking/InterfaceLane.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/common/MaskFormat.h"
#include "analysis/common/OsdElements.h"
#include "analysis/common/ProductName.h"
#include "analysis/parking/Dai2Config.h"
#include "analysis/parking/Dai2Trace.h"
#include "analysis/parking/Debris.h"
#include "analysis/parking/ModuleEventLog.h"
#include "analysis/parking/ParkingTuning.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"
#include "foundation/Portability.h"
#include "imaging/ICGeo.h"
#include "imaging/ICMasque.h"
#include "imaging/ICMesure.h"

namespace {

constexpr const char* kLogFile = "Sources/DLL_Interface";
constexpr const char* kLogModule = "IP_PARKING";
constexpr const char* kEventModule = "IP_DAI2";
// The default thresholds apply when the lane's configuration gives a negative value or there is no
// configuration at all.
constexpr int kDefaultStopFSec = 15;
constexpr int kDefaultStopCSec = 30;

// True with the integer value of the attribute; false when it is missing.
bool IntAttribute(IXML_Node* node, const char* name, int* value) {
  // The value is written only when the attribute exists, so a caller's preset survives a missing
  // one. Text without a leading number still counts as present and gives 0.
  const char* text = node->GetAttributeStringRef(name);
  if (text == nullptr) return false;
  *value = static_cast<int>(std::strtol(text, nullptr, 10));
  return true;
}

bool IsType(IXML_Node* node, const char* type) {
  const char* text = node->GetAttributeStringRef("Type");
  return text != nullptr && std::strcmp(text, type) == 0;
}

// Moves the index-th child named "P" of a line item. Children with other names are not counted,
// and a line with too few points is left unchanged.
void SetPoint(IXML_Node* line, int index, int x, int y) {
  int seen = 0;
  for (int i = 0; i < line->GetNbChilds(); ++i) {
    IXML_Node* child = line->GetChild(i);
    const char* name = child != nullptr ? child->GetNameRef() : nullptr;
    if (name == nullptr || std::strcmp(name, "P") != 0) continue;
    // The counter advances on each "P" passed: for index 1 the first compares 0 and is skipped,
    // the second compares 1 and is set.
    if (seen++ != index) continue;
    child->SetAttribute("x", x);
    child->SetAttribute("y", y);
    return;
  }
}

}  // namespace

// Identity and incident flags are stored before the first early return, so a lane that ends up
// without a detector still answers with its id and type.
InterfaceLane::InterfaceLane(const IPClassInterface& record) : AlarmAndMeasureIPClass(record.userData, record.callbacks) {
  const int32_t flags = record.incidentFlags != nullptr ? *record.incidentFlags : 0;
  freeFlowStopEnabled_ = (flags & kDai2IncidentStop) != 0;
  congestionStopEnabled_ = (flags & kDai2IncidentStopCongestion) != 0;
  cameraNumber_ = record.camera != nullptr ? record.camera->cameraNumber : 0;
  const Dai2LaneConfig* lane = record.laneIdentity;
  if (lane != nullptr) {
    laneId_ = lane->LaneId;
    laneType_ = lane->LaneType;
  }
  // Thresholds fall back to the lane's own configuration. With neither, sensitivity is 1 and both
  // stop thresholds take their defaults below.
  const Dai2LaneConfig* thresholds = record.thresholds != nullptr ? record.thresholds : lane;
  const int sensitivity = thresholds != nullptr ? thresholds->ParkingViolationSensitivity : 1;

  ParkingTuning tuning{};
  ReadParkingTuning(record.rootPath != nullptr ? record.rootPath : "", &tuning, sensitivity);
  testMode_ = tuning.CameraType == 3;
  showDebug_ = tuning.ShowDebug;
  active_ = tuning.activate;
  // A system lane gets a detector only when SuiviLent is set. active_ is already assigned here, so
  // an active lane is not necessarily one with a detector.
  if (laneType_ == kLaneTypeSystem && !tuning.detection.SuiviLent) return;
  defaultSimulationSec_ = tuning.detection.remanenceIncSec;
  if (!active_ || !(tuning.StopCIncident || tuning.ParkingViolationIncident)) return;
  if (record.segments == nullptr || record.calibration == nullptr) return;

  // Both objects are released when the constructor returns, while the detector receives plain
  // pointers to them. It must therefore take what it needs during its own construction.
  std::unique_ptr<ICMasque> mask(CMASQUE_CreateMasqueC(record.segments));
  std::unique_ptr<ICGeo> calibration(CGEO_CreateGeoC(*record.calibration));
  if (!mask || !calibration) return;

  DetectionTuning& d = tuning.detection;
  const int stopF = thresholds != nullptr ? thresholds->StopFThresholdSec : -1;
  const int stopC = thresholds != nullptr ? thresholds->StopCThresholdSec : -1;
  // Only a negative threshold means unset: -1 becomes 15 here, while 0 and 40 are kept as given.
  d.slArretFLU = stopF < 0 ? kDefaultStopFSec : stopF;
  d.slArretCNG = stopC < 0 ? kDefaultStopCSec : stopC;
  char text[256];
  // The detector is still built after this warning. For example, a maxStopLengthSec of 20 against
  // a threshold of 30 writes the row, and its non-fatal code keeps the process running.
  if (tuning.ParkingViolationIncident && d.stop.maxStopLengthSec < d.slArretFLU) {
    std::snprintf(text, sizeof(text),
                  "DLL_Interface::Interface::AlarmAndMeasureIPClass: StopF detection will not be possible because "
                  "maxStopLengthSec(%d) < StopF threshold (%d)",
                  d.stop.maxStopLengthSec, d.slArretFLU);
    ModuleEventLog::Write(kEventModule, cameraNumber_, laneId_, 1, ModuleEventLog::kNonFatal, text);
  }
  if (tuning.StopCIncident && d.stop.maxStopLengthSec < d.slArretCNG) {
    std::snprintf(text, sizeof(text),
                  "DLL_Interface::Interface::AlarmAndMeasureIPClass: StopC detection will not be possible because "
                  "maxStopLengthSec(%d) < StopC threshold (%d)",
                  d.stop.maxStopLengthSec, d.slArretCNG);
    ModuleEventLog::Write(kEventModule, cameraNumber_, laneId_, 1, ModuleEventLog::kNonFatal, text);
  }

  // Lanes with the same camera number share this folder, and without a data directory it lies
  // below the current one.
  const char* dataDir = GetDataDir();
  char historyFolder[256];
  std::snprintf(historyFolder, sizeof(historyFolder), "%s/History/Camera%d", dataDir != nullptr ? dataDir : ".",
                cameraNumber_);
  CreateDirectoryPath(historyFolder);
  const size_t length = std::strlen(historyFolder);
  // The detector is given the folder with a trailing slash, added after the directory is created
  // and only if it fits: 254 characters leave room for slash and terminator, 255 do not.
  if (length + 1 < sizeof(historyFolder)) {
    historyFolder[length] = '/';
    historyFolder[length + 1] = '\0';
  }

  detector_ = std::make_unique<Debris>(cameraNumber_, laneType_, laneId_, record.laneIndex, record.frameRate,
                                       mask.get(), calibration.get(), tuning, nullptr, historyFolder);
  // A mask without segments leaves the marker at -1, -1.
  if (mask->GetNbSegments() > 0) ComputeMarkerPoint(*mask, &markerX_, &markerY_);
}

InterfaceLane::~InterfaceLane() = default;

// With a first segment from column 10 to 50 on row 100 and a last one from 30 to 70 on row 200,
// the midpoints are columns 30 and 50. The marker row is (200 + 100) / 2 = 150 and its column on
// the axis is 40. An empty mask leaves the outputs untouched.
void InterfaceLane::ComputeMarkerPoint(CMasque& mask, int* markerX, int* markerY) {
  const unsigned n = mask.GetNbSegments();
  if (n == 0) return;
  const ImagePoint l0 = mask.GetPointGauche(0), r0 = mask.GetPointDroit(0);
  const ImagePoint ln = mask.GetPointGauche(n - 1), rn = mask.GetPointDroit(n - 1);
  const ImagePoint m0 = Midpoint(l0, r0);
  const ImagePoint mn = Midpoint(ln, rn);
  const int y = (ln.row + r0.row) / 2;
  // An axis along a single row or column would make ColumnOnLine divide by zero, so the two corner
  // columns are averaged instead.
  const int x = m0.row != mn.row && m0.col != mn.col ? ColumnOnLine(m0, mn, y) : (ln.col + r0.col) / 2;
  *markerX = x;
  *markerY = y;
}

ImagePoint InterfaceLane::Midpoint(const ImagePoint& a, const ImagePoint& b) {
  return ImagePoint{(a.row + b.row) / 2, (a.col + b.col) / 2};
}

int InterfaceLane::ColumnOnLine(const ImagePoint& a, const ImagePoint& b, int row) {
  // The slope is rows per column, hence the division by it below: from row 100, column 30 to row
  // 200, column 50 it is 5, and row 150 lies 50 / 5 = 10 columns further.
  const float slope = static_cast<float>(a.row - b.row) / static_cast<float>(a.col - b.col);
  const float col = static_cast<float>(row - a.row) / slope + static_cast<float>(a.col);
  // A nearly level axis puts the column far outside any frame (and outside int): keep it a mask coordinate.
  const float limit = static_cast<float>(kMaxMasqueCoordinate);
  return static_cast<int>(std::min(limit, std::max(-limit, col)));
}

void InterfaceLane::PrepareFrames(VN_OBJET2* image, PixelGridCache* cache, ShapeLibraryWriter* writer) {
  if (active_ && detector_) detector_->Prepare(image, cache, writer);
}

void InterfaceLane::Start() {
  if (active_ && detector_) detector_->Init();
}

// An active lane runs its detector's check and returns 0. An inactive one reports itself through
// the sink, if there is one, and returns the sink's result.
int InterfaceLane::CheckActivation(IPStatusSink* sink) {
  if (active_) {
    if (detector_) detector_->Check();
    return 0;
  }
  if (sink == nullptr) return 0;
  char key[512];
  JoinRegistryPath(Dai2ModuleName(), "Log", key, sizeof(key));
  sink->SetKey(1, 2, key);
  return sink->Log("IP_DAI2: not activated", 0, 768, 7, 0, 2);
}

bool InterfaceLane::CellsUpdateDue() const { return active_ && detector_ && detector_->CellsUpdateDue(); }

void InterfaceLane::ProcessFrame(VN_OBJET2* image, const SystemDateTime& frameTime, IXML_Node* measures,
                                 bool cellsUpdating) {
  if (!active_) return;
  // A "simlensec" measure replaces this default. It is used only after the loop, so its place
  // relative to the trigger in the list does not matter, and the last one wins.
  int durationSec = defaultSimulationSec_;
  bool parkingTrigger = false;
  bool stopCTrigger = false;
  if (detector_) {
    bool congestion = false;
    const int count = measures != nullptr ? measures->GetNbChilds() : 0;
    for (int i = 0; i < count; ++i) {
      IXML_Node* child = measures->GetChild(i);
      int laneId = 0;
      // Measures without a LaneId, or for another lane, are skipped, as are those without a Value.
      if (child == nullptr || !IntAttribute(child, "LaneId", &laneId) || laneId != laneId_) continue;
      int value = 0;
      if (!IntAttribute(child, "Value", &value)) continue;
      if (IsType(child, "cng")) {
        // One non-zero "cng" measure is enough, and a later zero does not withdraw it. Test mode
        // ignores them.
        if (value != 0 && !testMode_) congestion = true;
      } else if (IsType(child, "siminctype")) {
        if (value == kSimParkingViolation) parkingTrigger = true;
        if (value == kSimStopCongestion) stopCTrigger = true;
      } else if (IsType(child, "simlensec")) {
        durationSec = value;
      }
    }
    detector_->Update(image, nullptr, frameTime, congestion, cellsUpdating);
  }
  // Without a detector the list is not read and both triggers stay false, so no simulation can
  // start.
  UpdateSimulatedParking(parkingTrigger, durationSec, frameTime);
  UpdateSimulatedStopC(stopCTrigger, durationSec, frameTime);
  UpdateIncidentState();
  ReportMode();
}

// Start time and duration are fixed when the simulation begins, and triggers are ignored while it
// runs. A trigger still present on the frame that ends it starts a new one on the next frame.
void InterfaceLane::UpdateSimulation(Simulation& simulation, bool trigger, int durationSec,
                                     const SystemDateTime& frameTime) {
  if (!simulation.active) {
    if (!trigger) return;
    simulation.active = true;
    simulation.start = frameTime;
    simulation.durationSec = durationSec;
    LogEvent(kLogFile, 1, "system", laneId_, kLogModule, LogTypeAlarm, 1005, "%s", "PARKING_VIOLATION");
    return;
  }
  // The comparison is strict: with a duration of 10, a difference of 10 seconds keeps the
  // simulation and 11 ends it.
  if (frameTime.DiffSeconds(simulation.start) > simulation.durationSec) {
    simulation.active = false;
    LogEvent(kLogFile, 1, "system", laneId_, kLogModule, LogTypeAlarm, 1006, "%s", "PARKING_VIOLATION");
  }
}

void InterfaceLane::UpdateSimulatedParking(bool trigger, int durationSec, const SystemDateTime& frameTime) {
  UpdateSimulation(simulatedParking_, trigger, durationSec, frameTime);
}

void InterfaceLane::UpdateSimulatedStopC(bool trigger, int durationSec, const SystemDateTime& frameTime) {
  UpdateSimulation(simulatedStopC_, trigger, durationSec, frameTime);
}

// Only the type marks the absence of an incident; position and time keep their last values.
// Resetting the first-seen point to -1 lets the next detected incident record its own.
void InterfaceLane::ClearIncident() {
  incidentType_[0] = '\0';
  firstSeenY_ = -1;
  firstSeenX_ = -1;
}

// Repeated on each frame the simulation is shown, it pins the incident to the marker and the start
// time, so the label counts from the start.
void InterfaceLane::ShowSimulation(const Simulation& simulation) {
  incidentTime_ = simulation.start;
  firstSeenTime_ = simulation.start;
  y_ = firstSeenY_ = markerY_;
  x_ = firstSeenX_ = markerX_;
  position_ = -1.0;
}

// The first match wins: detected congestion stop, detected free-flow stop, simulated congestion
// stop, simulated parking. A real incident therefore hides a simulated one.
void InterfaceLane::UpdateIncidentState() {
  if (!detector_) return;
  const DebrisIncident* record = nullptr;
  const char* type = nullptr;
  if (detector_->CongestionIncident().IsActive()) {
    record = &detector_->CongestionIncident();
    type = "STOP_CNG";
  } else if (detector_->FreeFlowIncident().IsActive()) {
    record = &detector_->FreeFlowIncident();
    const char* product = GetProductName();
    const bool parkingPackage = std::strcmp(product, "Curbwarden") == 0 || std::strcmp(product, "CurbwardenDemo") == 0;
    type = parkingPackage ? "ParkingViolation" : "STOP_F";
  }
  if (record != nullptr) {
    std::snprintf(incidentType_, sizeof(incidentType_), "%s", type);
    record->Get(&incidentTime_, &y_, &x_, &position_);
    // The exported position follows the record on each frame, but the first point and time are
    // kept until the incident is cleared, which holds the label still and gives its duration a
    // fixed origin.
    if (firstSeenY_ == -1) {
      firstSeenY_ = y_;
      firstSeenX_ = x_;
      firstSeenTime_ = incidentTime_;
    }
    return;
  }
  if (simulatedStopC_.active) {
    // A simulated congestion stop the lane cannot show hides the lane's simulations until it ends.
    if (!congestionStopEnabled_) {
      ClearIncident();
      return;
    }
    std::snprintf(incidentType_, sizeof(incidentType_), "%s", "STOP_CNG");
    ShowSimulation(simulatedStopC_);
    return;
  }
  if (simulatedParking_.active && freeFlowStopEnabled_) {
    std::snprintf(incidentType_, sizeof(incidentType_), "%s", "ParkingViolation");
    ShowSimulation(simulatedParking_);
    return;
  }
  ClearIncident();
}

void InterfaceLane::ReportMode() {
  if (!detector_) return;
  int state = 0;
  // The mode's counter is not reported; leaving it out spares a pass over every cell's library per frame.
  detector_->GetMode(&state, nullptr);
  // The system lane has a mode but does not report it as a measure.
  if (laneId_ == kSystemLaneId) return;
  MesuresDll::CMesure* measure =
      CreateCMesure(laneId_, -1, "IPMode", "Dai2", 0, 3, 4, static_cast<float>(state));
  if (measure == nullptr) return;
  setMeasure(measure);
  FreeCMesure(measure);
}

// The line and text are created once per host tree and afterwards only have their attributes
// changed, also to hide them.
void InterfaceLane::UpdateOverlay(IXML_Node* osd, int* offset) {
  if (osd == nullptr) return;
  if (detector_) detector_->DrawDebugInfo(osd, showDebug_, osdWidth_, osdHeight_, offset);
  // The items belong to the host's tree; a host that hands a new tree gets new items instead of writes
  // through pointers into a tree it has already freed.
  if (overlayLine_ != nullptr && (!osd->HasChild(overlayLine_) || !osd->HasChild(overlayText_))) {
    overlayLine_ = nullptr;
    overlayText_ = nullptr;
  }
  if (overlayLine_ == nullptr) {
    overlayLine_ = MakeOsdLine(osd, -1, -1, -1, -1, 1);
    overlayText_ = MakeOsdText(osd, "", -1, -1, 1);
    if (overlayText_ != nullptr) overlayText_->SetAttribute("laneId", laneId_);
  }
  if (overlayLine_ == nullptr || overlayText_ == nullptr) return;
  if (incidentType_[0] != '\0') {
    // Only the low 16 bits are drawn: 300 stays 300, while -1 becomes 65535.
    const int fx = firstSeenX_ & 0xFFFF;
    const int fy = firstSeenY_ & 0xFFFF;
    // The label is shifted towards the middle of the picture: at width 640, a point at column 400
    // puts the text at 352, one at 100 puts it at 148.
    const int dx = fx > osdWidth_ / 2 ? -48 : 48;
    const int dy = fy > osdHeight_ / 2 ? -16 : 16;
    SetPoint(overlayLine_, 0, fx, fy);
    SetPoint(overlayLine_, 1, fx + dx, fy + dy);
    const SystemDateTime& now = detector_ ? detector_->FrameDateTime() : incidentTime_;
    // The 32 extra bytes hold the space, a number of up to 11 characters, " sec" and the
    // terminator, even beside the longest type.
    char text[kTypeLength + 32];
    std::snprintf(text, sizeof(text), "%s %d sec", incidentType_,
                  static_cast<int>(std::llabs(firstSeenTime_.DiffSeconds(now))));
    overlayText_->SetAttribute("x", fx + dx);
    overlayText_->SetAttribute("y", fy + dy);
    overlayText_->SetAttribute("text", text);
  } else {
    // With no incident the items stay in the tree for reuse, emptied and moved to -1.
    overlayText_->SetAttribute("text", "");
    SetPoint(overlayLine_, 0, -1, -1);
    SetPoint(overlayLine_, 1, -1, -1);
  }
}
