/*
 * Runs the parking detection of one camera. The constructor reads the mask into a temporary
 * configuration record, builds an InterfaceLane for each system lane and each watchable lane with
 * a stop incident enabled, then links them. ProcessFrame copies the pixels into the shared image_
 * and passes it to the lanes in turn, while AddMeasure gathers measures in current_. The export
 * methods read the lanes and current_, so they are meant to be called between frames, before the
 * next ProcessFrame starts a new list.
 */
#include "analysis/parking/InterfaceDai2.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/common/MaskFormat.h"
#include "analysis/parking/RoadProjection.h"
#include "analysis/parking/Dai2Api.h"
#include "analysis/parking/Dai2Config.h"
#include "analysis/parking/IConfigParametersXML.h"
#include "analysis/parking/IPClassInterface.h"
#include "analysis/parking/InterfaceLane.h"
#include "analysis/parking/ModuleEventLog.h"
#include "analysis/parking/ParkingTuning.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "imaging/ICGeo.h"
#include "imaging/ICListMesures.h"
#include "imaging/VN_OBJET2.h"

namespace {

constexpr const char* kEventModule = "IP_DAI2";

// Developer traces: log records at a verbosity the device drops unless asked, never the capture thread's stdout.
template <typename... Args>
void Trace(const char* format, Args... args) {
  LogEvent("Sources/InterfaceDai2", 5, "system", -1, "IP_PARKING", LogTypeEvent, 0, format, args...);
}

// The system lane type is not among these; the constructor accepts it separately, whatever its
// incident flags.
bool IsWatchableType(int type) {
  return type == kLaneTypeLane || type == kLaneTypeShoulder || type == kLaneTypeRefuge || type == kLaneTypeRamp;
}

// The attribute as an int; false when it is missing.
bool ReadInt(IXML_Node* node, const char* name, int* value) {
  const char* text = node->GetAttributeStringRef(name);
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  // No digits were found. "abc" is refused, while "12px" gives 12 because text after the number is
  // ignored; on failure the caller's value stays as it was.
  if (end == text) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// The parent owns the new child; the returned pointer only serves to fill it in.
IXML_Node* NewChild(IXML_Node* parent, const char* name) {
  IXML_Node* child = CreateXMLNode(name, nullptr);
  if (child == nullptr) return nullptr;
  if (parent->AddChild(child) == 0) {
    // A node the parent did not take has no owner, so it is freed here.
    DeleteXMLNode(child);
    return nullptr;
  }
  return child;
}

}  // namespace

InterfaceDai2::InterfaceDai2(const Dai2CreateParams& params, IXML_Node* mask, IXML_Node* /*imageInfo*/, int width,
                             int height)
    : rootPath_(params.rootPath != nullptr ? params.rootPath : ""), cameraNumber_(params.cameraNumber) {
  // The record is large; it lives only while the lanes are built.
  std::unique_ptr<Dai2Config> config(new Dai2Config());
  ReadXmlConfig(mask, config.get());

  // Starting values, so that MakeGeoRecord receives defined numbers even when no projection can be
  // worked out.
  RoadProjection projection{0.0, 0.0, 0.0, 1.0};
  // Not fatal: the lanes are still built. With no lanes there is nothing to project, so nothing is
  // logged.
  if (ProjectGeometry(config.get(), &projection) == 0 && config->LaneCount > 0) {
    LogEvent("Sources/InterfaceDai2", 1, "system", -1, "IP_PARKING", LogTypeError, 0,
             "Mask calibration axes give no road projection");
  }
  GeoCalibration calibration{};
  // Rows come before columns, in mask units, which are twice the instance size: a 352 by 288
  // instance passes 576 and 704.
  MakeGeoRecord(2 * height, 2 * width, projection.horizonRow, projection.distanceScale, projection.widthSlope,
                projection.unitFactor, &calibration);

  // Entry k is the configuration index of lanes_[k]. The two differ once a lane is skipped: if
  // lanes 0 and 2 of three are built, this holds {0, 2}.
  std::vector<int> laneIndexes;
  for (int i = 0; i < config->LaneCount; ++i) {
    const Dai2LaneConfig& lane = config->Lanes[i];
    const bool system = lane.LaneType == kLaneTypeSystem;
    // Either of the two stop flags is enough to have the lane watched.
    const bool stops = (lane.IncidentFlags & (kDai2IncidentStop | kDai2IncidentStopCongestion)) != 0;
    if (!system && !(IsWatchableType(lane.LaneType) && stops)) {
      if (IsWatchableType(lane.LaneType)) Trace("STOP inhibited on lane %d", lane.LaneId);
      continue;
    }
    Trace("STOP activated on lane %d", lane.LaneId);
    const IPCameraRecord camera{&lane, cameraNumber_};
    // Zeroed first, so that the callbacks not set below are null, which the interface allows for
    // all but setMeasure.
    IPClassInterface record{};
    record.size = kIPClassInterfaceSize;
    record.version = kIPClassInterfaceVersion;
    record.userData = this;
    record.rootPath = rootPath_.c_str();
    record.frameRate = params.frameRate;
    record.laneIndex = i;
    record.calibration = &calibration;
    // These pointers lead into config, while calibration, camera and the record itself are locals.
    // All of them are gone when this constructor returns, so a lane has to take what it needs
    // during its own construction.
    record.laneIdentity = &lane;
    record.segments = &lane.Segments;
    record.incidentFlags = &lane.IncidentFlags;
    record.thresholds = &lane;
    record.laneData1 = &lane;
    record.laneData2 = &lane;
    record.flowLines = &lane.FlowLineCount;
    record.configuration = config.get();
    record.camera = &camera;
    record.callbacks.setMeasure = &Dai2AddMeasure;
    auto laneInterface = std::make_unique<InterfaceLane>(record);
    if (!system) laneInterface->SetOsdSize(2 * width, 2 * height);
    // lanes_ and laneIndexes must grow together, since LinkLanes pairs them by position.
    lanes_.push_back(std::move(laneInterface));
    laneIndexes.push_back(i);
  }
  // Done after the loop because a neighbour may stand later in the list, and before config is
  // released because the neighbour ids are read from it.
  LinkLanes(*config, laneIndexes);
  // Frames come at the instance's size with the mask frame twice as large (reduction 2): build for them now
  // rather than in the first frame. A frame of another size rebuilds when it comes.
  if (PrepareImage(width, height, 1, 2)) {
    for (auto& lane : lanes_) lane->PrepareFrames(image_, &gridCache_, &libraryWriter_);
  }
}

InterfaceDai2::~InterfaceDai2() {
  // From here on AddMeasure returns 0, so a measure sent while the lanes shut down is not stored.
  current_.reset();
  previous_.reset();
  // The lanes' last saves go to the writer, which completes them all when it is destroyed after them.
  lanes_.clear();
  // Freed after the lanes, which were given this image by PrepareFrames and ProcessFrame.
  FreeObjet(&image_);
}

void InterfaceDai2::ReadXmlConfig(IXML_Node* mask, Dai2Config* config) {
  Trace("%s", "InterfaceDai2::ReadXmlConfig !!!");
  std::string error;
  if (!ReadDai2Config(mask, Dai2ReadMode::kDetectionModule, config, &error)) {
    // The record is left empty: an instance that watches nothing, and says why.
    ModuleEventLog::Write(kEventModule, cameraNumber_, -1, 1, ModuleEventLog::kNonFatal,
                          ("InterfaceDai2::ReadXmlConfig: " + error).c_str());
  }
}

// Gives each lane its left and right neighbours and the first system lane, which therefore also
// receives itself. A null pointer stands for whatever does not exist.
void InterfaceDai2::LinkLanes(const Dai2Config& config, const std::vector<int>& laneIndexes) {
  InterfaceLane* system = nullptr;
  for (auto& lane : lanes_)
    if (system == nullptr && lane->LaneType() == kLaneTypeSystem) system = lane.get();
  auto find = [this](int laneId) -> InterfaceLane* {
    // An id of -1 means no neighbour. An id whose lane was not built, for example because its stop
    // incident is off, gives null as well.
    if (laneId == -1) return nullptr;
    for (auto& lane : lanes_)
      if (lane->LaneId() == laneId) return lane.get();
    return nullptr;
  };
  for (size_t i = 0; i < lanes_.size(); ++i) {
    const Dai2LaneConfig& lane = config.Lanes[laneIndexes[i]];
    lanes_[i]->SetNeighbours(find(lane.LaneIdLeft), find(lane.LaneIdRight), system);
  }
}

bool InterfaceDai2::PrepareImage(int width, int height, int bytesPerPixel, int reduction) {
  // These limits also bound width * height * bytesPerPixel, the byte count used to clear the image
  // here and to copy into it in ProcessFrame.
  if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide || bytesPerPixel <= 0 ||
      bytesPerPixel > kMaxBytesPerPixel)
    return false;
  // The image is reused while its size and depth stay the same, so a steady stream allocates
  // nothing here.
  const bool same = image_ != nullptr && ObjetWidth(image_) == width && ObjetHeight(image_) == height &&
                    ObjetBytesPerPixel(image_) == bytesPerPixel;
  if (!same) {
    FreeObjet(&image_);
    image_ = AllocateImage(height, width, bytesPerPixel, 0);
    if (image_ == nullptr) return false;
    // Touched now, at the build, so that the first frame's copy does not pay for the pages.
    std::memset(ObjetData(image_), 0, static_cast<size_t>(width) * height * bytesPerPixel);
  }
  // Set on each call, since reduction is not part of the comparison above and may change while the
  // size does not.
  image_->reduction = reduction;
  return true;
}

