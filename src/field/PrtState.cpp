/*
 * Turns lane configuration, measure lists and state texts into the packed bytes of the PRT
 * answers. SetLanes fixes the order and kind of the lanes, and each measure update walks that
 * order to consume its values and rebuild the records. The answer methods only prepend their
 * header to what was stored. Parsing is done before the mutex is taken, which keeps the lock short
 * for the service thread.
 */
#include "field/PrtState.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/IXML_Node.h"

namespace {
// Holds the CRC step for each byte value, computed once by 8 shifts. Entry 1 comes out as 0x1189,
// so the single byte 01 gets the CRC bytes 11 89.
struct CrcTable {
  uint16_t entries[256];
  CrcTable() {
    for (int i = 0; i < 256; ++i) {
      uint16_t value = static_cast<uint16_t>(i);
      for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? static_cast<uint16_t>((value >> 1) ^ 0x8408) : value >> 1;
      entries[i] = value;
    }
  }
};
const CrcTable kCrcTable;

constexpr size_t kLoopRecord = 6;
constexpr size_t kQueueRecord = 8;

void Put16(std::string* out, int value) {
  *out += static_cast<char>((value >> 8) & 0xFF);
  *out += static_cast<char>(value & 0xFF);
}

// Reads up to the first thing that is not a number and keeps what came before: "5, 7,x" gives 5
// and 7. Null text gives an empty list.
std::vector<int> ParseIntegers(const char* text) {
  std::vector<int> values;
  if (text == nullptr) return values;
  const char* p = text;
  while (*p != '\0') {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old value would end the parsing.
    errno = 0;
    long v = std::strtol(p, &end, 10);
    if (end == p || errno != 0) break;
    values.push_back(static_cast<int>(v));
    p = end;
    while (*p == ' ') ++p;
    if (*p != ',') break;
    ++p;
  }
  return values;
}
}  // namespace

uint16_t PrtCrc16(const uint8_t* bytes, size_t count) {
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable.entries[(crc ^ bytes[i]) & 0xFF]);
  return crc;
}

std::string WithPrtCrc(const std::string& bytes) {
  uint16_t crc = PrtCrc16(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::string out = bytes;
  out += static_cast<char>(crc >> 8);
  out += static_cast<char>(crc & 0xFF);
  return out;
}

void PrtState::SetLanes(IXML_Node* lanes) {
  std::vector<int> ids, kinds;
  size_t size = 0;
  for (int i = 0; lanes != nullptr && i < lanes->GetNbChilds(); ++i) {
    IXML_Node* child = lanes->GetChild(i);
    if (child == nullptr || child->GetNameRef() == nullptr || std::strcmp(child->GetNameRef(), "Lane") != 0) continue;
    const char* type = child->GetAttributeStringRef("LaneType");
    if (type == nullptr) continue;
    int kind = std::strcmp(type, "LOOP") == 0 ? 0 : std::strcmp(type, "QUEUE") == 0 ? 1 : -1;
    if (kind < 0) continue;
    size_t record = kind == 0 ? kLoopRecord : kQueueRecord;
    // 84 loop lanes take 504 bytes and an 85th would need 510, so the list ends there. Later lanes
    // are dropped too, even shorter ones, which keeps the order unbroken.
    if (size + record > kMaxLaneData) break;  // the answer must fit its datagram
    size += record;
    ids.push_back(child->GetAttributeInt("LaneId"));
    kinds.push_back(kind);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  laneIds_.swap(ids);
  laneKinds_.swap(kinds);
}

void PrtState::UpdateMeasures(IXML_Node* element) {
  if (element == nullptr) return;
  char* text = element->GetText();
  UpdateMeasuresText(text);
  // GetText hands over a new[] buffer that is freed here; a null one passes through both calls
  // harmlessly.
  delete[] text;
}

void PrtState::UpdateMeasuresText(const char* text) {
  std::vector<int> values = ParseIntegers(text);
  if (values.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::string records;
  // Index 0 is the first measure value, so lane values start at 1.
  size_t at = 1;
  for (size_t lane = 0; lane < laneIds_.size(); ++lane) {
    char id = static_cast<char>(laneIds_[lane] & 0xFF);
    if (laneKinds_[lane] == 0) {
      if (at + 4 > values.size()) break;
      int a = values[at], b = values[at + 1], c = values[at + 2], d = values[at + 3];
      records += id;
      records += '\0';
      // With lane id 3 and "7,10,4,50,300" this byte is 10 + 2 * 4 = 18, and the record is 03 00
      // 12 32 01 2C.
      records += static_cast<char>(a < 0 ? (a & 0xFF) : ((a + 2 * b) & 0xFF));
      records += static_cast<char>(c & 0xFF);
      Put16(&records, d);
      at += 4;
    } else {
      if (at + 3 > values.size()) break;
      records += id;
      records += '\x01';
      Put16(&records, values[at]);
      Put16(&records, values[at + 1]);
      Put16(&records, values[at + 2]);
      at += 3;
    }
  }
  // Only a new first value counts as a change; different lane values alone leave the counter as it
  // is.
  if (values[0] != firstValue_) {
    firstValue_ = values[0];
    ++changes_;
  }
  laneData_ = records;
}

void PrtState::UpdateState(IXML_Node* element) {
  if (element != nullptr) UpdateStateText(element->GetAttributeStringRef("value"));
}

void PrtState::UpdateStateText(const char* value) {
  int code = 0;
  if (value != nullptr && std::strcmp(value, "Not running") == 0) code = 1;
  if (value != nullptr && std::strcmp(value, "Starting") == 0) code = 2;
  std::lock_guard<std::mutex> lock(mutex_);
  // stateCode_ starts at -1, so the first update always counts as a change.
  if (code != stateCode_) {
    stateCode_ = code;
    ++changes_;
  }
}

std::string PrtState::OutputsAnswer() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string answer = "GO";
  // Only the low byte is sent, so the counter a client sees goes from 255 back to 0.
  answer += static_cast<char>(changes_ & 0xFF);
  return answer + laneData_;
}

std::string PrtState::StateAnswer() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string answer = "GS";
  answer += static_cast<char>(stateCode_ & 0xFF);
  answer += static_cast<char>(firstValue_ & 0xFF);
  return answer;
}

size_t PrtState::LaneCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return laneIds_.size();
}
