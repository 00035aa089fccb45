// Latest lane data and analysis state of the PRT service: the configured lanes, their packed records, the state
// code, the first measure value and a change counter. Every member takes the state's mutex; the router's thread
// (SetLanes), the measure and state callers and the service thread share it.
//
// Lane records, in configuration order: a loop lane is 6 bytes (id, 0, A + 2 x B as one byte or A's low byte
// when A is negative, C, D as 16 bits big-endian); a queue lane 8 bytes (id, 1, X, Y, Z as 16 bits big-endian).
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class IXML_Node;

class PrtState {
 public:
  // Lane data that still fit a 512-byte answer with its 3 header and 2 CRC bytes.
  static constexpr size_t kMaxLaneData = 507;

  // Lanes of a "Lanes" element: "LOOP" and "QUEUE" lanes in order, as many as their records fit kMaxLaneData.
  void SetLanes(IXML_Node* lanes);
  // Comma-separated integers: the first measure value, then A, B, C, D per loop lane and X, Y, Z per queue
  // lane. Lanes past the end of the list get no record.
  void UpdateMeasures(IXML_Node* element);
  void UpdateMeasuresText(const char* text);
  // "value" of a State element: "Running" 0, "Not running" 1, "Starting" 2, anything else 0.
  void UpdateState(IXML_Node* element);
  void UpdateStateText(const char* value);
  // Answer bytes before the CRC.
  std::string OutputsAnswer();
  std::string StateAnswer();
  size_t LaneCount();

 private:
  std::mutex mutex_;
  std::vector<int> laneIds_;
  std::vector<int> laneKinds_;  // 0 loop, 1 queue
  std::string laneData_;
  int stateCode_ = -1;
  int firstValue_ = -1;
  int changes_ = 0;
};

// CRC-16 with the reflected polynomial 0x8408, initial value 0, no final XOR; 0 for no bytes.
uint16_t PrtCrc16(const uint8_t* bytes, size_t count);
// The bytes followed by their CRC, most significant byte first.
std::string WithPrtCrc(const std::string& bytes);
