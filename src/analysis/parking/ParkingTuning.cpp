/*
 * Builds one ParkingTuning from two sources: the preset row picked by camera type and variant,
 * then the keys of the parameter set laid over it. The general keys are read first, because
 * CameraType selects the row and the two incident switches decide whether the detection part is
 * read at all. ReadParkingTuning either copies the result out and deletes the set, or hands the
 * open set to its caller, which is how ParkingListAlarms reaches the alarms bound during the read.
 */
#include "analysis/parking/ParkingTuning.h"

#include <cstring>
#include <memory>
#include <string>

#include "analysis/common/ProductName.h"
#include "analysis/parking/IConfigParametersXML.h"
#include "analysis/parking/ParkingPresetTable.h"

namespace {

bool IsProduct(const char* name) { return std::strcmp(GetProductName(), name) == 0; }

// The package "Curbwarden" watches no congestion stops.
bool HasStopC() { return !IsProduct("Curbwarden"); }

int DefaultMaxStopLength() { return IsProduct("Curbwarden") || IsProduct("CurbwardenDemo") ? 1800 : 120; }

IConfigParametersXML* OpenSet(const char* rootPath) {
  if (rootPath == nullptr) return nullptr;
  // Joined without a separator, so rootPath must end with its own: "cfg/" gives
  // "cfg/IP_Parking.xml", "cfg" would give "cfgIP_Parking.xml".
  const std::string path = std::string(rootPath) + kParkingTuningFile;
  return CreateConfigParametersXML(kParkingModuleName, path.c_str());
}

void ReadDetection(IConfigParametersXML* set, int variant, ParkingTuning* tuning) {
  DetectionTuning& detection = tuning->detection;
  ParkingPresetTable table;
  table.Fill();
  // Camera type 4 uses the first camera type's middle row whatever the variant.
  const DetectionTuning* row =
      tuning->CameraType == 4 ? table.Get(0, 1) : table.Get(tuning->CameraType, variant);
  // Replaces the whole detection part, so it has to come before the keys below; copied later it
  // would wipe the operator's values. Without a row the part keeps the zeros it was created with.
  if (row != nullptr) detection = *row;

  StopTuning& stop = detection.stop;
  TrackingTuning& tracking = detection.tracking;
  HistoryTuning& history = detection.history;
  int formesTimeCheck = 600;
  set->addParameter("Stop-maxStopLengthSec", 2, DefaultMaxStopLength(), 1, 1800, &stop.maxStopLengthSec);
  set->addParameter("Stop-txEchSuivi", 2, 2, 2, 4, &tracking.txEchSuivi);
  set->addParameter("Stop-offsetSuivi", 2, 2, 2, 4, &tracking.offsetSuivi);
  set->addParameter("enableBoundingBox", 2, false, &detection.enableBoundingBox);
  // Shown to the operator but never applied.
  set->addParameter("Stop-FormesTimeCheckSec", 2, true, 600, 300, 6000, &formesTimeCheck);

  // From here to histMaxAgeDays the values are fixed for every camera type and override whatever
  // the preset row brought.
  detection.typeCng = 3;
  detection.typeFlu = 0;
  // Depends on the key read just above: a txEchSuivi of 2 gives 85, while 3 or 4 gives 60.
  tracking.slCorrSuivi = tracking.txEchSuivi == 2 ? 85 : 60;
  tracking.slEcTypeSuivi = 10;
  tracking.slNbSuivi = 2;
  history.FormesTimeCheckSec = 600;
  stop.updatePeriodFrames = 5;
  history.histMinAgeSec = 30;
  detection.gridRowSpacing = 2;
  detection.analysisFlag = false;
  detection.gridColumnSpacing = 1;
  history.histMaxAgeDays = 7;

  set->addParameter("remanenceIncSec", 2, 60, 1, 360, &detection.remanenceIncSec);
  set->addParameter("inhibAfterIncSec", 2, 60, 1, 360, &detection.inhibAfterIncSec);
  for (int i = 0; i < 4; ++i) set->bindAlarm("ParkingViolationIncident", 0, i);
}

}  // namespace

IConfigParametersXML* ReadParkingTuning(const char* rootPath, ParkingTuning* out, int variant) {
  // Clamped because Get returns null outside the table, which would leave the detection part at
  // zero.
  if (variant < 0) variant = 0;
  if (variant > ParkingPresetTable::kVariants - 1) variant = ParkingPresetTable::kVariants - 1;
  IConfigParametersXML* set = OpenSet(rootPath);
  if (set == nullptr) return nullptr;

  auto tuning = std::make_unique<ParkingTuning>();
  set->addParameter("CameraType", 1, 2, 0, 4, &tuning->CameraType);
  set->addParameter("ParkingViolationIncident", 2, true, &tuning->ParkingViolationIncident);
  tuning->StopCIncident = false;
  if (HasStopC()) set->addParameter("StopCIncident", 2, true, &tuning->StopCIncident);
  set->addParameter("activate", 1, true, &tuning->activate);
  set->addParameter("ShowDebug", 2, false, &tuning->ShowDebug);
  // With both incidents off, no detection key is registered and no alarm is bound.
  if (tuning->ParkingViolationIncident || tuning->StopCIncident) ReadDetection(set, variant, tuning.get());

  if (out == nullptr) return set;
  *out = *tuning;
  DeleteConfigParametersXML(set);
  return nullptr;
}

int SaveShowDebug(const char* rootPath, const ParkingTuning* tuning) {
  if (tuning == nullptr) return 0;
  IConfigParametersXML* set = OpenSet(rootPath);
  if (set == nullptr) return 0;
  // One scratch target for every key registered here; the values read into it are not used.
  bool flag = false;
  set->addParameter("ParkingViolationIncident", 1, true, &flag);
  if (HasStopC()) set->addParameter("StopCIncident", 1, true, &flag);
  set->addParameter("ShowDebug", 2, false, &flag);
  set->setBoolParameter("ShowDebug", tuning->ShowDebug);
  const int saved = set->writeParameters();
  DeleteConfigParametersXML(set);
  return saved;
}

int ParkingListAlarms(const char* rootPath, int capacity, int* count, ConfigAlarm* alarms) {
  IConfigParametersXML* set = ReadParkingTuning(rootPath, nullptr, 1);
  if (set == nullptr) {
    if (count != nullptr) *count = 0;
    return 0;
  }
  const int total = set->getAlarms(capacity, count, alarms);
  DeleteConfigParametersXML(set);
  return total;
}