// Returns 0 for accepted and refused frames alike; a refusal shows only in the log.
int InterfaceDai2::ProcessFrame(const unsigned char* pixels, IXML_Node* frame, IXML_Node* measures) {
  // Done before the frame is checked, so that after a refused frame ExportMeasures finds an empty
  // list and not the measures of an earlier frame.
  previous_ = std::move(current_);
  current_ = std::make_unique<ICListMesures>();
  int width = 0, height = 0, colours = 0, reduction = 1;
  // Reading stops at the first missing attribute and leaves the rest at 0, so the logged size
  // shows how far it got.
  const bool sized = frame != nullptr && ReadInt(frame, "nbColonnes", &width) && ReadInt(frame, "nbLignes", &height) &&
                     ReadInt(frame, "nbColors", &colours);
  if (frame != nullptr && !ReadInt(frame, "reduction", &reduction)) reduction = 1;
  if (!sized || pixels == nullptr || !PrepareImage(width, height, colours, reduction)) {
    // Logged once and the flag is not cleared here, so that a stream of bad frames does not flood
    // the log.
    if (!refusalLogged_) {
      refusalLogged_ = true;
      LogEvent("Sources/InterfaceDai2", 1, "system", -1, "IP_PARKING", LogTypeError, 0,
               "Frame refused: size %dx%dx%d or pixels missing", width, height, colours);
    }
    return 0;
  }
  // The pixels must be packed without row padding: 352 by 288 with one byte per pixel takes 101376
  // bytes.
  std::memcpy(ObjetData(image_), pixels, static_cast<size_t>(width) * height * colours);
  frameTime_.year = frame->GetAttributeInt("year");
  frameTime_.month = frame->GetAttributeInt("month");
  frameTime_.day = frame->GetAttributeInt("day");
  frameTime_.hour = frame->GetAttributeInt("hour");
  frameTime_.minute = frame->GetAttributeInt("minute");
  frameTime_.second = frame->GetAttributeInt("second");
  frameTime_.millisecond = frame->GetAttributeInt("mSec");
  // The SYSTEM lane's whole-frame sample moves off the frames on which the lanes update their cells.
  bool cellsUpdating = false;
  // A pass of its own, because each lane needs the answer for all lanes before the first one is
  // processed. Once one lane is due, the others are no longer asked.
  for (const auto& lane : lanes_) cellsUpdating = cellsUpdating || lane->CellsUpdateDue();
  for (auto& lane : lanes_) lane->ProcessFrame(image_, frameTime_, measures, cellsUpdating);
  return 0;
}

