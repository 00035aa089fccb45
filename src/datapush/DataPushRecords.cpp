// Record encoders and decoders, field by field.
#include "datapush/DataPushRecords.h"

#include <algorithm>
#include <cstring>

namespace {

// Converts the capture structs to byte records and back, with every field at a fixed offset.
// Integers are little-endian on any host (300 is stored as 2C 01 00 00), floats travel as their
// bit pattern through the integer helpers, and texts fill fixed-width fields. Encoders start from
// a zeroed vector, so gaps and unused text bytes stay 0. The helpers check no bounds: decoders
// test the size first, and the offsets of an encoder and its decoder must change together.
void PutI32(std::vector<uint8_t>* b, size_t at, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) (*b)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit. FF FF FF FF gives -1.
int32_t GetI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The bits are copied with memcpy because reading a float through an integer pointer is undefined.
// 1.0 is stored as 00 00 80 3F.
void PutFloat(std::vector<uint8_t>* b, size_t at, float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  PutI32(b, at, static_cast<int32_t>(bits));
}

float GetFloat(const uint8_t* p) {
  const uint32_t bits = static_cast<uint32_t>(GetI32(p));
  float value = 0.0f;
  std::memcpy(&value, &bits, 4);
  return value;
}

// Longer text is cut to the field width in bytes. No terminator is written: shorter text ends at
// the zero fill, and text that fills the field has none.
void PutText(std::vector<uint8_t>* b, size_t at, size_t field, const std::string& text) {
  std::memcpy(b->data() + at, text.data(), std::min(field, text.size()));
}

// Stops at the first zero byte or at the end of the field, so a completely filled field is read
// back whole without running into the next one.
std::string GetText(const uint8_t* p, size_t field) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), field));
}

}  // namespace

// The fields run without gaps and the last one ends at byte 188, so the record size must not be
// smaller than that.
std::vector<uint8_t> EncodeIncidentRecord(const IncidentFields& f) {
  std::vector<uint8_t> b(kIncidentRecordSize, 0);
  PutI32(&b, 0, f.lane);
  PutI32(&b, 4, f.type);
  PutI32(&b, 8, f.begin ? 1 : 0);
  PutI32(&b, 12, f.category);
  PutI32(&b, 16, f.column);
  PutI32(&b, 20, f.line);
  PutFloat(&b, 24, f.position);
  PutText(&b, 28, 32, f.eventTime);
  PutText(&b, 60, 32, f.startTime);
  // A begin record leaves this field zero, which decodes as an empty stop time.
  if (!f.begin) PutText(&b, 92, 32, f.stopTime);
  PutText(&b, 124, 32, f.deviceName);
  PutText(&b, 156, 32, f.preset);
  return b;
}

bool DecodeIncidentRecord(const uint8_t* p, size_t size, IncidentFields* f) {
  // The fixed offsets below are valid only for this exact size; on a mismatch the caller's struct
  // is left untouched.
  if (p == nullptr || size != kIncidentRecordSize) return false;
  f->lane = GetI32(p);
  f->type = GetI32(p + 4);
  f->begin = GetI32(p + 8) != 0;
  f->category = GetI32(p + 12);
  f->column = GetI32(p + 16);
  f->line = GetI32(p + 20);
  f->position = GetFloat(p + 24);
  f->eventTime = GetText(p + 28, 32);
  f->startTime = GetText(p + 60, 32);
  f->stopTime = GetText(p + 92, 32);
  f->deviceName = GetText(p + 124, 32);
  f->preset = GetText(p + 156, 32);
  return true;
}

std::vector<uint8_t> EncodeInfoRecord(const InfoFields& f) {
  std::vector<uint8_t> b(kInfoRecordSize, 0);
  PutText(&b, 0, 32, f.deviceName);
  PutText(&b, 32, 256, f.cameraName);
  PutText(&b, 288, 64, f.firmware);
  PutText(&b, 352, 32, f.product);
  PutText(&b, 384, 128, f.options);
  PutText(&b, 512, 32, f.softwareVersion);
  // Bytes 544 to 547 stay zero: the software version ends at 544, but this field starts at 548 in
  // both encoder and decoder.
  PutText(&b, 548, 64, f.cpuModel);
  PutI32(&b, 612, f.ramMB);
  PutI32(&b, 616, f.freeFlashMB);
  PutI32(&b, 620, f.freeSdMB);
  PutText(&b, 624, 16, f.macAddress);
  PutText(&b, 640, 32, f.captureTime);
  return b;
}

bool DecodeInfoRecord(const uint8_t* p, size_t size, InfoFields* f) {
  if (p == nullptr || size != kInfoRecordSize) return false;
  f->deviceName = GetText(p, 32);
  f->cameraName = GetText(p + 32, 256);
  f->firmware = GetText(p + 288, 64);
  f->product = GetText(p + 352, 32);
  f->options = GetText(p + 384, 128);
  f->softwareVersion = GetText(p + 512, 32);
  f->cpuModel = GetText(p + 548, 64);
  f->ramMB = GetI32(p + 612);
  f->freeFlashMB = GetI32(p + 616);
  f->freeSdMB = GetI32(p + 620);
  f->macAddress = GetText(p + 624, 16);
  f->captureTime = GetText(p + 640, 32);
  return true;
}

