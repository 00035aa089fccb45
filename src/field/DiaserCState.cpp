/*
 * Turns setting texts, lane configuration and presence updates into 16 wrapping counters and a
 * fault text. A setting text decides what its slot counts, SetLanes supplies the lanes with their
 * loop factors, and each UpdatePresence call compares the new states with the stored ones and
 * advances the matching slots. The text getters only format what is stored at that moment. Methods
 * ending in Locked expect the caller to hold mutex_, which is not recursive, so they must never be
 * replaced by their public counterparts inside a locked section.
 */
#include "field/DiaserCState.h"

#include <cstdio>
#include <cstring>

#include "field/DiaserFrame.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"
#include "foundation/TextFile.h"

namespace {
// Accumulated presence that makes up one count of an 'A' slot.
constexpr int kAccumulatorStep = 250;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Two decimal digits at text[at]; false when they are not digits.
bool LaneIdAt(const std::string& text, size_t at, int* id) {
  // The bounds test comes first, so a text that ends early is refused before any character is
  // read.
  if (at + 1 >= text.size() || !IsDigit(text[at]) || !IsDigit(text[at + 1])) return false;
  *id = 10 * (text[at] - '0') + (text[at + 1] - '0');
  return true;
}

// Peers know the defaults by their decimal slot numbers ("00*" to "15*"); saved, "10*" to "15*" are refused at
// load and those slots simply keep their defaults.
std::string DefaultSetting(int slot) {
  char text[8];
  snprintf(text, sizeof(text), "%.2d*", slot);
  return text;
}

// The fallback covers a missing settings element, a missing child and a child without "Value"; a
// value that is present is used even when it is 0.
int ChildValue(IXML_Node* settings, const char* name, int fallback) {
  if (settings == nullptr) return fallback;
  IXML_Node* child = settings->GetChildByName(name);
  if (child == nullptr || child->GetAttributeStringRef("Value") == nullptr) return fallback;
  return child->GetAttributeInt("Value");
}
}  // namespace

DiaserCState::DiaserCState() {
  // The slot records already start with kind '*', so texts and records agree before Load is
  // called.
  for (int slot = 0; slot < kSlots; ++slot) settings_[slot] = DefaultSetting(slot);
}

int DiaserCState::SetCounterSlot(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  return SetCounterSlotLocked(text, true);
}

// Everything is parsed into a local record first, so a refused text leaves the slot, its counter
// and the file untouched. For example "03B20507" gives slot 3, kind 'B' and 2 lanes, needs 4 + 2 *
// 2 = 8 characters, and stores lanes 5 and 7.
int DiaserCState::SetCounterSlotLocked(const std::string& text, bool save) {
  if (text.size() < 3) return kWrongLength;
  if (!IsHexDigit(text[0]) || !IsHexDigit(text[1])) return kNoSuchSlot;
  int slot = HexDigitValue(text[0]) * 16 + HexDigitValue(text[1]);
  if (slot >= kSlots) return kNoSuchSlot;
  DiaserCCounterSlot record;
  record.kind = text[2];
  if (record.kind == '*') {
    if (text.size() != 3) return kWrongLength;
  } else if (record.kind == 'A') {
    if (text.size() != 5 || !LaneIdAt(text, 3, &record.laneId)) return kWrongLength;
  } else if (record.kind == 'B') {
    if (text.size() < 4 || !IsDigit(text[3])) return kWrongLength;
    size_t count = static_cast<size_t>(text[3] - '0');
    // The digit fixes the exact length, so the loop below can neither run short nor leave trailing
    // characters. A count of 0 is accepted and gives a slot that never advances.
    if (text.size() != 4 + 2 * count) return kWrongLength;
    for (size_t i = 0; i < count; ++i) {
      int id;
      if (!LaneIdAt(text, 4 + 2 * i, &id)) return kWrongLength;
      record.laneIds.push_back(id);
    }
  } else {
    return kUnknownKind;
  }
  // Text and record must change together, since GetSettingText and the file use the text while
  // counting uses the record. The fresh record also restarts counter and accumulator at 0, even
  // when the same setting is sent again.
  settings_[slot] = text;
  slots_[slot] = record;
  // A failed write is logged in SaveLocked; the setting stays in effect in memory and the result
  // is still kStored.
  if (save) SaveLocked();
  return kStored;
}

std::string DiaserCState::GetSettingText(int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  return slot >= 0 && slot < kSlots ? settings_[slot] : std::string();
}

bool DiaserCState::Save() {
  std::lock_guard<std::mutex> lock(mutex_);
  return SaveLocked();
}