void InterfaceDai2::ReInitLanes() {
  for (auto& lane : lanes_) lane->Start();
}

void InterfaceDai2::GetOverlayTexts(IXML_Node* osd) {
  // Shared by the lanes through its address, so each one can carry on from where the previous one
  // left it.
  int offset = 0;
  for (auto& lane : lanes_) lane->UpdateOverlay(osd, &offset);
}

// Incident element: <Incident type x y pos="%f" timestamp="YYYYMMDDhhmmssmmm" LaneId/>.
void InterfaceDai2::ExportIncidents(IXML_Node* node) const {
  for (const auto& lane : lanes_) {
    // An empty type means that the lane has no incident to report.
    if (lane->IncidentType()[0] == '\0') continue;
    IXML_Node* incident = NewChild(node, "Incident");
    if (incident == nullptr) continue;
    const SystemDateTime& t = lane->IncidentDateTime();
    char text[64];
    incident->SetAttribute("type", lane->IncidentType());
    incident->SetAttribute("x", lane->IncidentX());
    incident->SetAttribute("y", lane->IncidentY());
    // "%f" gives six decimals, so 12.5 is exported as 12.500000.
    std::snprintf(text, sizeof(text), "%f", lane->IncidentPosition());
    incident->SetAttribute("pos", text);
    // Zero padding gives a fixed width of 4 + 5 * 2 + 3 = 17 characters for ordinary values, so
    // the texts sort in time order.
    std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    incident->SetAttribute("timestamp", text);
    incident->SetAttribute("LaneId", lane->LaneId());
  }
}

