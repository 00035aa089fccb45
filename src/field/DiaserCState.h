// Station data of the counting Diaser channel: 16 counter slots with their setting texts, the lanes of the
// latest configuration with their presence states, and the fault flags. Every member takes the one state
// mutex; the router's thread (SetLanes), the presence caller and the station's processing thread share it.
//
// Settings file (GetDiaserConfigPath, replaced whole through ReplaceFileContents on every change): 16 lines in
// slot order, each one setting text and "\n":
//   NN*           slot NN (two hex digits 00-0F) does not count
//   NNALL         slot NN counts lane LL (two decimal digits) by presence time
//   NNBcL1L2...   slot NN counts ends of presence on c (one decimal digit) lanes, each two decimal digits
// Reading stops at the end of the file or at an empty line; a line that is not a valid setting is skipped.
#pragma once
#include <mutex>
#include <string>
#include <vector>

class IXML_Node;

struct DiaserCLane {
  int laneId = 0;
  int presence = 0;
  int cameraHeight = 0;
  int vehicleHeight = 14;
  int vehicleLength = 60;
  int laneLengthDm = 0;
  int loopDistance = 200;
  int magneticLoopLength = 10;
  float loopFactor = 0;
  // False when the loop factor cannot be formed (camera height 0, zero divisor) or is not positive.
  bool counts = false;
};

struct DiaserCCounterSlot {
  char kind = '*';
  int laneId = 0;
  int accumulator = 0;
  std::vector<int> laneIds;
  int counter = 0;
};

class DiaserCState {
 public:
  static constexpr int kSlots = 16;
  enum SetResult { kStored = 0, kUnknownKind = 1, kWrongLength = 2, kNoSuchSlot = 3 };

  DiaserCState();
  // Applies one setting text and saves the file when it was stored.
  int SetCounterSlot(const std::string& text);
  std::string GetSettingText(int slot);
  // Writes the 16 setting texts; false when the file could not be replaced.
  bool Save();
  // Applies the lines of the settings file, when there is one.
  void Load();
  // Lanes of a "Lanes" element; cameraHeight from the configuration's "Geometry" (-1 when it had none).
  void SetLanes(IXML_Node* lanes, int cameraHeight);
  // "fspresence" and "state" attributes of the element; statusCode bits 0 to 3 are faults.
  void UpdatePresence(IXML_Node* element, int statusCode);
  void UpdatePresence(const std::string& fspresence, const std::string& state, int statusCode);
  // The lanes text of a Diaser station: the counting station keeps none, so "0" (no lanes) whatever lanes the
  // configuration gave it; the lanes it counts are read with HasLane.
  std::string GetLanesText() const { return "0"; }
  // "10" and per slot "%.2X" of its counter, "**" for a slot that does not count.
  std::string GetCountersText();
  std::string GetFaultText();
  bool HasLane(int laneId);
  // Loop factor of the lane at that position, 0 when there is none.
  float LoopFactor(size_t index);

 private:
  bool SaveLocked();
  int SetCounterSlotLocked(const std::string& text, bool save);
  bool HasLaneLocked(int laneId) const;

  std::mutex mutex_;
  std::vector<DiaserCLane> lanes_;
  std::string settings_[kSlots];
  DiaserCCounterSlot slots_[kSlots];
  int faultFlags_ = -1;
  std::string fspresence_;
};