// Several ranges are left zero, such as bytes 8 to 23, 52 to 63 and 96 to 127. Fields therefore
// cannot be placed by adding up the widths before them.
std::vector<uint8_t> EncodeStatusRecord(const StatusFields& f) {
  std::vector<uint8_t> b(kStatusRecordSize, 0);
  PutI32(&b, 0, f.cameraInactive ? 1 : 0);
  PutI32(&b, 4, f.cameraInit ? 1 : 0);
  PutI32(&b, 24, f.cpuLoad);
  PutI32(&b, 28, f.cpuMax);
  // These two slots hold a constant -1 that comes from no field, and DecodeStatusRecord skips
  // them.
  PutI32(&b, 32, -1);
  PutI32(&b, 36, -1);
  PutI32(&b, 40, f.ramPercent);
  PutI32(&b, 44, f.flashPercent);
  PutI32(&b, 48, f.sdPercent);
  PutI32(&b, 64, f.clipCount);
  PutI32(&b, 68, f.instanceState);
  PutI32(&b, 72, f.liveCount);
  PutI32(&b, 76, f.hardwareUptime);
  PutI32(&b, 80, f.softwareUptime);
  PutI32(&b, 84, f.failsafe);
  PutI32(&b, 88, f.night ? 1 : 0);
  PutFloat(&b, 92, f.fps);
  PutText(&b, 128, 32, f.deviceName);
  PutText(&b, 160, 32, f.preset);
  // Four zero bytes separate this text from the preset, which ends at 192, and four more follow it
  // before the capture time at 232.
  PutText(&b, 196, 32, f.ptzState);
  PutText(&b, 232, 32, f.captureTime);
  return b;
}

bool DecodeStatusRecord(const uint8_t* p, size_t size, StatusFields* f) {
  if (p == nullptr || size != kStatusRecordSize) return false;
  f->cameraInactive = GetI32(p) != 0;
  f->cameraInit = GetI32(p + 4) != 0;
  f->cpuLoad = GetI32(p + 24);
  f->cpuMax = GetI32(p + 28);
  f->ramPercent = GetI32(p + 40);
  f->flashPercent = GetI32(p + 44);
  f->sdPercent = GetI32(p + 48);
  f->clipCount = GetI32(p + 64);
  f->instanceState = GetI32(p + 68);
  f->liveCount = GetI32(p + 72);
  f->hardwareUptime = GetI32(p + 76);
  f->softwareUptime = GetI32(p + 80);
  f->failsafe = GetI32(p + 84);
  f->night = GetI32(p + 88) != 0;
  f->fps = GetFloat(p + 92);
  f->deviceName = GetText(p + 128, 32);
  f->preset = GetText(p + 160, 32);
  f->ptzState = GetText(p + 196, 32);
  f->captureTime = GetText(p + 232, 32);
  return true;
}

// laneCount must equal the number of EncodeMeasureLane entries the caller appends, because the
// decoder finds the lanes by it.
std::vector<uint8_t> EncodeMeasureHeader(const MeasureFields& f, int32_t laneCount) {
  std::vector<uint8_t> b(kMeasureHeaderSize, 0);
  PutText(&b, 0, 32, f.time);
  PutText(&b, 32, 32, f.deviceName);
  // One byte less than the 32 the decoder reads, so byte 95 stays zero and the preset is always
  // terminated.
  PutText(&b, 64, 31, f.preset);
  PutI32(&b, 96, f.periodMs);
  PutI32(&b, 100, f.los);
  PutI32(&b, 104, f.failsafe);
  PutI32(&b, 108, laneCount);
  return b;
}

// Value i sits at byte 4 * i, from the lane id at 0 to speedM at 40, in the order of the measure
// capture's attribute list.
std::vector<uint8_t> EncodeMeasureLane(const MeasureLane& lane) {
  std::vector<uint8_t> b(kMeasureEntrySize, 0);
  for (size_t i = 0; i < 11; ++i) PutI32(&b, 4 * i, lane.values[i]);
  return b;
}

// Only a minimum size is required, since the length varies with the lanes; a header alone is a
// valid record.
bool DecodeMeasureRecord(const uint8_t* p, size_t size, MeasureFields* f) {
  if (p == nullptr || size < kMeasureHeaderSize) return false;
  f->time = GetText(p, 32);
  f->deviceName = GetText(p + 32, 32);
  f->preset = GetText(p + 64, 32);
  f->periodMs = GetI32(p + 96);
  f->los = GetI32(p + 100);
  f->failsafe = GetI32(p + 104);
  // A zero or negative count gives no lanes. A count of 5 with room for two entries gives two
  // lanes and still returns true, so readers should go by the size of lanes.
  const int32_t count = GetI32(p + 108);
  // Cleared so that a struct used for several records does not keep the lanes of the one before.
  f->lanes.clear();
  // Entries beyond the end of the record are not read, whatever the count says.
  for (int32_t i = 0; i < count && kMeasureHeaderSize + (static_cast<size_t>(i) + 1) * kMeasureEntrySize <= size; ++i) {
    MeasureLane lane;
    for (size_t v = 0; v < 11; ++v) lane.values[v] = GetI32(p + kMeasureHeaderSize + i * kMeasureEntrySize + 4 * v);
    f->lanes.push_back(lane);
  }
  return true;
}