bool DiaserCState::SaveLocked() {
  std::string content;
  for (const std::string& text : settings_) content += text + "\n";
  bool saved = ReplaceFileContents(GetDiaserConfigPath(), content.data(), content.size(), ".temp");
  if (!saved)
    LogEvent(__FILE__, 1, "system", -1, "DiaserC", LogTypeError, 0, "Cannot write the counter settings %s",
             GetDiaserConfigPath());
  return saved;
}

void DiaserCState::Load() {
  TextFile file;
  // Without a readable file the current settings stay as they are.
  if (!file.Open(GetDiaserConfigPath(), "rt")) return;
  std::lock_guard<std::mutex> lock(mutex_);
  char line[512];
  while (file.Gets(line, sizeof(line)) != nullptr) {
    line[strcspn(line, "\r\n")] = '\0';
    if (line[0] == '\0') break;
    // Not saving here keeps the file from being replaced while it is still being read, and the
    // result is ignored so that one refused line does not stop the rest.
    SetCounterSlotLocked(line, false);
  }
}

// The new lanes are built without the lock and swapped in at the end, so presence updates wait
// only for the swap. New lanes start with presence 0: a presence that was running at the swap
// yields no end count unless a '1' is seen again. Slots and their counters are not touched.
void DiaserCState::SetLanes(IXML_Node* lanes, int cameraHeight) {
  if (lanes == nullptr) return;
  IXML_Node* shared = lanes->GetChildByName("Settings");
  int vehicleLength = ChildValue(shared, "VehicleLength", 60);
  int vehicleHeight = ChildValue(shared, "VehicleHeight", 14);
  std::vector<DiaserCLane> built;
  for (int i = 0; i < lanes->GetNbChilds(); ++i) {
    IXML_Node* child = lanes->GetChild(i);
    if (child == nullptr || child->GetNameRef() == nullptr || std::strcmp(child->GetNameRef(), "Lane") != 0)
      continue;
    DiaserCLane lane;
    lane.laneId = child->GetAttributeInt("LaneId");
    lane.cameraHeight = cameraHeight;
    lane.vehicleLength = vehicleLength;
    lane.vehicleHeight = vehicleHeight;
    if (child->GetAttributeStringRef("LaneLengthDm") != nullptr) lane.laneLengthDm = child->GetAttributeInt("LaneLengthDm");
    // Read second, so metres win when both attributes are given; 5 m becomes 50 dm.
    if (child->GetAttributeStringRef("LaneLengthM") != nullptr) lane.laneLengthDm = 10 * child->GetAttributeInt("LaneLengthM");
    IXML_Node* own = child->GetChildByName("Settings");
    lane.loopDistance = ChildValue(own, "VexoLoopDistance", 200);
    lane.magneticLoopLength = ChildValue(own, "MagneticLoopLength", 10);
    int divisor = lane.magneticLoopLength + lane.vehicleLength;
    if (lane.cameraHeight != 0 && divisor != 0) {
      // With camera height 100, loop distance 200, vehicle height 14, vehicle length 60, lane
      // length 52 and loop length 10 this is (2800 / 100 + 112) / 70 = 2.0.
      lane.loopFactor = (static_cast<float>(lane.loopDistance * lane.vehicleHeight) / lane.cameraHeight +
                         static_cast<float>(lane.vehicleLength + lane.laneLengthDm)) /
                        static_cast<float>(divisor);
    }
    // A camera height of -1 passes the zero test above, but with the default sizes and lane length
    // 0 it gives (-2800 + 60) / 70, which is negative, so the lane is excluded here.
    lane.counts = lane.loopFactor > 0;
    // A lane without a usable loop factor would count without bound or divide by zero: it counts nothing.
    if (!lane.counts)
      LogEvent(__FILE__, 1, "system", lane.laneId, "DiaserC", LogTypeError, 0,
               "Lane %d counts no presence time: camera height %d gives no loop factor", lane.laneId,
               lane.cameraHeight);
    built.push_back(lane);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  lanes_.swap(built);
}

void DiaserCState::UpdatePresence(IXML_Node* element, int statusCode) {
  if (element == nullptr) return;
  const char* fspresence = element->GetAttributeStringRef("fspresence");
  const char* state = element->GetAttributeStringRef("state");
  // A missing attribute becomes an empty text: an empty state changes no lane, while an empty
  // fspresence clears the stored one.
  UpdatePresence(fspresence != nullptr ? fspresence : "", state != nullptr ? state : "", statusCode);
}

void DiaserCState::UpdatePresence(const std::string& fspresence, const std::string& state, int statusCode) {
  std::lock_guard<std::mutex> lock(mutex_);
  faultFlags_ = statusCode;
  fspresence_ = fspresence;
  // The fault flags and fspresence above are kept for GetFaultText, but a faulty update moves no
  // counter and no presence.
  if (statusCode != 0) return;
  // Lanes past the end of the state text keep their presence.
  for (size_t i = 0; i < lanes_.size() && i < state.size(); ++i) {
    DiaserCLane& lane = lanes_[i];
    // Characters belong to lanes by position in the configuration order, not by lane id.
    char c = state[i];
    if (c == '1') {
      if (lane.counts) {
        // A larger loop factor gives a smaller step: 2.0 gives 50, so every fifth '1' adds a
        // count. The division is possible because counts is true only for a positive factor.
        int step = static_cast<int>(100.0 / lane.loopFactor);
        for (DiaserCCounterSlot& slot : slots_) {
          if (slot.kind != 'A' || slot.laneId != lane.laneId) continue;
          slot.accumulator += step;
          if (slot.accumulator >= kAccumulatorStep) {
            // Subtracting keeps the remainder for the next count: with steps of 64 the fourth
            // update reaches 256, adds one and leaves 6.
            slot.accumulator -= kAccumulatorStep;
            // The mask wraps 255 to 0, which keeps the counter within the two hex digits of
            // GetCountersText.
            slot.counter = (slot.counter + 1) & 0xFF;
          }
        }
      }
      lane.presence = 1;
    } else if (c == '0') {
      // Only a direct change from 1 to 0 is an end of presence; repeated zeros add nothing. This
      // does not depend on lane.counts, so 'B' slots also work for lanes without a loop factor.
      if (lane.presence == 1) {
        for (DiaserCCounterSlot& slot : slots_) {
          if (slot.kind != 'B') continue;
          // A lane id listed twice in one slot counts twice.
          for (int id : slot.laneIds)
            if (id == lane.laneId) slot.counter = (slot.counter + 1) & 0xFF;
        }
      }
      lane.presence = 0;
    } else {
      // Any other character is stored as its distance from '0' and counts nothing; a lane going 1,
      // 2, 0 therefore records no end.
      lane.presence = c - '0';
    }
  }
}

std::string DiaserCState::GetCountersText() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text = "10";
  for (const DiaserCCounterSlot& slot : slots_) {
    char counter[8];
    snprintf(counter, sizeof(counter), "%.2X", static_cast<unsigned>(slot.counter));
    // The choice depends on the kind alone, so a counting slot still at zero shows "00". The text
    // is 2 + 16 * 2 = 34 characters long.
    text += slot.kind == '*' ? "**" : counter;
  }
  return text;
}

