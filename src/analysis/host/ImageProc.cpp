// ImageProc: life of the host and the analyzer services built on the detection module.
#include "analysis/host/ImageProc.h"

#include <cstring>
#include <memory>

#include "analysis/host/MaskValidator.h"
#include "analysis/parking/Dai2Api.h"
#include "analysis/parking/IConfigParametersXML.h"
#include "analysis/parking/ParkingTuning.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "imaging/ICListMesures.h"
#include "imaging/ICMesure.h"
#include "imaging/TruncToInt.h"

namespace {

constexpr const char* kSourceFile = "ImageProc.cpp";

// A null text compares unequal to everything, so a missing attribute falls through the callers'
// tests without its own check.
bool Is(const char* text, const char* expected) { return text != nullptr && std::strcmp(text, expected) == 0; }

// Analyzer incident type and the mask's name for it; a pair matches only as listed.
constexpr const char* kIncidentTypes[][2] = {
    {"STOP_F", "StopF"},           {"STOP_CNG", "StopC"},       {"SLOW_DOWN", "SlowDown"},
    {"DEBRIS", "Debris"},          {"WRONG_WAY", "WrongWay"},   {"SLOW_VEH", "SlowVeh"},
    {"DEP_VITESSE", "OverSpeed"},  {"PEDESTRIAN", "Pedestrian"}, {"LOS_VISIBILITY", "Visibility"},
    {"PRESENCE", "Presence"},
};

// True when a lane of the configuration with this id disables the incident type.
bool IsDisabled(IXML_Node* lanes, int laneId, const char* type) {
  // Both searches run on after a lane or an incident that doesn't disable the type, so with
  // repeated entries one disabling entry is enough. A lane without "Incidents" disables nothing.
  for (int i = 0; i < lanes->GetNbChilds(); ++i) {
    IXML_Node* lane = lanes->GetChild(i);
    if (!Is(lane->GetNameRef(), "Lane") || lane->GetAttributeInt("LaneId") != laneId) continue;
    IXML_Node* incidents = lane->GetChildByName("Incidents");
    for (int j = 0; incidents != nullptr && j < incidents->GetNbChilds(); ++j) {
      IXML_Node* incident = incidents->GetChild(j);
      if (!ImageProc::IncidentTypeMap(type, incident->GetAttributeStringRef("IncType"))) continue;
      // The two attributes work independently, and only these exact texts count: with "ActiveInc"
      // missing and "InhibitInc" missing or "False", the incident stays enabled.
      if (Is(incident->GetAttributeStringRef("ActiveInc"), "False") ||
          Is(incident->GetAttributeStringRef("InhibitInc"), "True")) {
        return true;
      }
    }
  }
  return false;
}

// The result points into path, so it is valid only as long as the caller's text is. A path without
// a slash is returned whole.
const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

// The analyzer is destroyed before the configuration it was built from is released.
// DestroyAnalyzer and ReplaceCurrentConfig leave null pointers behind, so neither object can be
// released twice.
ImageProc::~ImageProc() {
  FreeCListMesures(simulation_);
  FreeCListMesures(currentMeasures_);
  FreeCListMesures(previousMeasures_);
  DestroyAnalyzer();
  ReplaceCurrentConfig(nullptr);
  LogEvent(kSourceFile, 1, "system", -1, "Analyzer", LogTypeEvent, 11, "%s", "");
}

// The parameters are read from the members, so historyPrefix_, presetNumber_ and the analysis size
// must be set before this call: Init sets the first and the last, Start the preset number. The
// measure list is read from the same configuration, once the instance exists.
void ImageProc::CreateAnalyzer(IXML_Node* config, IXML_Node* imageInfo) {
  DestroyAnalyzer();
  Dai2CreateParams params;
  params.rootPath = historyPrefix_.c_str();
  params.frameRate = frameRateFactor_ / 2;
  params.cameraNumber = presetNumber_;
  params.host = this;
  analyzer_ = Dai2Create(&params, config, imageInfo, width_, height_);
  Dai2ReadMeasureList(analyzer_, config);
}

void ImageProc::Start(IXML_Node* imageInfo, int presetNumber) {
  presetNumber_ = presetNumber;
  // LoadMask passes this flag on to the decision between the active and the validated text, so a
  // pending state from an earlier mask has to be cleared before the load.
  validationPending_ = false;
  ReplaceCurrentConfig(LoadMask());
  CreateAnalyzer(currentConfig_, imageInfo);
  if (maskRejected_) {
    LogEvent(kSourceFile, 1, "system", -1, "OEM", LogTypeError, 634, "Maskname=%s", rejectedMaskName_.c_str());
  } else if (storedMaskKept_) {
    // The stored mask stays for a later run with the frame it was drawn for; this run uses the default.
    LogEvent(kSourceFile, 1, "system", -1, "OEM", LogTypeError, 634,
             "Stored mask not usable for a %dx%d frame, default configuration used", 2 * width_, 2 * height_);
  } else {
    // This branch runs only when no stored mask was rejected or kept, because saving here would
    // overwrite the stored file with the default. The save comes first because ValidateMask copies
    // what is on disk, not the tree in memory.
    SaveMaskIfChanged(currentConfig_);
    ValidateMask();
  }
  validationPending_ = false;
}

bool ImageProc::ApplyMask(IXML_Node* mask, IXML_Node* imageInfo, std::string* error) {
  std::string reason;
  // The check comes before any change, so a refused mask leaves the running analyzer, the flags
  // and the files as they were.
  if (!MaskValidator::Check(mask, width_, height_, &reason)) {
    if (error != nullptr) *error = reason;
    return false;
  }
  DestroyAnalyzer();
  // The client's mask replaces the stored one: it is pending now, not rejected, and must not be stored as such.
  maskRejected_ = false;
  storedMaskKept_ = false;
  rejectedMaskName_.clear();
  // Completion changes the client's tree in place and writes its "Error" attribute from
  // maskRejected_, which is why the flags are cleared above. The analyzer and the saved file then
  // both get the completed tree.
  BuildCapabilities(mask);
  CreateAnalyzer(mask, imageInfo);
  SaveMaskIfChanged(mask);
  // The host keeps its own copy, made by serialising and parsing again, so mask stays with the
  // caller. If no text comes back, the host holds no current configuration and FilterAlarms lets
  // all incidents through.
  char* text = mask->XmlToString();
  ReplaceCurrentConfig(text != nullptr ? ImportXMLNode(text) : nullptr);
  DeleteXMLBuffer(text);
  validationPending_ = true;
  validationSetSeconds_ = NowSeconds();
  return true;
}

void ImageProc::Analyze(const unsigned char* pixels, IXML_Node* imageInfo) {
  // The oldest list is freed before its pointer is overwritten, then the current one moves down
  // and a new one takes its place. Another order would leak a list or free the one just moved.
  FreeCListMesures(previousMeasures_);
  previousMeasures_ = currentMeasures_;
  currentMeasures_ = CreateCListMesures(nullptr);
  // Without image info the date-time of the last frame that had it, or the one taken in Init,
  // stays in place.
  if (imageInfo != nullptr) {
    dateTime_.year = imageInfo->GetAttributeInt("year");
    dateTime_.month = imageInfo->GetAttributeInt("month");
    dateTime_.day = imageInfo->GetAttributeInt("day");
    dateTime_.hour = imageInfo->GetAttributeInt("hour");
    dateTime_.minute = imageInfo->GetAttributeInt("minute");
    dateTime_.second = imageInfo->GetAttributeInt("second");
    dateTime_.millisecond = imageInfo->GetAttributeInt("mSec");
  }
  if (analyzer_ != nullptr) {
    IXML_Node* measures = CreateXMLNode("ListMeasures", nullptr);
    // Simulated measures go in ahead of the call so that the analyzer sees them with this frame.
    // The list is then freed and cleared, so each one is delivered once; while there is no
    // analyzer, they stay queued.
    if (simulation_ != nullptr) {
      AppendMeasures(simulation_, measures);
      FreeCListMesures(simulation_);
      simulation_ = nullptr;
    }
    Dai2ProcessImage(analyzer_, pixels, imageInfo, measures);
    Dai2ExportMeasures(analyzer_, measures);
    // The mode is worked out afresh for each frame: one "IPMode" measure with value 1 sets it, and
    // a frame without one puts it back to 0.
    int initMode = 0;
    for (int i = 0; i < measures->GetNbChilds(); ++i) {
      IXML_Node* measure = measures->GetChild(i);
      if (Is(measure->GetAttributeStringRef("Type"), "IPMode") && measure->GetAttributeInt("Value") == 1) initMode = 1;
    }
    initMode_ = initMode;
    DeleteXMLNode(measures);
  }
  // Whole seconds are compared: a mask accepted at second 100 is still pending at 109 (difference
  // 9) and is validated by the first frame from 110 on (difference 10).
  if (validationPending_ && NowSeconds() - validationSetSeconds_ > 9) {
    ValidateMask();
    validationPending_ = false;
  }
}

void ImageProc::ListAlarms(IXML_Node* element) {
  if (analyzer_ == nullptr) return;
  Dai2ExportIncidents(analyzer_, element);
  // The filter goes over all children of element, so incidents that were there before the export
  // are checked as well.
  FilterAlarms(element);
}

void ImageProc::FilterAlarms(IXML_Node* element) {
  if (currentConfig_ == nullptr || element == nullptr || element->GetNbChilds() == 0) return;
  IXML_Node* lanes = currentConfig_->GetChildByName("Lanes");
  if (lanes == nullptr) return;
  // The index moves on only when the incident stays. If the second of three is deleted, the third
  // moves to index 1 and is looked at next; stepping on would miss it.
  for (int i = 0; i < element->GetNbChilds();) {
    IXML_Node* incident = element->GetChild(i);
    const char* type = incident->GetAttributeStringRef("type");
    if (IsDisabled(lanes, incident->GetAttributeInt("LaneId"), type)) {
      element->DeleteChild(i);
    } else {
      ++i;
    }
  }
}

void ImageProc::BuildOsd(IXML_Node* element) {
  if (analyzer_ != nullptr) Dai2GetOverlayTexts(analyzer_, element, 0, nullptr);
}

void ImageProc::ReInit() {
  if (analyzer_ != nullptr) Dai2ReInit(analyzer_);
}

void ImageProc::DestroyAnalyzer() {
  if (analyzer_ == nullptr) return;
  Dai2Destroy(analyzer_);
  analyzer_ = nullptr;
}

void ImageProc::AppendMeasures(MesuresDll::CListMesures* list, IXML_Node* element) {
  if (list == nullptr || element == nullptr) return;
  const int count = list->GetNbMeasures();
  for (int i = 0; i < count; ++i) {
    // GetMeasure hands over an object that this loop must delete; the unique_ptr does so on each
    // pass. The attributes are set on the child before the measure goes away.
    std::unique_ptr<MesuresDll::CMesure> measure(list->GetMeasure(i));
    if (!measure) continue;
    IXML_Node* child = CreateXMLNode("ListMeasures", nullptr);
    child->SetAttribute("Type", measure->GetType());
    child->SetAttribute("SubType", measure->GetSubType());
    child->SetAttribute("LaneId", measure->GetLaneId());
    child->SetAttribute("SubLaneId", measure->GetSubLaneId());
    // The value is cut to an integer, so its fraction does not reach the XML.
    child->SetAttribute("Value", TruncToInt(measure->GetValue()));
    element->AddChild(child);
  }
}

std::string ImageProc::GetTuningPath() const { return historyPrefix_ + kParkingTuningFile; }

int ImageProc::ApplyModuleTuning(IXML_Node* pars) {
  if (pars == nullptr) return 0;
  const char* module = pars->GetAttributeStringRef("Module");
  const char* fileName = pars->GetAttributeStringRef("FileName");
  if (module == nullptr || fileName == nullptr || historyPrefix_.empty()) return 0;
  // A client names the module's own tuning file (as the module reports it, or by its base name); the file
  // written is always that one.
  const std::string own = GetTuningPath();
  // Three spellings are accepted. For a source "cam1" they are the full path,
  // "cam1_IP_Parking.xml" and plain "IP_Parking.xml". A client can't choose another file, since
  // own is what gets opened below.
  if (own != fileName && std::strcmp(BaseName(own.c_str()), fileName) != 0 &&
      std::strcmp(kParkingTuningFile, fileName) != 0) {
    LogEvent(kSourceFile, 1, "system", -1, "OEM", LogTypeError, 632, "Tuning file refused - %s", fileName);
    return 0;
  }
  std::unique_ptr<IConfigParametersXML> parameters(CreateConfigParametersXML(module, own.c_str()));
  if (!parameters) return 0;
  int count = 0;
  for (int i = 0; i < pars->GetNbChilds(); ++i) {
    IXML_Node* par = pars->GetChild(i);
    const char* name = par->GetAttributeStringRef("Var");
    const char* value = par->GetAttributeStringRef("Val");
    // An incomplete "Par" is skipped and not counted, and the others are still applied.
    if (name == nullptr || value == nullptr) continue;
    if (parameters->setParameter(name, value) != 0) ++count;
  }
  // The file is written once after all parameters, and not at all when none was accepted.
  if (count > 0) parameters->writeParameters();
  return count;
}

// The caller owns the returned element.
IXML_Node* ImageProc::BuildTuning() {
  IXML_Node* tuning = CreateXMLNode("Tuning", nullptr);
  if (analyzer_ != nullptr && tuning != nullptr) Dai2GetTuning(analyzer_, tuning);
  return tuning;
}

void ImageProc::AddSimulatedMeasure(MesuresDll::CMesure* measure) {
  if (measure == nullptr) return;
  // The list is created on first use and collects measures until Analyze hands them over, so a
  // null simulation_ means that nothing is queued.
  if (simulation_ == nullptr) simulation_ = CreateCListMesures(nullptr);
  if (simulation_ != nullptr) simulation_->CumulMeasure(measure);
}

// Both names must come from the same row: "STOP_F" with "StopF" matches, "STOP_F" with "StopC"
// does not. Null on either side gives false.
bool ImageProc::IncidentTypeMap(const char* analyzerType, const char* maskType) {
  for (const auto& pair : kIncidentTypes) {
    if (Is(analyzerType, pair[0]) && Is(maskType, pair[1])) return true;
  }
  return false;
}
