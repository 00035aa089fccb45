// The detection module's tuning: the operator's keys of "IP_Parking.xml" combined with the built-in preset
// row of the camera type and variant. ReadParkingTuning reads it and completes the file with missing keys.
#pragma once

#include <cstdint>

class IConfigParametersXML;
struct ConfigAlarm;

struct TrackingTuning {
  int32_t slCorrSuivi;
  int32_t slNbSuivi;
  int32_t slEcTypeSuivi;
  int32_t txEchSuivi;
  int32_t offsetSuivi;
};

struct HistoryTuning {
  int32_t histMinAgeSec;
  int32_t histMaxAgeDays;
  bool saveHistorique;
  int32_t FormesTimeCheckSec;
};

struct StopTuning {
  int32_t slOccultContinueSec;
  int32_t slOccultCumulSec;
  int32_t slEcTypeRef;
  int32_t slEcTypeDet;
  int32_t CorrRef;
  int32_t CorrDet;
  int32_t surfMinStopM2;
  int32_t updatePeriodFrames;
  int32_t slArretSec;
  bool useInterlace;
  bool useSuperpo;
  bool warningMgt;
  bool useStabFilter;
  int32_t stabPeriodSec;
  int32_t slRefStab;
  int32_t maxStopLengthSec;
  bool useCongestion;
};

struct DetectionTuning {
  TrackingTuning tracking;
  HistoryTuning history;
  StopTuning stop;
  int32_t typeFlu;
  int32_t typeCng;
  int32_t slArretFLU;  // free-flow stop threshold (s), set per lane
  int32_t slArretCNG;  // congestion stop threshold (s), set per lane
  int32_t timeOutInitSec;
  int32_t gridRowSpacing;
  int32_t gridColumnSpacing;
  int32_t remanenceIncSec;
  int32_t inhibAfterIncSec;
  bool unusedFlag1;
  bool unusedFlag2;
  bool analysisFlag;
  bool SuiviLent;
  bool enableBoundingBox;
};

struct ParkingTuning {
  int32_t CameraType;
  bool ParkingViolationIncident;
  bool StopCIncident;
  bool activate;
  bool ShowDebug;
  DetectionTuning detection;
};

// The tuning file's name below the module's root path, and the module name written into a new file.
constexpr const char* kParkingTuningFile = "IP_Parking.xml";
constexpr const char* kParkingModuleName = "IP_Parking";

// Opens rootPath + "IP_Parking.xml" and reads the tuning with the preset row of the variant (the lane's
// parking-violation sensitivity, 0..2; other values are taken as the nearest). With out: fills it, deletes
// the set (saving the file when keys were added) and returns null. Without: returns the set, which the
// caller deletes. Null when the set cannot be opened.
IConfigParametersXML* ReadParkingTuning(const char* rootPath, ParkingTuning* out, int variant);

// Writes the record's ShowDebug into the file; 1 when saved.
int SaveShowDebug(const char* rootPath, const ParkingTuning* tuning);

// The tuning's alarm list (read with variant 1): fills at most capacity pairs and count; returns the
// number of alarms, 0 when the file cannot be opened.
int ParkingListAlarms(const char* rootPath, int capacity, int* count, ConfigAlarm* alarms);
