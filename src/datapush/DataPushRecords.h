// DataPushRecords: the fixed-size records that capture objects store in channel buffers and payload builders
// read back. Encoders fill every field explicitly; decoders refuse a record of the wrong size.
//
// All integers are 32-bit little-endian (signed unless noted), floats IEEE single precision little-endian; texts
// are fixed fields padded with NUL (a text as long as its field has no terminator). Fields not listed are 0.
//
// Incident record, 188 bytes:
//     0 lane, 4 type code, 8 begin flag (1 begin, 0 end), 12 category (1 Record, 2 Aid), 16 column (x),
//    20 line (y), 24 position (float), 28 char[32] event time, 60 char[32] start time,
//    92 char[32] stop time (end records only), 124 char[32] device name, 156 char[32] PTZ preset.
//    Times are "YYYY-MM-DDThh:mm:ss.mmmZ" (empty when the message had none).
// Info record, 672 bytes:
//     0 char[32] device name, 32 char[256] camera name (Latin-1), 288 char[64] firmware, 352 char[32] product,
//   384 char[128] options, 512 char[32] software version, 548 char[64] CPU model, 612 RAM MB, 616 free flash MB,
//   620 free SD MB, 624 char[16] MAC address, 640 char[32] capture time "YYYY/MM/DD hh:mm:ss.mmm" (UTC).
// Status record, 264 bytes:
//     0 camera inactive, 4 camera init, 24 CPU load %, 28 CPU max %, 32 -1, 36 -1, 40 RAM %, 44 flash %, 48 SD %,
//    64 clip count, 68 analysis instance state, 72 live count (0 in records written before it was kept),
//    76 hardware uptime s, 80 software uptime s, 84 failsafe mask, 88 night, 92 fps (float),
//   128 char[32] device name, 160 char[32] PTZ preset, 196 char[32] PTZ state text, 232 char[32] capture time.
// Measure record: a 112-byte header then one 44-byte entry per lane (an individual measure has one):
//     0 char[32] measure time "YYYY-MM-DDThh:mm:ss.000", 32 char[32] device name, 64 char[32] PTZ preset,
//    96 period ms (0 for individual measures), 100 LOS, 104 failsafe, 108 lane count;
//   entry: eleven ints Id, C1, C2, C3, C4, C5, Speed, Occupancy, Headway, LOS, speedM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kIncidentRecordSize = 188;
constexpr size_t kInfoRecordSize = 672;
constexpr size_t kStatusRecordSize = 264;

struct IncidentFields {
  int32_t lane = 0;
  int32_t type = 0;
  bool begin = false;
  int32_t category = 0;
  int32_t column = 0;
  int32_t line = 0;
  float position = 0.0f;
  std::string eventTime;
  std::string startTime;
  std::string stopTime;
  std::string deviceName;
  std::string preset;
};

struct InfoFields {
  std::string deviceName;
  std::string cameraName;
  std::string firmware;
  std::string product;
  std::string options;
  std::string softwareVersion;
  std::string cpuModel;
  int32_t ramMB = 0;
  int32_t freeFlashMB = 0;
  int32_t freeSdMB = 0;
  std::string macAddress;
  std::string captureTime;
};

struct StatusFields {
  bool cameraInactive = false;
  bool cameraInit = false;
  int32_t cpuLoad = 0;
  int32_t cpuMax = 0;
  int32_t ramPercent = 0;
  int32_t flashPercent = 0;
  int32_t sdPercent = 0;
  int32_t clipCount = 0;
  int32_t instanceState = 0;
  int32_t liveCount = 0;
  int32_t hardwareUptime = 0;
  int32_t softwareUptime = 0;
  int32_t failsafe = 0;
  bool night = false;
  float fps = -1.0f;
  std::string deviceName;
  std::string preset;
  std::string ptzState;
  std::string captureTime;
};

constexpr size_t kMeasureHeaderSize = 112;
constexpr size_t kMeasureEntrySize = 44;

struct MeasureLane {
  int32_t values[11] = {};  // Id, C1, C2, C3, C4, C5, Speed, Occupancy, Headway, LOS, speedM
};

struct MeasureFields {
  std::string time;
  std::string deviceName;
  std::string preset;
  int32_t periodMs = 0;
  int32_t los = 0;
  int32_t failsafe = 0;
  std::vector<MeasureLane> lanes;
};

std::vector<uint8_t> EncodeMeasureHeader(const MeasureFields& fields, int32_t laneCount);
std::vector<uint8_t> EncodeMeasureLane(const MeasureLane& lane);
// Reads the header and the entries that lie within the record; false when the header is missing.
bool DecodeMeasureRecord(const uint8_t* bytes, size_t size, MeasureFields* fields);

std::vector<uint8_t> EncodeIncidentRecord(const IncidentFields& fields);
bool DecodeIncidentRecord(const uint8_t* bytes, size_t size, IncidentFields* fields);
std::vector<uint8_t> EncodeInfoRecord(const InfoFields& fields);
bool DecodeInfoRecord(const uint8_t* bytes, size_t size, InfoFields* fields);
std::vector<uint8_t> EncodeStatusRecord(const StatusFields& fields);
bool DecodeStatusRecord(const uint8_t* bytes, size_t size, StatusFields* fields);