bool DiaserCState::HasLane(int laneId) {
  std::lock_guard<std::mutex> lock(mutex_);
  return HasLaneLocked(laneId);
}

bool DiaserCState::HasLaneLocked(int laneId) const {
  for (const DiaserCLane& lane : lanes_)
    if (lane.laneId == laneId) return true;
  return false;
}

float DiaserCState::LoopFactor(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < lanes_.size() ? lanes_[index].loopFactor : 0.0f;
}

std::string DiaserCState::GetFaultText() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Must come before the mask: -1, the value until the first update, would otherwise read as all
  // four fault bits set.
  if (faultFlags_ == -1) return "010C**";
  int bits = faultFlags_ & 0xF;
  int count = ((bits >> 0) & 1) + ((bits >> 1) & 1) + ((bits >> 2) & 1) + ((bits >> 3) & 1);
  std::string entries;
  if (bits & 4) entries += "0C**";
  if (bits & 1) entries += "0D**";
  if (bits & 2) entries += "0E**";
  if (bits & 8) entries += "0F**";
  for (size_t i = 0; i < fspresence_.size(); ++i) {
    if (fspresence_[i] != '1') continue;
    ++count;
    // Positions are reported from 1, so a '1' at index 8 gives position 9 and the entry "0509".
    size_t position = i + 1;
    char entry[16];
    if (position >= 24) continue;
    snprintf(entry, sizeof(entry), "%s%.2d", position <= 7 ? "04" : position <= 15 ? "05" : "06",
             static_cast<int>(position));
    entries += entry;
  }
  for (int j = 0; j < kSlots; ++j) {
    const DiaserCCounterSlot& slot = slots_[j];
    bool missing = false;
    if (slot.kind == 'A') missing = !HasLaneLocked(slot.laneId);
    if (slot.kind == 'B')
      for (int id : slot.laneIds) missing |= !HasLaneLocked(id);
    if (!missing) continue;
    ++count;
    char entry[16];
    snprintf(entry, sizeof(entry), "%s%.2d", j <= 7 ? "02" : "03", j);
    entries += entry;
  }
  return std::string("0") + static_cast<char>('0' + count) + entries;
}
