// The record through which the detection module hands one lane to an image-processing class: lane data
// pointers plus the host callbacks. CheckIPClassInterface accepts only the record's current size and version.
#pragma once

#include <cstdint>

struct Dai2Config;
struct Dai2LaneConfig;
struct GeoCalibration;
struct MasqueSegments;
class IPClass;

namespace MesuresDll {
class CMesure;
}

constexpr int32_t kIPClassInterfaceSize = 100;
constexpr int32_t kIPClassInterfaceVersion = 20040210;
constexpr int32_t kModuleSignature = 3022004;

// The host's callbacks; any of them may be empty except setMeasure, which the module always gives.
struct IPClassCallbacks {
  int (*setAlarm)(void* userData, IPClass* object, const char* name, int a, int b, int c, int d, int64_t time);
  int64_t (*getAlarm)(int a, IPClass* object, int b, int c);
  int (*setMeasure)(void* userData, IPClass* object, MesuresDll::CMesure* measure);
  int (*relay)(int a, int b, int c);
  int (*getIPAdjacence)(void* userData, IPClass* object, int a, int c);
  int (*getLaneAdjacence)(void* userData, int a, int b, int c);
  int (*getImageMethod)(int a, int b, int c, int d, void* e);
  int (*setImageToDoMethod)(int a, int b, const char* imageName, int d);
  int (*setImageMethod)(int a, int b, const char* imageName, int d, void* e);
};

// The camera record: a pointer into the lane's configuration (not read) and the camera number.
struct IPCameraRecord {
  const void* lane;
  int32_t cameraNumber;
};

// Field order is part of the interface. The lane pointers point into the module's configuration record,
// which lives while the lane is being constructed.
struct IPClassInterface {
  int32_t size;
  int32_t version;
  void* userData;
  const char* rootPath;
  int32_t frameRate;
  int32_t laneIndex;
  const GeoCalibration* calibration;
  const Dai2LaneConfig* laneIdentity;  // LaneId, direction code, type code
  const MasqueSegments* segments;
  const int32_t* incidentFlags;
  const Dai2LaneConfig* thresholds;  // StopF threshold, sensitivity, slow-down settings, StopC threshold
  const void* laneData1;
  const void* laneData2;
  const int32_t* flowLines;  // flow-line count, then the entries
  const Dai2Config* configuration;
  const IPCameraRecord* camera;
  IPClassCallbacks callbacks;
};

// 1 for a record of the current size and version; 0 with an event-log row otherwise.
int CheckIPClassInterface(const IPClassInterface* record);
// 1 for the module signature value.
int IsModuleSignature(int32_t value);
