/*
 * Turns a lane configuration and comma-separated samples into the texts of the station's answers.
 * SetLanes builds one accumulator per lane in document order, AddMeasuresText hands out the values
 * in that same order, and GetMeasureText averages and resets the accumulators of one kind. One
 * mutex guards lanes, lanes text and fault flags, so a single answer does not mix two
 * configurations. Samples that arrive before any lane is configured change only the fault flags.
 */
#include "field/DiaserAState.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/IXML_Node.h"

namespace {
// Children with other names are skipped without counting towards the limit. The limit of 15 keeps
// the count a single hex digit in DiaserLanesText.
std::vector<IXML_Node*> LaneChildren(IXML_Node* lanes) {
  std::vector<IXML_Node*> out;
  if (lanes == nullptr) return out;
  for (int i = 0; i < lanes->GetNbChilds() && static_cast<int>(out.size()) < DiaserAState::kMaxLanes; ++i) {
    IXML_Node* child = lanes->GetChild(i);
    if (child != nullptr && child->GetNameRef() != nullptr && std::strcmp(child->GetNameRef(), "Lane") == 0)
      out.push_back(child);
  }
  return out;
}

bool IsLoop(IXML_Node* lane) {
  const char* type = lane->GetAttributeStringRef("LaneType");
  return type != nullptr && std::strcmp(type, "LOOP") == 0;
}

// Two digits are the minimum, not a fixed width: 10 gives "0A", but 300 gives "12C".
std::string Hex2(int value) {
  char text[16];
  snprintf(text, sizeof(text), "%.2X", static_cast<unsigned>(value));
  return text;
}
}  // namespace

std::string DiaserLanesText(IXML_Node* lanes) {
  std::vector<IXML_Node*> children = LaneChildren(lanes);
  std::string text(1, "0123456789ABCDEF"[children.size()]);
  for (IXML_Node* lane : children) {
    text += IsLoop(lane) ? 'A' : 'B';
    text += Hex2(lane->GetAttributeInt("LaneId"));
    text += Hex2(lane->GetAttributeInt("LaneLengthM"));
  }
  return text;
}

void DiaserAState::SetLanes(IXML_Node* lanes) {
  std::string text = DiaserLanesText(lanes);
  std::vector<IXML_Node*> children = LaneChildren(lanes);
  std::lock_guard<std::mutex> lock(mutex_);
  // An equal text means the same kinds, ids and lengths in the same order, so a repeated
  // configuration does not throw away the running sums.
  if (configured_ && text == lanesText_) return;
  lanesText_ = text;
  configured_ = true;
  lanes_.clear();
  for (IXML_Node* lane : children) {
    int id = lane->GetAttributeInt("LaneId");
    if (IsLoop(lane))
      lanes_.push_back(std::make_unique<Diaser_Loop>(id));
    else
      lanes_.push_back(std::make_unique<Diaser_Queue>(id));
  }
}

std::string DiaserAState::GetLanesText() {
  std::lock_guard<std::mutex> lock(mutex_);
  return configured_ ? lanesText_ : "0";
}

std::string DiaserAState::GetMeasureText(char kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string lanes;
  int reported = 0;
  for (auto& lane : lanes_) {
    if (lane->Kind() != kind) continue;
    ++reported;
    char text[64];
    unsigned id = static_cast<unsigned>(lane->LaneId());
    if (kind == 'A') {
      auto& loop = static_cast<Diaser_Loop&>(*lane);
      // Guards the divisions below; a lane without samples since its last reset reports stars
      // instead of numbers.
      if (loop.count > 0) {
        unsigned n = static_cast<unsigned>(loop.count);
        // Integer averages round down: sumA 100 over 3 samples gives 33, sent as "21". D is the
        // last value minus the first, not an average.
        snprintf(text, sizeof(text), "%.2X4A%.2XB%.2XC%.2XD%.2X", id, static_cast<unsigned>(loop.sumA) / n,
                 static_cast<unsigned>(loop.sumB) / n, static_cast<unsigned>(loop.sumC) / n,
                 static_cast<unsigned>(loop.lastD - loop.firstD));
      } else {
        snprintf(text, sizeof(text), "%.2X4A**B**C**D**", id);
      }
    } else {
      auto& queue = static_cast<Diaser_Queue&>(*lane);
      if (queue.count > 0) {
        unsigned n = static_cast<unsigned>(queue.count);
        snprintf(text, sizeof(text), "%.2X3A%.2XB%.2XC%.2X", id, static_cast<unsigned>(queue.sumX) / n,
                 static_cast<unsigned>(queue.maxX), static_cast<unsigned>(queue.sumZ) / n);
      } else {
        snprintf(text, sizeof(text), "%.2X3A**B**C**", id);
      }
    }
    lanes += text;
    lane->Reset();
  }
  return std::string(1, static_cast<char>('0' + reported)) + lanes;
}

void DiaserAState::AddMeasures(IXML_Node* element) {
  if (element == nullptr) return;
  char* text = element->GetText();
  AddMeasuresText(text);
  delete[] text;
}

// The list is parsed before the lock is taken, and values read before a malformed entry are still
// used. With a loop lane and then a queue lane, "0,10,20,30,40,5,6,7" sets the flags to 0, adds
// 10, 20, 30, 40 to the loop and 5, 6, 7 to the queue.
void DiaserAState::AddMeasuresText(const char* text) {
  if (text == nullptr) return;
  std::vector<int> values;
  const char* p = text;
  while (*p != '\0') {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(p, &end, 10);
    if (end == p || errno != 0) break;  // not a number: the list ends here
    values.push_back(static_cast<int>(v));
    p = end;
    while (*p == ' ') ++p;
    if (*p != ',') break;
    ++p;
  }
  if (values.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  faultFlags_ = values[0];
  size_t at = 1;
  for (auto& lane : lanes_) {
    if (lane->Kind() == 'A') {
      if (at + 4 > values.size()) break;
      static_cast<Diaser_Loop&>(*lane).Add(values[at], values[at + 1], values[at + 2], values[at + 3]);
      at += 4;
    } else {
      if (at + 3 > values.size()) break;
      static_cast<Diaser_Queue&>(*lane).Add(values[at], values[at + 1], values[at + 2]);
      at += 3;
    }
  }
}

std::string DiaserAState::GetFaultText() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested before the mask, which would turn -1 into 15 and report all four faults.
  if (faultFlags_ == -1) return "010C**";
  // Only the low four bits count. Flags 5 have two bits set and give "020C**0D**", since bit 2 is
  // listed before bit 0; flags 0 give "00".
  int bits = faultFlags_ & 0xF;
  int set = ((bits >> 0) & 1) + ((bits >> 1) & 1) + ((bits >> 2) & 1) + ((bits >> 3) & 1);
  std::string text = "0";
  text += static_cast<char>('0' + set);
  if (bits & 4) text += "0C**";
  if (bits & 1) text += "0D**";
  if (bits & 2) text += "0E**";
  if (bits & 8) text += "0F**";
  return text;
}