// Measure element: <Measure Type SubType LaneId SubLaneId Value/>, "IPMode" measures only.
void InterfaceDai2::ExportMeasures(IXML_Node* node) const {
  // There is no list until the first call of ProcessFrame.
  if (!current_) return;
  for (int i = 0; i < current_->GetNbMeasures(); ++i) {
    ICMesure* measure = current_->At(i);
    if (measure == nullptr || std::strcmp(measure->GetType(), "IPMode") != 0) continue;
    IXML_Node* element = NewChild(node, "Measure");
    if (element == nullptr) continue;
    element->SetAttribute("Type", measure->GetType());
    element->SetAttribute("SubType", measure->GetSubType());
    element->SetAttribute("LaneId", measure->GetLaneId());
    element->SetAttribute("SubLaneId", measure->GetSubLaneId());
    element->SetAttribute("Value", measure->GetValueInt());
  }
}

void InterfaceDai2::GetTuning(IXML_Node* node) const {
  IXML_Node* pars = NewChild(node, "Pars");
  if (pars == nullptr) return;
  const std::string fileName = rootPath_ + kParkingTuningFile;
  pars->SetAttribute("Module", kParkingModuleName);
  pars->SetAttribute("SubType", "ImageProcessing");
  pars->SetAttribute("FileName", fileName.c_str());
  // The set is read afresh for this call, not taken from the running lanes, and has to be released
  // at the end.
  IConfigParametersXML* set = ReadParkingTuning(rootPath_.c_str(), nullptr, 1);
  // The caller still gets the "Pars" element with its header attributes, but without any "Par".
  if (set == nullptr) return;
  const int count = set->getNbParameters();
  Trace("InterfaceDai2::GetTuning >> nbParames=%d", count);
  for (int i = 0; i < count; ++i) {
    char name[256] = {}, value[256] = {}, defaultValue[256] = {}, type[32] = {};
    int level = 0, readOnly = 0, min = 0, max = 0;
    // The RO form is needed: the plain one would report each parameter as writable.
    if (set->getParametersRO(i, name, value, &level, &readOnly, &min, &max, defaultValue, sizeof(defaultValue), type,
                             sizeof(type)) == 0)
      continue;
    IXML_Node* par = NewChild(pars, "Par");
    if (par == nullptr) continue;
    par->SetAttribute("Var", name);
    par->SetAttribute("Val", value);
    par->SetAttribute("Level", level);
    par->SetAttribute("Default", defaultValue);
    par->SetAttribute("Current", "");
    par->SetAttribute("Type", type);
    par->SetAttribute("ROnly", readOnly != 0 ? "yes" : "no");
    // For other types the getter returns -1 for a missing bound, which would look like a real
    // range if exported.
    if (strcasecmp(type, "Int") == 0) {
      par->SetAttribute("Min", min);
      par->SetAttribute("Max", max);
    }
  }
  // Besides freeing the set, this saves the tuning file when reading had to add missing entries,
  // so a query can write to disk.
  DeleteConfigParametersXML(set);
}

// Returns 0 without storing anything when no frame has been started yet, as there is no list to
// add to.
int InterfaceDai2::AddMeasure(MesuresDll::CMesure* measure) {
  if (measure == nullptr || !current_) return 0;
  return current_->CumulMeasure(measure);
}

void FactoryDai2::DeleteInterface(IPClass* object) { delete object; }

// The caller receives the set and releases it with DeleteConfigParametersXML, as GetTuning does.
IConfigParametersXML* FactoryDai2::OpenTuning(const char* rootPath) { return ReadParkingTuning(rootPath, nullptr, 1); }

// The parameter set is released here; the list is what the caller keeps.
int FactoryDai2::ListAlarms(const char* rootPath, int capacity, int* count, ConfigAlarm* alarms) {
  return ParkingListAlarms(rootPath, capacity, count, alarms);
}

// Lack of memory shows as an exception, not as null. A mask that cannot be read still gives an
// instance, one without lanes.
InterfaceDai2* FactoryDai2::CreateInterface(const Dai2CreateParams& params, IXML_Node* mask, IXML_Node* imageInfo,
                                            int width, int height) {
  return new InterfaceDai2(params, mask, imageInfo, width, height);
}
